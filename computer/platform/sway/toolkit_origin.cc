#include "computer/platform/sway/toolkit_origin.h"

#include <cmath>

namespace norvale::computer::sway {
namespace {

// Sizes within this many pixels are the same (toolkits round scaled sizes).
constexpr double kSlack = 1;

}  // namespace

std::optional<ToolkitPlacement> toolkitPlacement(const Rect& reported, std::optional<Point> inner,
                                                 const SwayWindow& window) {
  const Rect& content = window.content;
  const double width = reported.absWidth(), height = reported.absHeight();
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  const double extraX = width - content.width, extraY = height - content.height;
  if (std::fabs(extraX) <= kSlack && std::fabs(extraY) <= kSlack) {
    return ToolkitPlacement{ToolkitOrigin::ContentArea, {content.x, content.y}};
  }
  if (extraX <= kSlack && extraY <= kSlack) {
    return ToolkitPlacement{
        ToolkitOrigin::CentredGeometry,
        {content.x + std::floor(std::max(0.0, -extraX) / 2), content.y + std::floor(std::max(0.0, -extraY) / 2)}};
  }
  if (extraX < -kSlack || extraY < -kSlack) return std::nullopt;
  // Larger than the area, which a tiled window is when its smallest size
  // exceeds its tile (GTK 3 Widget Factory): sway starts the window geometry
  // at the area's corner and cuts it at the area's edges. Only a size the
  // client itself asked for counts (sway's record of its first size): a
  // window that has not yet redrawn at its new tile's size reports its old
  // size, and its elements would be placed by a layout it no longer has. A
  // shadow lies on every side, so such a window has none where it fits.
  const Size& natural = window.naturalSize;
  const bool wider = extraX > kSlack, higher = extraY > kSlack;
  if ((!wider || std::fabs(width - natural.width) <= kSlack) &&
      (!higher || std::fabs(height - natural.height) <= kSlack)) {
    return ToolkitPlacement{ToolkitOrigin::ClippedGeometry, {content.x, content.y}};
  }
  if (extraX > 2 * kMaxShadow || extraY > 2 * kMaxShadow) return std::nullopt;
  // A shadow around the geometry, which sway placed at the content area.
  double left = std::max(0.0, extraX) / 2, top = std::max(0.0, extraY) / 2;
  if (inner && inner->x >= 0 && inner->y >= 0 && inner->x <= std::max(0.0, extraX) + kSlack &&
      inner->y <= std::max(0.0, extraY) + kSlack) {
    left = inner->x;
    top = inner->y;
  }
  return ToolkitPlacement{ToolkitOrigin::ShadowedSurface, {content.x - left, content.y - top}};
}

}  // namespace norvale::computer::sway
