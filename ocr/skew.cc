#include "ocr/skew.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvale::ocr {

namespace {

// Ink is what is darker than this on the grey page.
constexpr int kInkThreshold = 140;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

std::optional<double> pageSkew(Pix* grey) {
  PixPtr ink(pixConvertTo1(grey, kInkThreshold));
  if (!ink) return std::nullopt;
  l_float32 angle = 0, confidence = 0;
  if (pixFindSkew(ink.get(), &angle, &confidence) != 0) return std::nullopt;
  if (confidence < kLeastSkewConfidence || std::fabs(angle) < kSmallestStraightenedSkew) return std::nullopt;
  return static_cast<double>(angle);
}

PixPtr turned(Pix* grey, double degrees) {
  return PixPtr(pixRotate(grey, static_cast<l_float32>(radians(degrees)), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
}

PixelBox unturnedBox(const PixelBox& box, double degrees, int width, int height) {
  // A clockwise turn with y downwards maps (dx, dy) from the centre to
  // (dx cos - dy sin, dx sin + dy cos); going back uses the opposite angle.
  double c = std::cos(radians(degrees)), s = std::sin(radians(degrees));
  double cx = width / 2.0, cy = height / 2.0;
  double left = width, top = height, right = 0, bottom = 0;
  for (double x : {box.x, box.x + box.width}) {
    for (double y : {box.y, box.y + box.height}) {
      double dx = x - cx, dy = y - cy;
      double ux = cx + dx * c + dy * s;
      double uy = cy - dx * s + dy * c;
      left = std::min(left, ux);
      right = std::max(right, ux);
      top = std::min(top, uy);
      bottom = std::max(bottom, uy);
    }
  }
  left = std::clamp(left, 0.0, static_cast<double>(width));
  right = std::clamp(right, 0.0, static_cast<double>(width));
  top = std::clamp(top, 0.0, static_cast<double>(height));
  bottom = std::clamp(bottom, 0.0, static_cast<double>(height));
  return PixelBox{left, top, right - left, bottom - top};
}

}  // namespace norvale::ocr
