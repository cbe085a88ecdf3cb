// The orientation tag of a JPEG file's EXIF block.
#pragma once

#include <string_view>

namespace norvale::ocr {

// The EXIF orientation (1 to 8) of a JPEG file, 1 when it has none or the
// block is malformed. Reads only within `bytes`.
int jpegExifOrientation(std::string_view bytes);

}  // namespace norvale::ocr
