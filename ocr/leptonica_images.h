// Image files decoded with leptonica: PNG, JPEG, TIFF (every page), GIF,
// WebP, JPEG 2000, BMP and PNM.
#pragma once

#include "ocr/platform.h"

namespace norvale::ocr {

// Largest image decoded in full before it is reduced: a bound on memory for
// files that declare huge sizes in few bytes. JPEG files are decoded at 1/2,
// 1/4 or 1/8 size where that is still large enough, so the bound applies after
// that reduction.
inline constexpr double kDecodedPixelLimit = 80'000'000;

// An image source over the bytes (which must outlive it), or null when no
// decoder recognises them.
std::unique_ptr<ImageSource> openLeptonicaImage(std::string_view bytes);

// Keeps leptonica's and libtiff's diagnostics off standard error.
void silenceLeptonica();

}  // namespace norvale::ocr
