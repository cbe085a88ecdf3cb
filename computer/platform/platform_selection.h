// Chooses the desktop backend for this process: the simulated desktop when
// NORVALE_SIM_SCENE names a scene file, otherwise the real desktop when the
// program links one and it is reachable, otherwise no desktop at all.
#pragma once

#include "computer/platform/platform.h"

#include <memory>

namespace norvale::computer {

inline constexpr const char* kSimSceneVariable = "NORVALE_SIM_SCENE";

// A scene file that cannot be loaded ends the process with status 2 and one
// line on standard error.
std::unique_ptr<Platform> selectPlatform();

// A real desktop backend, registered by the program that links one (see
// platform/x11/); it answers null when no desktop is reachable.
using RealDesktopFactory = std::unique_ptr<Platform> (*)();
void registerRealDesktop(RealDesktopFactory factory);

}  // namespace norvale::computer
