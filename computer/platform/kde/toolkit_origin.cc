#include "computer/platform/kde/toolkit_origin.h"

#include <algorithm>
#include <cmath>

namespace norvale::computer::kde {
namespace {

// Sizes within this many pixels are the same (toolkits round scaled sizes).
constexpr double kSlack = 1;

}  // namespace

std::optional<Point> toolkitOrigin(const Rect& reported, const Rect& geometry,
                                   const std::function<std::optional<Point>()>& inner) {
  const double width = reported.absWidth(), height = reported.absHeight();
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  const double extraX = width - geometry.width, extraY = height - geometry.height;
  if (std::fabs(extraX) <= kSlack && std::fabs(extraY) <= kSlack) return Point{geometry.x, geometry.y};
  if (extraX <= kSlack && extraY <= kSlack) {
    // A server-side decoration: equal borders left, right and below, the
    // title bar above.
    const double border = std::max(0.0, -extraX) / 2;
    const double top = std::max(0.0, -extraY) - border;
    if (border > kMaxMargin || top < 0) return std::nullopt;
    return Point{geometry.x + std::round(border), geometry.y + std::round(top)};
  }
  if (extraX < -kSlack || extraY < -kSlack || extraX > 2 * kMaxMargin || extraY > 2 * kMaxMargin) return std::nullopt;
  // A client-side shadow around the geometry KWin placed.
  double left = std::max(0.0, extraX) / 2, top = std::max(0.0, extraY) / 2;
  if (auto start = inner ? inner() : std::nullopt; start && start->x >= 0 && start->y >= 0 &&
                                                   start->x <= std::max(0.0, extraX) + kSlack &&
                                                   start->y <= std::max(0.0, extraY) + kSlack) {
    left = start->x;
    top = start->y;
  }
  return Point{geometry.x - left, geometry.y - top};
}

}  // namespace norvale::computer::kde
