// Which keys of KWin's current keymap type a character, or press a named
// key. KWin's fake input sends evdev key codes only: KWin turns them into
// characters through the keymap it gives every client, so a character is
// typed only when a key of the current layout produces it, on its first
// level or with Shift, AltGr (the third-level shift) or both. A text with a
// character the layout lacks is refused whole. Pure: nothing here talks to
// KWin.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct xkb_context;
struct xkb_keymap;

namespace norvale::computer::kde {

// One key with the modifier keys held around it. `key` is an evdev code.
struct KeyStroke {
  std::uint32_t key = 0;
  bool shift = false;
  bool levelThree = false;
  bool operator==(const KeyStroke&) const = default;
};

// evdev codes of the modifier keys the host holds.
inline constexpr std::uint32_t kKeyLeftShift = 42;
inline constexpr std::uint32_t kKeyLeftControl = 29;
inline constexpr std::uint32_t kKeyLeftAlt = 56;
inline constexpr std::uint32_t kKeyLeftMeta = 125;

class KeyStrokes {
 public:
  // The keymap KWin sent (XKB text) at layout `group`; none when it does
  // not compile or has no such group.
  static std::optional<KeyStrokes> fromKeymap(const std::string& keymapText, std::uint32_t group);
  // A layout by its XKB names ("us", "de" with variant ""), for a keymap
  // not yet received; none when XKB does not know it.
  static std::optional<KeyStrokes> fromNames(const std::string& layout, const std::string& variant = "");
  ~KeyStrokes();
  KeyStrokes(KeyStrokes&& other) noexcept;
  KeyStrokes& operator=(KeyStrokes&& other) noexcept;

  // The stroke that produces `keysym`; none when no key of the layout does.
  std::optional<KeyStroke> strokeFor(std::uint32_t keysym) const;
  // The evdev code of the key that shifts to the third level, when the
  // layout has one.
  std::optional<std::uint32_t> levelThreeKey() const;
  // The characters of `text` no key types, in order, each once.
  std::u32string untypable(std::u32string_view text) const;

  // The keysym that types a character: Return for a line break, Tab for a
  // tab; none for other control characters and non-characters.
  static std::optional<std::uint32_t> keysymFor(char32_t character);

 private:
  KeyStrokes(xkb_keymap* keymap, std::uint32_t group);
  xkb_keymap* keymap_ = nullptr;
  std::uint32_t group_ = 0;
  std::optional<std::uint32_t> levelThreeKey_;  // the key that shifts to the third level
};

}  // namespace norvale::computer::kde
