// What sway's window model says about where input and pixels go: the window
// at a point, the window with the keyboard, and whether a copy of a window's
// rectangle would hold only that window's pixels. Pure functions of one
// SwayDesktop read fresh from the IPC; nothing here talks to sway.
//
// sway 1.7 lists no popups (menus, tooltips) and no layer-shell surfaces
// (bars, notifications) in its tree: a menu of the window is its own
// application's, and the test sessions run no bar.
#pragma once

#include "computer/platform/sway/sway_tree.h"

#include <optional>
#include <string>
#include <vector>

namespace norvale::computer::sway {

// The shown window a pointer event at `point` reaches: the frontmost whose
// frame holds it (title bars and borders belong to their window). None over
// the background.
const SwayWindow* windowAt(const SwayDesktop& desktop, Point point);

// The window that has the seat's keyboard focus; none when a workspace or
// nothing has it.
const SwayWindow* keyboardWindow(const SwayDesktop& desktop);

// Why a copy of the window's frame would not be only its own pixels now:
// gone, not shown, reaching outside its output, or another shown window
// lying over part of it (other than those in `allowedInFront`, its own
// application's dialogs when they are wanted in the picture). None when a
// copy would be exactly what was asked for.
std::optional<std::string> captureRefusal(const SwayDesktop& desktop, std::int64_t conId,
                                          const std::vector<std::int64_t>& allowedInFront = {});

}  // namespace norvale::computer::sway
