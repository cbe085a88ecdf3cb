// Image files decoded whole with leptonica: TIFF (every page), JPEG 2000, BMP
// and PNM.
#pragma once

#include "ocr/platform.h"

namespace norvale::ocr {

// An image source over the bytes (which must outlive it) in a format that
// leptonica reads (`format` is its IFF_ code), or null for any other format.
std::unique_ptr<ImageSource> openLeptonicaImage(std::string_view bytes, int format);

// Keeps leptonica's and libtiff's diagnostics off standard error.
void silenceLeptonica();

}  // namespace norvale::ocr
