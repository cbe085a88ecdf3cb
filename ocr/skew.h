// Straightening a tilted page before recognition, and the way back for what
// was found on it: the engine drops whole paragraphs of a page turned by two
// degrees or so, but reads the same page well once it is straight.
#pragma once

#include "ocr/image_pixels.h"

#include <optional>

struct Pix;

namespace norvale::ocr {

// Smallest tilt worth a rotation: below it the engine follows the lines
// itself. The confidence is leptonica's ratio of the best line score to the
// worst.
inline constexpr double kSmallestStraightenedSkew = 0.25;  // degrees
inline constexpr double kLeastSkewConfidence = 3.0;

// The angle in degrees (clockwise positive) that turns the 8-bit grey page
// upright, absent when the page is straight or its lines cannot be told.
std::optional<double> pageSkew(Pix* grey);

// The page turned by `degrees` about its centre, the same size, white brought
// in at the corners.
PixPtr turned(Pix* grey, double degrees);

// A box found on the page turned by `degrees` (in pixels, origin top left),
// mapped back to the unturned page of `width` x `height`: the upright
// rectangle around the box's turned-back corners, kept within the page.
struct PixelBox {
  double x = 0, y = 0, width = 0, height = 0;
};
PixelBox unturnedBox(const PixelBox& box, double degrees, int width, int height);

}  // namespace norvale::ocr
