// Where a Wayland window's accessible extents start on screen under KWin.
// Toolkits report their elements relative to their own window, each from
// another origin (GTK 3: the surface with its client-side shadow; GTK 4:
// the window geometry; Qt 5: the content area), while KWin reports the
// window's geometry with its server-side decoration, shadows left out. The
// convention is told from the accessible window's size against KWin's.
#pragma once

#include "computer/vocabulary/geometry.h"

#include <functional>
#include <optional>

namespace norvale::computer::kde {

// Shadows or decoration borders wider than this on one side are not taken
// for either.
inline constexpr double kMaxMargin = 64;

// `reported`: the accessible window's extents (only the size counts);
// `geometry`: KWin's rectangle for the window; `inner`: where the window's
// first child starts in the toolkit's coordinates, asked only for a
// shadowed surface (the shadow is wider at the bottom than at the top).
// The screen position of the toolkit's (0, 0); none when no convention fits.
std::optional<Point> toolkitOrigin(const Rect& reported, const Rect& geometry,
                                   const std::function<std::optional<Point>()>& inner);

}  // namespace norvale::computer::kde
