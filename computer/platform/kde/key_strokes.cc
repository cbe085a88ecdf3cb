#include "computer/platform/kde/key_strokes.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <utility>

namespace norvale::computer::kde {
namespace {

// evdev codes are XKB's minus this.
constexpr std::uint32_t kEvdevOffset = 8;
// X11 clients (on Xwayland) get keycodes below this only; the keys beyond
// (multimedia keys, a Euro key) are left to named keys.
constexpr std::uint32_t kMaxTypingKeycode = 255;
// The right Alt key, AltGr where the layout shifts to the third level with it.
constexpr std::uint32_t kRightAlt = 108;

std::optional<KeyStrokes> compiled(xkb_context* context, xkb_keymap* keymap, std::uint32_t group,
                                   std::optional<KeyStrokes> (*make)(xkb_keymap*, std::uint32_t)) {
  xkb_context_unref(context);
  if (!keymap) return std::nullopt;
  if (group >= xkb_keymap_num_layouts(keymap)) {
    xkb_keymap_unref(keymap);
    return std::nullopt;
  }
  return make(keymap, group);
}

}  // namespace

KeyStrokes::KeyStrokes(xkb_keymap* keymap, std::uint32_t group) : keymap_(keymap), group_(group) {
  // The third level is reached through a key whose first level is
  // ISO_Level3_Shift: AltGr when it is one, else the first such key.
  auto shiftsToLevelThree = [&](xkb_keycode_t key) {
    const xkb_keysym_t* syms = nullptr;
    return key >= kEvdevOffset && xkb_keymap_key_get_syms_by_level(keymap, key, group, 0, &syms) == 1 &&
           syms[0] == XKB_KEY_ISO_Level3_Shift;
  };
  if (shiftsToLevelThree(kRightAlt)) {
    levelThreeKey_ = kRightAlt;
  } else {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
      if (shiftsToLevelThree(key)) {
        levelThreeKey_ = key;
        break;
      }
    }
  }
}

KeyStrokes::~KeyStrokes() {
  if (keymap_) xkb_keymap_unref(keymap_);
}

KeyStrokes::KeyStrokes(KeyStrokes&& other) noexcept
    : keymap_(std::exchange(other.keymap_, nullptr)), group_(other.group_), levelThreeKey_(other.levelThreeKey_) {}

KeyStrokes& KeyStrokes::operator=(KeyStrokes&& other) noexcept {
  if (this != &other) {
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = std::exchange(other.keymap_, nullptr);
    group_ = other.group_;
    levelThreeKey_ = other.levelThreeKey_;
  }
  return *this;
}

std::optional<KeyStrokes> KeyStrokes::fromKeymap(const std::string& keymapText, std::uint32_t group) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!context) return std::nullopt;
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(context, keymapText.data(), keymapText.size(),
                                                  XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  return compiled(context, keymap, group,
                  [](xkb_keymap* k, std::uint32_t g) { return std::optional<KeyStrokes>(KeyStrokes(k, g)); });
}

std::optional<KeyStrokes> KeyStrokes::fromNames(const std::string& layout, const std::string& variant) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!context) return std::nullopt;
  xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  return compiled(context, keymap, 0,
                  [](xkb_keymap* k, std::uint32_t g) { return std::optional<KeyStrokes>(KeyStrokes(k, g)); });
}

std::optional<KeyStroke> KeyStrokes::strokeFor(std::uint32_t keysym) const {
  const xkb_mod_mask_t shift = 1u << xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
  const xkb_mod_index_t mod5 = xkb_keymap_mod_get_index(keymap_, "Mod5");
  const xkb_mod_mask_t levelThree = mod5 == XKB_MOD_INVALID ? 0 : 1u << mod5;
  std::optional<KeyStroke> best;
  int bestCost = 4;
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), kMaxTypingKeycode);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= last; ++key) {
    if (key < kEvdevOffset) continue;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, key, group_);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      // A level with several keysyms is not one character.
      if (xkb_keymap_key_get_syms_by_level(keymap_, key, group_, level, &syms) != 1 || syms[0] != keysym) continue;
      xkb_mod_mask_t masks[8];
      std::size_t count = xkb_keymap_key_get_mods_for_level(keymap_, key, group_, level, masks, 8);
      for (std::size_t m = 0; m < count; ++m) {
        const xkb_mod_mask_t mask = masks[m];
        if ((mask & ~(shift | levelThree)) != 0) continue;  // needs a modifier the host does not hold
        const bool needsShift = (mask & shift) != 0, needsThree = levelThree != 0 && (mask & levelThree) != 0;
        if (needsThree && !levelThreeKey_) continue;
        const int cost = int(needsShift) + 2 * int(needsThree);
        if (cost < bestCost) {
          best = KeyStroke{key - kEvdevOffset, needsShift, needsThree};
          bestCost = cost;
        }
      }
    }
    if (bestCost == 0) break;
  }
  return best;
}

std::optional<std::uint32_t> KeyStrokes::levelThreeKey() const {
  if (!levelThreeKey_) return std::nullopt;
  return *levelThreeKey_ - kEvdevOffset;
}

std::u32string KeyStrokes::untypable(std::u32string_view text) const {
  std::u32string missing;
  for (char32_t c : text) {
    auto keysym = keysymFor(c);
    if ((!keysym || !strokeFor(*keysym)) && missing.find(c) == std::u32string::npos) missing += c;
  }
  return missing;
}

std::optional<std::uint32_t> KeyStrokes::keysymFor(char32_t c) {
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  if (c == U'\t') return XKB_KEY_Tab;
  if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c > 0x10ffff) return std::nullopt;
  xkb_keysym_t keysym = xkb_utf32_to_keysym(c);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

}  // namespace norvale::computer::kde
