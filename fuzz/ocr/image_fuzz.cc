// Image decoding of arbitrary bytes as a run would do it: open, count, size,
// and a small reduced decode of the first images.
#include "ocr/image_files.h"
#include "ocr/pipeline.h"

#include <cmath>
#include <cstdint>

using namespace norvale::ocr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (silenceImageDecoders(), true);
  (void)quiet;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto source = openImageFile(bytes);
  if (!source) return 0;
  int count = source->imageCount();
  for (int index = 0; index < count && index < 3; ++index) {
    auto pixelSize = source->pixelSize(index);
    if (!pixelSize || !(pixelSize->width > 0) || !(pixelSize->height > 0)) continue;
    // Keep decodes small: the fuzzer is after crashes, not throughput.
    if (pixelSize->width * pixelSize->height > 4'000'000) continue;
    source->thumbnail(index, std::min(64, imageMaxPixelSize(pixelSize->width, pixelSize->height)));
  }
  return 0;
}
