// Where a Wayland window's accessible extents start on screen. Wayland
// clients never know their position, so every toolkit reports its elements
// relative to its own window, each from another origin:
//   GTK 3: the whole surface, client-side shadow included;
//   GTK 4: the window geometry (the surface without its shadow);
//   Qt 5:  the content area (its "screen" coordinates are window-relative).
// sway places the window geometry in the container's content area, centred
// when the window stays smaller than the area. The convention is told from
// the accessible window's own size against sway's content area.
#pragma once

#include "computer/platform/sway/sway_tree.h"
#include "computer/vocabulary/geometry.h"

#include <optional>

namespace norvale::computer::sway {

enum class ToolkitOrigin {
  ContentArea,      // the accessible window fills sway's content area
  CentredGeometry,  // smaller than the area: sway centres it
  ShadowedSurface,  // larger: a client-side shadow around the geometry
  ClippedGeometry,  // larger by the size the client asked for: its smallest
                    // size exceeds its tile; drawn from the area's corner
                    // and cut at its edges
};

struct ToolkitPlacement {
  ToolkitOrigin kind = ToolkitOrigin::ContentArea;
  Point origin;  // screen position of the toolkit's (0, 0)
};

// Shadows wider than this on one side are not taken for shadows.
inline constexpr double kMaxShadow = 64;

// `reported`: the accessible window's extents (window-relative; only the
// size counts). `inner`: where the window's first child starts, relative to
// the same origin, when known: with a shadow, the geometry starts there
// (GTK 3 draws shadows wider at the bottom than at the top). None when the
// sizes fit no convention.
std::optional<ToolkitPlacement> toolkitPlacement(const Rect& reported, std::optional<Point> inner,
                                                 const SwayWindow& window);

}  // namespace norvale::computer::sway
