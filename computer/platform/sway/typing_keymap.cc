#include "computer/platform/sway/typing_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>
#include <set>
#include <unordered_map>

namespace norvale::computer::sway {
namespace {

// Xwayland passes keycodes up to this one to X11 clients.
constexpr std::uint32_t kLastX11Keycode = 255;
// More spare keys than any text of one request needs at a time; more keys
// only make the keymap larger.
constexpr std::size_t kMaxSpareKeys = 200;

// The components the evdev rules give for model pc105 and layout us.
constexpr std::string_view kKeycodes = "evdev+aliases(qwerty)";
constexpr std::string_view kTypes = "complete";
constexpr std::string_view kCompat = "complete";
constexpr std::string_view kSymbols = "pc+us+inet(evdev)";

struct Entry {
  KeyStroke stroke;
  int rank = 0;  // fewer modifiers first, then the lower keycode
};

}  // namespace

struct TypingKeymap::Compiled {
  xkb_keymap* keymap = nullptr;
  std::string text;
  std::unordered_map<std::uint32_t, Entry> anyKey;  // keysym -> its easiest stroke
  std::unordered_map<std::uint32_t, Entry> x11Key;  // the same among keycodes up to 255

  ~Compiled() {
    if (keymap != nullptr) xkb_keymap_unref(keymap);
  }
};

TypingKeymap::TypingKeymap() {
  context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (context_ == nullptr) throw KeymapError("keymap: no XKB context");
  base_ = compile({});
  // Keys the base layout names but gives no symbols: where new characters go.
  xkb_keymap* keymap = base_->keymap;
  for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap);
       keycode <= xkb_keymap_max_keycode(keymap) && spare_.size() < kMaxSpareKeys; ++keycode) {
    if (xkb_keymap_key_get_name(keymap, keycode) != nullptr && xkb_keymap_num_layouts_for_key(keymap, keycode) == 0) {
      spare_.push_back(keycode);
    }
  }
  if (spare_.empty()) throw KeymapError("keymap: the base layout leaves no key free for other characters");
  text_ = base_->text;
}

TypingKeymap::~TypingKeymap() {
  last_.reset();
  base_.reset();
  if (context_ != nullptr) xkb_context_unref(context_);
}

std::unique_ptr<TypingKeymap::Compiled> TypingKeymap::compile(
    const std::map<std::uint32_t, std::uint32_t>& extras) const {
  std::string source = "xkb_keymap {\n";
  source += "xkb_keycodes { include \"" + std::string(kKeycodes) + "\" };\n";
  source += "xkb_types { include \"" + std::string(kTypes) + "\" };\n";
  source += "xkb_compatibility { include \"" + std::string(kCompat) + "\" };\n";
  source += "xkb_symbols { include \"" + std::string(kSymbols) + "\"\n";
  for (const auto& [keycode, keysym] : extras) {
    const char* keyName = xkb_keymap_key_get_name(base_->keymap, keycode);
    char symName[64];
    if (keyName == nullptr || xkb_keysym_get_name(keysym, symName, sizeof symName) <= 0) {
      throw KeymapError("keymap: cannot name key " + std::to_string(keycode));
    }
    source += std::string("key <") + keyName + "> { [ " + symName + " ] };\n";
  }
  source += "};\n};\n";

  auto compiled = std::make_unique<Compiled>();
  compiled->keymap =
      xkb_keymap_new_from_string(context_, source.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (compiled->keymap == nullptr) throw KeymapError("keymap: the US layout does not compile (XKB data missing?)");
  char* text = xkb_keymap_get_as_string(compiled->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr) throw KeymapError("keymap: cannot write the keymap out");
  compiled->text = text;
  std::free(text);

  xkb_keymap* keymap = compiled->keymap;
  for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= xkb_keymap_max_keycode(keymap); ++keycode) {
    if (xkb_keymap_num_layouts_for_key(keymap, keycode) == 0) continue;
    xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, keycode, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, level, &syms) != 1) continue;
      xkb_mod_mask_t masks[16];
      std::size_t count = xkb_keymap_key_get_mods_for_level(keymap, keycode, 0, level, masks, 16);
      if (count == 0 && level == 0) masks[count++] = 0;
      if (count == 0) continue;
      xkb_mod_mask_t mask = *std::min_element(masks, masks + count, [](xkb_mod_mask_t a, xkb_mod_mask_t b) {
        return std::pair(std::popcount(a), a) < std::pair(std::popcount(b), b);
      });
      Entry entry{{keycode, mask}, std::popcount(mask) * 100000 + static_cast<int>(keycode)};
      auto keep = [&](std::unordered_map<std::uint32_t, Entry>& table) {
        auto [it, added] = table.emplace(syms[0], entry);
        if (!added && entry.rank < it->second.rank) it->second = entry;
      };
      keep(compiled->anyKey);
      if (keycode <= kLastX11Keycode) keep(compiled->x11Key);
    }
  }
  return compiled;
}

std::optional<std::uint32_t> TypingKeymap::keysymFor(char32_t character) {
  if (character == U'\n') return XKB_KEY_Return;
  if (character == U'\t') return XKB_KEY_Tab;
  if (character < 0x20 || (character >= 0x7f && character < 0xa0) || character > 0x10ffff ||
      (character >= 0xd800 && character <= 0xdfff)) {
    return std::nullopt;
  }
  xkb_keysym_t keysym = xkb_utf32_to_keysym(character);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

std::u32string TypingKeymap::untypable(std::u32string_view text) const {
  std::u32string bad;
  for (char32_t character : text) {
    if (!keysymFor(character) && bad.find(character) == std::u32string::npos) bad.push_back(character);
  }
  return bad;
}

bool TypingKeymap::typable(std::u32string_view text, KeycodeRange range) const {
  if (!untypable(text).empty()) return false;
  if (range == KeycodeRange::Wayland) return true;
  std::set<std::uint32_t> outside;
  for (char32_t character : text) {
    std::uint32_t keysym = *keysymFor(character);
    if (!strokeIn(*base_, keysym, range)) outside.insert(keysym);
  }
  return outside.size() <= spareKeys(range);
}

std::optional<KeyStroke> TypingKeymap::strokeIn(const Compiled& keymap, std::uint32_t keysym,
                                                KeycodeRange range) const {
  const auto& table = range == KeycodeRange::X11 ? keymap.x11Key : keymap.anyKey;
  auto it = table.find(keysym);
  if (it == table.end()) return std::nullopt;
  return it->second.stroke;
}

std::optional<KeyStroke> TypingKeymap::baseStroke(std::uint32_t keysym, KeycodeRange range) const {
  return strokeIn(*base_, keysym, range);
}

std::uint32_t TypingKeymap::modifierMask(std::string_view name) const {
  xkb_mod_index_t index = xkb_keymap_mod_get_index(base_->keymap, std::string(name).c_str());
  if (index == XKB_MOD_INVALID || index >= 32) return 0;
  return 1u << index;
}

std::size_t TypingKeymap::spareKeys(KeycodeRange range) const {
  if (range == KeycodeRange::Wayland) return spare_.size();
  return static_cast<std::size_t>(
      std::count_if(spare_.begin(), spare_.end(), [](std::uint32_t keycode) { return keycode <= kLastX11Keycode; }));
}

std::vector<TypingChunk> TypingKeymap::plan(std::u32string_view text, KeycodeRange range) {
  if (!typable(text, range)) throw KeymapError("keymap: the text holds characters the keys cannot type");
  std::vector<TypingChunk> chunks;
  // Per chunk: which keysym goes on which key, and which keys it uses.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;  // keysym, keycode (0: from the base)
  std::set<std::uint32_t> usedKeys;

  auto finish = [&] {
    if (wanted.empty()) return;
    if (!last_ || lastExtras_ != extras_) {
      last_ = compile(extras_);
      lastExtras_ = extras_;
    }
    const Compiled* compiled = last_.get();
    bool reassigns = std::any_of(planned_.begin(), planned_.end(), [&](const auto& before) {
      auto now = extras_.find(before.first);
      return now == extras_.end() || now->second != before.second;
    });
    planned_ = extras_;
    TypingChunk chunk{compiled->text, {}, reassigns};
    for (const auto& [keysym, keycode] : wanted) {
      std::optional<KeyStroke> stroke = keycode == 0 ? strokeIn(*base_, keysym, range) : KeyStroke{keycode, 0};
      if (!stroke) throw KeymapError("keymap: a planned key is missing");
      chunk.strokes.push_back(*stroke);
    }
    text_ = compiled->text;
    chunks.push_back(std::move(chunk));
    wanted.clear();
    usedKeys.clear();
  };

  for (char32_t character : text) {
    std::uint32_t keysym = *keysymFor(character);
    if (strokeIn(*base_, keysym, range)) {
      wanted.emplace_back(keysym, 0);
      continue;
    }
    auto placed = std::find_if(extras_.begin(), extras_.end(), [&](const auto& extra) {
      return extra.second == keysym && (range == KeycodeRange::Wayland || extra.first <= kLastX11Keycode);
    });
    if (placed == extras_.end()) {
      auto freeKey = [&]() -> std::optional<std::uint32_t> {
        for (std::uint32_t keycode : spare_) {
          if (range == KeycodeRange::X11 && keycode > kLastX11Keycode) break;
          if (!extras_.contains(keycode)) return keycode;
        }
        for (std::uint32_t keycode : spare_) {
          if (range == KeycodeRange::X11 && keycode > kLastX11Keycode) break;
          if (!usedKeys.contains(keycode)) return keycode;
        }
        return std::nullopt;
      };
      std::optional<std::uint32_t> key = freeKey();
      if (!key) {
        // Every spare key is taken by this chunk: the rest needs a new keymap.
        finish();
        key = freeKey();
        if (!key) throw KeymapError("keymap: no spare key");
      }
      extras_[*key] = keysym;
      placed = extras_.find(*key);
    }
    usedKeys.insert(placed->first);
    wanted.emplace_back(keysym, placed->first);
  }
  finish();
  return chunks;
}

}  // namespace norvale::computer::sway
