// VirtualKeyboard: one keyboard of the compositor's seat
// (zwp_virtual_keyboard_manager_v1) kept for the host's life, with a keymap
// the host uploads. The seat has a keyboard, and toolkits report keyboard
// focus, only while one exists; keeping one avoids a focus change per text.
//
// A text is typed exactly or not at all: a character no key can produce
// refuses the whole text before any key is sent. Every wait on the
// compositor is bounded; a compositor that stops answering or goes away is
// an error, and the keyboard is not used again after one.
#pragma once

#include "computer/platform/sway/typing_keymap.h"
#include "computer/platform/sway/wayland_connection.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace norvale::computer::sway {

// Some characters of a text cannot be typed; nothing was sent.
class UntypableText : public PlatformError {
 public:
  UntypableText(std::u32string characters, const std::string& what)
      : PlatformError(what), characters_(std::move(characters)) {}
  const std::u32string& characters() const { return characters_; }

 private:
  std::u32string characters_;
};

class VirtualKeyboard {
 public:
  // Connects, creates the keyboard on the first seat and uploads the base
  // keymap. Throws WaylandError (NoCompositor also when the compositor
  // offers no virtual keyboards) or KeymapError.
  static std::unique_ptr<VirtualKeyboard> connect(const std::string& display,
                                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  bool canType(std::u32string_view text, KeycodeRange range) const { return keymap_.typable(text, range); }

  // Types `text`, uploading keymaps as it needs them, and returns once the
  // compositor has handled every key (passed them to the focused client).
  // Throws UntypableText before sending anything (also for an X11 text that
  // does not fit one keymap), WaylandError.
  void type(std::u32string_view text, KeycodeRange range);

  // Presses and releases the base layout's key for `keysym` with the
  // `modifiers` mask held (see TypingKeymap::modifierMask), then waits for
  // the compositor as type() does. Throws UntypableText when the base layout
  // has no such key, WaylandError.
  void pressKey(std::uint32_t keysym, std::uint32_t modifiers, KeycodeRange range);

  // One press or release of the base layout's key for `keysym`, with the
  // `modifiers` mask held; the release goes to the key the press went to.
  // False, sending nothing, when the base layout has no such key. Returns
  // once the compositor has handled it. Throws WaylandError.
  bool key(std::uint32_t keysym, bool press, std::uint32_t modifiers, KeycodeRange range);
  // Holds the `modifiers` mask down until the next key or call (for a
  // modified click), returning once the compositor has it. Throws
  // WaylandError.
  void holdModifiers(std::uint32_t modifiers);
  // Returns once the compositor has handled everything sent. Throws
  // WaylandError.
  void sync();
  bool broken() const { return connection_->broken(); }

  const TypingKeymap& keymap() const { return keymap_; }

  struct Objects;

 private:
  VirtualKeyboard(std::unique_ptr<WaylandConnection> connection, std::unique_ptr<Objects> objects);
  void upload(const std::string& keymap);
  void send(const KeyStroke& stroke);
  void finish(const std::string& what);

  std::unique_ptr<WaylandConnection> connection_;
  std::unique_ptr<Objects> objects_;
  TypingKeymap keymap_;
  std::string uploaded_;
  std::uint32_t modifiers_ = 0;
  std::map<std::uint32_t, std::uint32_t> pressed_;  // keysym -> the keycode its press went to
};

}  // namespace norvale::computer::sway
