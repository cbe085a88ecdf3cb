// GIF and WebP files, whose frames are the pages of an image source: each
// frame is composed on the file's canvas as a viewer shows it at that point.
#pragma once

#include "ocr/platform.h"

#include <memory>
#include <string_view>

namespace norvale::ocr {

// A source with one image per frame over the bytes (which must outlive it),
// or null when they are not a readable file of that format.
std::unique_ptr<ImageSource> openGifImage(std::string_view bytes);
std::unique_ptr<ImageSource> openWebpImage(std::string_view bytes);

}  // namespace norvale::ocr
