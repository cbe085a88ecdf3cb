// Which characters mutter's remote desktop can type. It maps each keysym to
// a key of its keymap's current group, the layout of the input source in
// use, and drops a keysym that group lacks without saying so; so a text is
// typed only when every character's keysym is on that layout, on a key's
// first or second (Shift) level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

namespace norvale::computer::gnome {

class LayoutKeysyms {
 public:
  // `xkbId` as GNOME names an input source ("us", "de+nodeadkeys"); empty
  // is the US layout mutter falls back to. None when XKB does not know it.
  static std::optional<LayoutKeysyms> compile(const std::string& xkbId);

  bool holds(std::uint32_t keysym) const { return keysyms_.count(keysym) != 0; }

 private:
  std::unordered_set<std::uint32_t> keysyms_;
};

// The keysym that types a code point: Return for a line break, Tab for a
// tab; none for other control characters.
std::optional<std::uint32_t> keysymFor(char32_t codePoint);

}  // namespace norvale::computer::gnome
