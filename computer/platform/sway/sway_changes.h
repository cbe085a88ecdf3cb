// What one of sway's window or workspace events changes for whoever keeps a
// view of the desktop: the window list, the active window, the keyboard
// focus. Pure: the event is read elsewhere.
#pragma once

#include "computer/platform/sway/sway_ipc.h"
#include "computer/platform/window_system.h"

namespace norvale::computer::sway {

// Adds what `event` changes to `changes`. An event of a kind or change this
// does not know counts as a change of the window list: a view read again
// costs one request, a view kept wrongly costs a wrong answer.
void addChanges(const IpcEvent& event, WindowSystem::Changes& changes);

}  // namespace norvale::computer::sway
