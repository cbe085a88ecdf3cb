// JPEG files decoded row by row and reduced while they are read, so a large
// scan never exists at its stored size in memory.
#pragma once

#include "ocr/platform.h"

#include <memory>
#include <string_view>

namespace norvale::ocr {

// A single-image source over JPEG bytes (which must outlive it).
std::unique_ptr<ImageSource> openJpegImage(std::string_view bytes);

}  // namespace norvale::ocr
