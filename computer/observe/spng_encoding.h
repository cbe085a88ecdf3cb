// The libspng encoder the host's PNG encoder was chosen against. Only the
// measurements and the encoder tests link it; the host never does.
#pragma once

#include "computer/observe/capture.h"

#include <cstddef>
#include <optional>
#include <string>

namespace norvale::computer {

// libspng's own defaults: zlib level 6 and adaptive row filters.
inline constexpr PngSettings kPngDefault{6, 8 | 16 | 32 | 64 | 128, 0};

// The image as PNG bytes made with libspng (RGB when every pixel is opaque);
// throws pngFailed as encodePng does.
std::string encodePngWithSpng(const Image& image, PngSettings settings = kPngDefault, std::size_t limit = kMaxPngBytes);

// A PNG's pixels as RGBA, read by libspng (an independent reader of what
// encodePng makes); none when it refuses the bytes.
std::optional<Image> decodePngWithSpng(const std::string& png);

}  // namespace norvale::computer
