// X11Desktop: the Linux desktop on an X server (LinuxDesktop over
// X11WindowSystem), with what tests and benchmarks look at directly: the
// X connection and the one window capture outside the coroutine.
#pragma once

#include "computer/platform/linux/linux_desktop.h"
#include "computer/platform/x11/x11_window_system.h"

#include <memory>

namespace norvale::computer::x11 {

class X11Desktop final : public linux_desktop::LinuxDesktop {
 public:
  // Null when the display cannot be opened. `displayName` null means
  // $DISPLAY.
  static std::unique_ptr<X11Desktop> open(const char* displayName = nullptr);

  X11Connection& connection() { return x11_.connection(); }

  // The window's frame with its own pixels (and, unless excluded, those of
  // its application's dialogs attached to it), resampled only when the size
  // asked for differs. None when the window is not viewable, or when
  // windows cannot keep their own pixels and another window covers part of
  // the frame.
  std::optional<RgbaImage> capturePixels(XWindow window, std::int64_t width, std::int64_t height,
                                         ChildWindows children = ChildWindows::Include) {
    return x11_.windowPixels(window, width, height, children);
  }

 private:
  // `x11` is the window system `system` owns, kept by the desktop.
  X11Desktop(X11WindowSystem& x11, std::unique_ptr<X11WindowSystem> system);
  X11WindowSystem& x11_;
};

}  // namespace norvale::computer::x11
