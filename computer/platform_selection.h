// Chooses the desktop backend for this process: the simulated desktop when
// NORVALE_SIM_SCENE names a scene file; otherwise the Linux desktop on sway
// when $WAYLAND_DISPLAY and $SWAYSOCK are both set (also when XWayland sets
// $DISPLAY), or on X11 when $DISPLAY names a display that can be opened;
// otherwise no desktop at all.
#pragma once

#include "computer/platform/platform.h"

#include <memory>

namespace norvale::computer {

inline constexpr const char* kSimSceneVariable = "NORVALE_SIM_SCENE";

// A scene file that cannot be loaded ends the process with status 2 and one
// line on standard error.
std::unique_ptr<Platform> selectPlatform();

}  // namespace norvale::computer
