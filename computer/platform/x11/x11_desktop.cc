#include "computer/platform/x11/x11_desktop.h"

namespace norvale::computer::x11 {

std::unique_ptr<X11Desktop> X11Desktop::open(const char* displayName) {
  auto system = X11WindowSystem::open(displayName);
  if (!system) return nullptr;
  X11WindowSystem& x11 = *system;
  return std::unique_ptr<X11Desktop>(new X11Desktop(x11, std::move(system)));
}

X11Desktop::X11Desktop(X11WindowSystem& x11, std::unique_ptr<X11WindowSystem> system)
    : LinuxDesktop(std::move(system)), x11_(x11) {}

}  // namespace norvale::computer::x11
