// Synthetic input through the XTest extension: pointer motion, buttons,
// wheel steps and keys, delivered by the server as if from hardware (to the
// window under the pointer, or the focused window for keys).
#pragma once

#include "computer/platform/x11/x11_connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct _XkbDesc;  // the keyboard as XKB describes it (XKBlib.h)

namespace norvale::computer::x11 {

// Modifiers are window_system.h's Modifier flags.

class XTestInput {
 public:
  // Null when the server lacks XTest. The connection must outlive this.
  static std::unique_ptr<XTestInput> create(X11Connection& connection);
  ~XTestInput();

  void movePointer(double x, double y);
  // Button 1 left, 3 right, 4/5 wheel up/down, 6/7 wheel left/right.
  void button(unsigned button, bool press, std::uint32_t modifiers = 0);
  // One line step per unit: positive `vertical` scrolls up, positive
  // `horizontal` scrolls left.
  void scroll(std::int32_t vertical, std::int32_t horizontal);
  // A key by keysym, looked up in the keyboard's active layout group first;
  // false when no key of the keyboard produces it. The release goes to the
  // key the press went to.
  bool key(unsigned long keysym, bool press, std::uint32_t modifiers = 0);
  // Whether every character (UTF-16) can be typed exactly as the keyboard
  // stands (active group, locked and latched modifiers): on a key of the
  // active group with the Shift or third-level shift that key needs, or on a
  // spare key. Control characters and unpaired surrogates never can. Reads
  // the keyboard mapping afresh.
  bool canType(const std::u16string& characters);
  // Types the characters (UTF-16), each as a press and release of a key that
  // produces it in the keyboard's state at that moment; characters the
  // active group lacks (or, with Shift locked, can only give shifted) are
  // put on a spare key that produces them in every group, with Shift when
  // Caps Lock asks for it.
  void typeCharacters(const std::u16string& characters);
  // Waits until the server has processed everything sent.
  void sync();

 private:
  explicit XTestInput(X11Connection& connection);
  void modifiers(std::uint32_t modifiers, bool press);
  bool typeCodepoint(char32_t codepoint);

  // The keyboard's effective group and modifiers now.
  struct State {
    unsigned group = 0;
    unsigned mods = 0;
  };
  // A key and the modifier keys to hold around it (0 for none).
  struct Choice {
    unsigned keycode = 0;
    unsigned modifierKeys[2] = {0, 0};
  };
  // A key that sets a real modifier while held.
  struct ModifierKey {
    unsigned keycode = 0;
    unsigned mask = 0;
  };
  // Reads the mapping, unless it was read a moment ago and that will do.
  enum class Reuse { Recent, Never };
  bool loadKeyboard(Reuse reuse);
  State state();
  std::optional<Choice> choose(unsigned long keysym, const State& state);
  std::optional<unsigned> keyInGroup(unsigned long keysym, unsigned group);
  std::optional<ModifierKey> modifierKey(unsigned long keysym, unsigned group);
  unsigned spareKeyFor(unsigned long keysym, const State& state);
  void findSpares();

  X11Connection& connection_;
  // Keycodes without symbols, borrowed for characters the keyboard lacks.
  // Each keeps its character until the least recently used one is needed
  // again: a client reads the new mapping when it handles the notification,
  // possibly after a later remapping, so a key must not change its meaning
  // while its events may still be in flight.
  struct Spare {
    unsigned keycode = 0;
    unsigned long keysym = 0;  // on the first level
    unsigned long second = 0;  // on the second level
    std::uint64_t used = 0;
  };
  std::vector<Spare> spares_;
  bool sparesFound_ = false;
  std::uint64_t uses_ = 0;

  // The mapping as last read; choices are remembered per keysym, group and
  // modifiers until it is read again.
  _XkbDesc* keyboard_ = nullptr;
  double keyboardAt_ = -1;
  State state_;
  double stateAt_ = -1;
  std::unordered_map<std::uint64_t, std::optional<Choice>> choices_;
  std::vector<bool> isSpare_ = std::vector<bool>(256, false);
  // The keycode each keysym was last pressed on, for its release.
  std::unordered_map<unsigned long, unsigned> pressed_;
};

}  // namespace norvale::computer::x11
