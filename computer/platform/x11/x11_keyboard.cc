// Where keyboard input goes. These run between keystrokes (the active
// window and its process, the input focus, a grab), so they share one look
// per keystroke: one round trip for the server's input
// focus, after which every event the server sent before it is in the queue.
// The active window is read again only when the server reported it
// changed, the grab question asked again only when the focus moved to or
// from a window that had the focus (a grab moves it too), and what a focus
// window stands for only when the root's properties changed.
#include "computer/platform/x11/x11_window_system.h"
#include "computer/vocabulary/clocks.h"

#include <utility>

namespace norvale::computer::x11 {

namespace {

// A look serves the checks of one keystroke, which take far less.
constexpr double kLookSeconds = 0.005;

}  // namespace

X11WindowSystem::KeyboardLook& X11WindowSystem::keyboardLook() {
  const double now = monotonicSeconds();
  if (look_.at >= 0 && look_.posted == posted_ && now >= look_.at && now - look_.at < kLookSeconds) return look_;
  look_.at = now;
  look_.posted = posted_;
  look_.focus = x11_->inputFocus();
  takeReported();
  const X11Connection::Reported reported = std::exchange(forLook_, X11Connection::Reported{});
  if (reported.rootChanged) look_.windows.clear();
  if (reported.activeWindowChanged || !look_.activeKnown) {
    look_.active = x11_->activeWindow();
    look_.activePid = look_.active ? x11_->processID(*look_.active) : std::nullopt;
    look_.activeKnown = true;
  }
  if (reported.focusMoved) look_.grabKnown = false;
  if (look_.focus) {
    // From now on a grab taking the keys from this window is reported.
    x11_->watchFocus(*look_.focus);
  }
  return look_;
}

WindowSystem::KeyboardView X11WindowSystem::keyboardView() {
  const KeyboardLook& look = keyboardLook();
  return KeyboardView{look.active, look.activePid};
}

std::optional<InputWindow> X11WindowSystem::keyboardFocusWindow() {
  KeyboardLook& look = keyboardLook();
  if (!look.focus) return std::nullopt;
  auto known = look.windows.find(*look.focus);
  if (known == look.windows.end()) known = look.windows.emplace(*look.focus, inputWindow(*look.focus)).first;
  return known->second;
}

bool X11WindowSystem::keyboardGrabbed() {
  KeyboardLook& look = keyboardLook();
  if (!look.grabKnown) {
    look.grabbed = x11_->keyboardGrabbed();
    look.grabKnown = true;
  }
  return look.grabbed;
}

}  // namespace norvale::computer::x11
