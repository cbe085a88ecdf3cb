#include "computer/platform/gnome/layout_keysyms.h"

#include <xkbcommon/xkbcommon.h>

namespace norvale::computer::gnome {

std::optional<LayoutKeysyms> LayoutKeysyms::compile(const std::string& xkbId) {
  std::string layout = xkbId.empty() ? "us" : xkbId;
  std::string variant;
  if (auto plus = layout.find('+'); plus != std::string::npos) {
    variant = layout.substr(plus + 1);
    layout.resize(plus);
  }
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!context) return std::nullopt;
  xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::optional<LayoutKeysyms> result;
  if (keymap) {
    result.emplace();
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
      for (xkb_level_index_t level = 0; level < 2 && level < xkb_keymap_num_levels_for_key(keymap, key, 0); ++level) {
        const xkb_keysym_t* syms = nullptr;
        int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms);
        // A level with several keysyms is not one character.
        if (count == 1) result->keysyms_.insert(syms[0]);
      }
    }
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return result;
}

std::optional<std::uint32_t> keysymFor(char32_t codePoint) {
  if (codePoint == U'\n' || codePoint == U'\r') return XKB_KEY_Return;
  if (codePoint == U'\t') return XKB_KEY_Tab;
  if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0)) return std::nullopt;
  xkb_keysym_t keysym = xkb_utf32_to_keysym(codePoint);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

}  // namespace norvale::computer::gnome
