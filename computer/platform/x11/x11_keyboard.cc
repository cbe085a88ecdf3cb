// Where keyboard input goes, asked of the window manager alone: these run
// between keystrokes, so they cost one or two X round trips and no
// accessibility request.
#include "computer/platform/x11/process_info.h"
#include "computer/platform/x11/x11_desktop.h"

namespace norvale::computer::x11 {

std::optional<std::int32_t> X11Desktop::frontmostProcessID() {
  auto active = x11_->activeWindow();
  if (!active) return std::nullopt;
  auto pid = x11_->processID(*active);
  if (!pid || !processAlive(*pid)) return std::nullopt;
  return pid;
}

std::optional<std::uint32_t> X11Desktop::keyboardWindow() {
  auto active = x11_->activeWindow();
  if (!active || *active > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*active);
}

}  // namespace norvale::computer::x11
