// The EXIF orientation reader on arbitrary bytes, with and without a JPEG
// start marker in front.
#include "ocr/exif_orientation.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& input : {std::string(bytes), std::string("\xFF\xD8", 2) + std::string(bytes)}) {
    int orientation = norvale::ocr::jpegExifOrientation(input);
    if (orientation < 1 || orientation > 8) std::abort();
  }
  return 0;
}
