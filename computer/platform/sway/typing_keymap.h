// TypingKeymap: the keymap a virtual keyboard uploads, and the key strokes
// that type a text exactly with it. The base is the US layout; a character it
// lacks goes onto a spare key (one the base layout leaves without symbols) of
// a keymap built for the text, so that every character a keysym names can be
// typed: umlauts, CJK, an emoji with its skin-tone modifier (two characters,
// two keys). For a native Wayland client, a text needing more new characters
// than there are spare keys is split into chunks, each with its own keymap:
// such a client reads keys and keymaps in order. An X11 client on Xwayland
// does not (Xwayland applies a keymap as soon as it reads it, and GTK looks
// keys up in the server's keymap when it gets to them), so for X11 a text
// must fit one keymap. Pure: nothing here talks to a compositor.
#pragma once

#include "computer/platform/platform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace norvale::computer::sway {

class KeymapError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// Which keycodes a stroke may use. Xwayland hands X11 clients keycodes up to
// 255 only; native Wayland clients take every keycode of the keymap.
enum class KeycodeRange { X11, Wayland };

// One key press and release with the modifiers held down (an xkb modifier
// mask, sent as "depressed"). `keycode` is an xkb keycode: evdev's plus 8.
struct KeyStroke {
  std::uint32_t keycode = 0;
  std::uint32_t modifiers = 0;
  bool operator==(const KeyStroke&) const = default;
};

// Strokes typed with one keymap (its whole text, ready to upload).
// `reassignsKeys`: the keymap gives a spare key that carried a character in
// the keymap planned before it another one (rather than only adding keys).
struct TypingChunk {
  std::string keymap;
  std::vector<KeyStroke> strokes;
  bool reassignsKeys = false;
};

class TypingKeymap {
 public:
  // Compiles the base layout from the system's XKB data. Throws KeymapError.
  TypingKeymap();
  ~TypingKeymap();
  TypingKeymap(const TypingKeymap&) = delete;
  TypingKeymap& operator=(const TypingKeymap&) = delete;

  // The keymap as it stands (upload it before the first key).
  const std::string& text() const { return text_; }

  // The keysym that types `character`; none for a character no key can
  // produce (an invalid code point, a control character other than
  // newline and tab). Newline is Return.
  static std::optional<std::uint32_t> keysymFor(char32_t character);

  // The characters of `text` that cannot be typed, in order, each once.
  std::u32string untypable(std::u32string_view text) const;

  // Whether `text` can be typed in the range: no untypable character, and
  // for X11 no more characters outside the base layout than spare keys.
  bool typable(std::u32string_view text, KeycodeRange range) const;

  // The strokes that type `text`, in chunks (for X11 always one).
  // Characters placed on spare keys stay there for later texts while no
  // other text needs the key. Throws KeymapError for a text that is not
  // typable() in the range: check first.
  std::vector<TypingChunk> plan(std::u32string_view text, KeycodeRange range);

  // The stroke of a key of the base layout that produces `keysym` (for named
  // keys: Return, Escape, F5, ...); none when the base layout lacks it.
  std::optional<KeyStroke> baseStroke(std::uint32_t keysym, KeycodeRange range) const;

  // The modifier mask of a modifier name ("Shift", "Control", "Mod1" for
  // Alt, "Mod4" for Super) in this keymap; 0 for an unknown name.
  std::uint32_t modifierMask(std::string_view name) const;

  // How many spare keys the range offers.
  std::size_t spareKeys(KeycodeRange range) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compile(const std::map<std::uint32_t, std::uint32_t>& extras) const;
  std::optional<KeyStroke> strokeIn(const Compiled& keymap, std::uint32_t keysym, KeycodeRange range) const;

  xkb_context* context_ = nullptr;
  std::unique_ptr<Compiled> base_;
  std::vector<std::uint32_t> spare_;                // keycodes without symbols in the base, ascending
  std::map<std::uint32_t, std::uint32_t> extras_;   // spare keycode -> keysym placed on it
  std::map<std::uint32_t, std::uint32_t> planned_;  // extras_ of the last chunk planned
  // The keymap last compiled and the extras it holds: compiling one reads
  // the XKB files (milliseconds), and a text typed one character at a time
  // asks for the same keymap again and again.
  std::unique_ptr<Compiled> last_;
  std::map<std::uint32_t, std::uint32_t> lastExtras_;
  std::string text_;
};

}  // namespace norvale::computer::sway
