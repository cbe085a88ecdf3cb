// Image files by format: PNG and JPEG reduced while they are decoded, GIF and
// WebP frame by frame, TIFF, JPEG 2000, BMP and PNM through leptonica.
#pragma once

#include "ocr/platform.h"

#include <memory>
#include <string_view>

namespace norvale::ocr {

// An image source over the bytes (which must outlive it), or null when no
// decoder recognises them.
std::unique_ptr<ImageSource> openImageFile(std::string_view bytes);

// Keeps the decoders' diagnostics off standard error.
void silenceImageDecoders();

}  // namespace norvale::ocr
