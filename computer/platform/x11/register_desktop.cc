// Linked into the program (not the library), so that the X11 desktop is the
// real desktop whenever $DISPLAY names a display that can be opened.
#include "computer/platform/platform_selection.h"
#include "computer/platform/x11/x11_desktop.h"

#include <cstdlib>

namespace norvale::computer::x11 {
namespace {

std::unique_ptr<Platform> openWhenDisplayed() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  return X11Desktop::open(display);
}

const bool registered = (registerRealDesktop(openWhenDisplayed), true);

}  // namespace
}  // namespace norvale::computer::x11
