// PNG and JPEG files decoded row by row and reduced while they are read, so a
// large scan never exists at its stored size in memory.
#pragma once

#include "ocr/platform.h"

#include <memory>
#include <string_view>

namespace norvale::ocr {

// Widest image decoded row by row: one decoded row (up to 8 bytes a pixel)
// stays small.
inline constexpr int kStreamedWidthLimit = 1 << 20;

// A single-image source over PNG or JPEG bytes (which must outlive it); null
// only when the decoder cannot be started.
std::unique_ptr<ImageSource> openPngImage(std::string_view bytes);
std::unique_ptr<ImageSource> openJpegImage(std::string_view bytes);

}  // namespace norvale::ocr
