#include "ocr/image_pixels.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>

namespace norvale::ocr {

void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

ReducedSize reducedSize(int width, int height, int maxPixelSize) {
  int longSide = std::max(width, height);
  if (longSide <= maxPixelSize) return {width, height};
  double factor = static_cast<double>(maxPixelSize) / longSide;
  ReducedSize size{std::max(1, static_cast<int>(std::lround(width * factor))),
                   std::max(1, static_cast<int>(std::lround(height * factor)))};
  if (width == longSide) size.width = maxPixelSize;
  if (height == longSide) size.height = maxPixelSize;
  return size;
}

PixPtr oriented(PixPtr pix, int orientation) {
  auto step = [](Pix* result) { return PixPtr(result); };
  switch (orientation) {
    case 2:
      return step(pixFlipLR(nullptr, pix.get()));
    case 3:
      return step(pixRotateOrth(pix.get(), 2));
    case 4:
      return step(pixFlipTB(nullptr, pix.get()));
    case 5: {
      PixPtr turned = step(pixRotateOrth(pix.get(), 1));
      return turned ? step(pixFlipLR(nullptr, turned.get())) : nullptr;
    }
    case 6:
      return step(pixRotateOrth(pix.get(), 1));
    case 7: {
      PixPtr turned = step(pixRotateOrth(pix.get(), 1));
      return turned ? step(pixFlipTB(nullptr, turned.get())) : nullptr;
    }
    case 8:
      return step(pixRotateOrth(pix.get(), 3));
    default:
      return pix;
  }
}

void rgbaRowToGrey(const std::uint8_t* rgba, int width, std::uint8_t* grey) {
  for (int x = 0; x < width; ++x, rgba += 4) {
    grey[x] = rgba[3] == 255 ? greyOf(rgba[0], rgba[1], rgba[2]) : greyOverWhite(rgba[0], rgba[1], rgba[2], rgba[3]);
  }
}

}  // namespace norvale::ocr
