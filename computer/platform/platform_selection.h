// Chooses the desktop backend for this process.
#pragma once

#include "computer/platform/platform.h"

#include <memory>

namespace norvale::computer {

std::unique_ptr<Platform> selectPlatform();

}  // namespace norvale::computer
