// Where keyboard input goes, asked of the window manager alone: these run
// between keystrokes (the frontmost process, the key window, secure input)
// and make no accessibility request but the cached one. Each looks at the
// active window anew: a window mapped between two strokes may have taken it.
#include "computer/platform/x11/process_info.h"
#include "computer/platform/x11/x11_desktop.h"
#include "computer/vocabulary/clocks.h"

namespace norvale::computer::x11 {

const X11Desktop::ActiveWindow& X11Desktop::recentActiveWindow() {
  active_.at = monotonicSeconds();
  active_.window = x11_->activeWindow();
  active_.pid = active_.window ? x11_->processID(*active_.window) : std::nullopt;
  return active_;
}

std::optional<std::int32_t> X11Desktop::frontmostProcessID() {
  const ActiveWindow& active = recentActiveWindow();
  if (!active.pid || !processAlive(*active.pid)) return std::nullopt;
  return active.pid;
}

std::optional<std::uint32_t> X11Desktop::keyboardWindow() {
  const ActiveWindow& active = recentActiveWindow();
  if (!active.window || *active.window > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*active.window);
}

bool X11Desktop::secureEventInputEnabled() {
  if (!atspi_) return false;
  const ActiveWindow& active = recentActiveWindow();
  return active.pid && atspi_->passwordFocused(*active.pid);
}

}  // namespace norvale::computer::x11
