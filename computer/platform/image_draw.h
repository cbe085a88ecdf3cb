// Drawing one window's pixels over another's: a dialog over its owner, as
// the window systems that capture windows one by one put them together.
#pragma once

#include "computer/platform/platform.h"

#include <cstdint>

namespace norvale::computer {

// Copies `from` (whole) onto `to` at (x, y), clipped to `to`.
void drawImage(const Image& from, Image& to, std::int64_t x, std::int64_t y);

}  // namespace norvale::computer
