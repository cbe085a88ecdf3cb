// Screen geometry in points: one global space, origin at the top left of the
// main display, y downward. Image positions are pixels of a snapshot's PNG.
#pragma once

#include <algorithm>
#include <cmath>

namespace norvale::computer {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;

  // Edges of the rectangle with a negative size normalised away.
  double minX() const { return width < 0 ? x + width : x; }
  double minY() const { return height < 0 ? y + height : y; }
  double absWidth() const { return std::fabs(width); }
  double absHeight() const { return std::fabs(height); }
  double maxX() const { return minX() + absWidth(); }
  double maxY() const { return minY() + absHeight(); }

  // Minimum edges inclusive, maximum edges exclusive.
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
};

}  // namespace norvale::computer
