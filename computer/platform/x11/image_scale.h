// Resampling of RGBA images to another pixel size, for captures that the
// plan wants smaller (or larger) than the screen shows them.
#pragma once

#include "computer/platform/x11/x11_connection.h"

namespace norvale::computer::x11 {

// A copy of `source` at width x height. Separable Catmull-Rom cubic whose
// support widens with the reduction, so a smaller image averages every
// source pixel instead of skipping rows. The same size is returned as is.
RgbaImage resample(const RgbaImage& source, std::int64_t width, std::int64_t height);

}  // namespace norvale::computer::x11
