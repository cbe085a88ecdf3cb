// What the helper's image decoders share: owned leptonica images, the size a
// decode is reduced to, turning upright, and grey from colour.
#pragma once

#include <cstdint>
#include <memory>

struct Pix;

namespace norvale::ocr {

struct PixDeleter {
  void operator()(Pix* pix) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Largest image that a decoder holds in full at its stored size (GIF and WebP
// canvases, and the formats leptonica decodes whole): a bound on memory for
// files that declare huge sizes in few bytes. PNG and JPEG files are reduced
// while they are decoded and need no such bound.
inline constexpr double kDecodedPixelLimit = 80'000'000;

// Largest stored image that is decoded row by row: it bounds the time spent on
// a file that declares a huge size (a 100 MiB PNG of one colour inflates to
// about 100 GB). A sheet of A0 scanned at 600 dpi has 560 million pixels.
inline constexpr double kStreamedPixelLimit = 1'000'000'000;

// The size of an image of `width` x `height` reduced so that its longest side
// is at most `maxPixelSize`; never enlarged.
struct ReducedSize {
  int width = 0;
  int height = 0;
};
ReducedSize reducedSize(int width, int height, int maxPixelSize);

// Turns a decoded image upright for its EXIF orientation (1 to 8); null when
// leptonica cannot make the turned copy.
PixPtr oriented(PixPtr pix, int orientation);

// Luminance with the weights leptonica uses (0.3, 0.5, 0.2), so images read
// the same whichever decoder produced their grey.
inline std::uint8_t greyOf(unsigned red, unsigned green, unsigned blue) {
  return static_cast<std::uint8_t>((77 * red + 128 * green + 51 * blue + 128) >> 8);
}

// A pixel over white, as a page would show a transparent part.
inline std::uint8_t greyOverWhite(unsigned red, unsigned green, unsigned blue, unsigned alpha) {
  unsigned grey = greyOf(red, green, blue);
  return static_cast<std::uint8_t>((grey * alpha + 255 * (255 - alpha) + 127) / 255);
}

// A row of 8-bit RGBA pixels as grey over white.
void rgbaRowToGrey(const std::uint8_t* rgba, int width, std::uint8_t* grey);

}  // namespace norvale::ocr
