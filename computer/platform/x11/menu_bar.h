// The menu bar of an application. AT-SPI hangs a menu bar inside the tree of
// the window that shows it; the host reads menus as the application's, so
// the application element answers "AXMenuBar": the menu bar of its focused
// window, else of the first of its windows that has one.
#pragma once

#include "computer/platform/x11/atspi_access.h"

namespace norvale::computer::x11 {

// Elements looked at in the windows' trees before the search gives up.
inline constexpr std::size_t kMenuBarSearchLimit = 400;

// "AXMenuBar" of `application` (an application element): the element, or
// kAXErrorNoValue when no window has a menu bar, kAXErrorAttributeUnsupported
// for other elements.
AXRead applicationMenuBar(AtspiAccess& access, const AXElement& application);

}  // namespace norvale::computer::x11
