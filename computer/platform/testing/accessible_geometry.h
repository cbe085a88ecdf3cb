// Test support for the live toolkit tests of the Wayland backends: what the
// accessibility helper (sway/testdata/atspi_geometry.py) printed of an
// application's windows, read the way those tests use it.
#pragma once

#include "computer/vocabulary/geometry.h"
#include "shared/json.h"

#include <optional>
#include <string_view>

namespace norvale::computer::testing {

// A toolkit window as its accessible tree places it, in the coordinates
// asked for ("window" or "screen"): the window, where its first element
// starts, and its largest element of `role` (named `name` when that is not
// empty) that has a size. The last window listed with those coordinates.
struct AccessiblePlacement {
  std::optional<Rect> window;
  std::optional<Point> inner;
  std::optional<Rect> target;
};
AccessiblePlacement largestElement(const json::Object& geometry, std::string_view coordinates, std::string_view role,
                                   std::string_view name);

// Whether some element's text or name holds `expected`.
bool someElementShows(const json::Object& geometry, std::string_view expected);

}  // namespace norvale::computer::testing
