#include "computer/platform/sway/toolkit_origin.h"

#include <gtest/gtest.h>

namespace norvale::computer::sway {
namespace {

SwayWindow at(Rect content) {
  SwayWindow w;
  w.content = content;
  w.frame = {content.x - 2, content.y - 25, content.width + 4, content.height + 27};
  return w;
}

TEST(ToolkitOrigin, EachToolkitsConventionIsToldFromTheSizes) {
  struct Case {
    const char* name;
    Rect content;  // sway's content area
    Rect reported;
    std::optional<Point> inner;
    std::optional<ToolkitOrigin> kind;
    Point origin;
  };
  const Case cases[] = {
      {"Qt 5 or a tiled GTK window filling its tile",
       {2, 25, 1276, 773},
       {0, 0, 1276, 773},
       {},
       ToolkitOrigin::ContentArea,
       {2, 25}},
      {"a size rounded by one pixel", {2, 25, 1276, 773}, {0, 0, 1277, 772}, {}, ToolkitOrigin::ContentArea, {2, 25}},
      {"GTK 4 dialog of fixed size centred in a tile",
       {2, 25, 1276, 773},
       {0, 0, 400, 301},
       {},
       ToolkitOrigin::CentredGeometry,
       {440, 261}},
      {"GTK 3 floating with CSD shadow, inner origin known",
       {300, 200, 400, 300},
       {0, 0, 426, 326},
       Point{13, 10},
       ToolkitOrigin::ShadowedSurface,
       {287, 190}},
      {"GTK 3 shadow without the inner origin: split evenly",
       {300, 200, 400, 300},
       {0, 0, 420, 320},
       {},
       ToolkitOrigin::ShadowedSurface,
       {290, 190}},
      {"an inner origin beyond the shadow is not used",
       {300, 200, 400, 300},
       {0, 0, 420, 320},
       Point{50, 60},
       ToolkitOrigin::ShadowedSurface,
       {290, 190}},
      {"GTK 3 Widget Factory tiled: wider than its tile, as high, no shadow",
       {2, 25, 1276, 773},
       {0, 0, 1415, 773},
       {},
       ToolkitOrigin::ClippedGeometry,
       {2, 25}},
      {"larger on both sides, first child at the corner: no shadow",
       {2, 25, 1276, 773},
       {0, 0, 1415, 900},
       Point{0, 0},
       ToolkitOrigin::ClippedGeometry,
       {2, 25}},
      {"a shadow-sized margin with the first child at the corner is no shadow",
       {300, 200, 400, 300},
       {0, 0, 420, 320},
       Point{0, 0},
       ToolkitOrigin::ClippedGeometry,
       {300, 200}},
      {"wider than any shadow, first child unknown", {300, 200, 400, 300}, {0, 0, 600, 320}, {}, std::nullopt, {}},
      {"wider than any shadow, first child inside", {300, 200, 400, 300}, {0, 0, 600, 320}, Point{13, 10},
       std::nullopt, {}},
      {"wider but lower: no convention", {300, 200, 400, 300}, {0, 0, 420, 200}, {}, std::nullopt, {}},
      {"empty", {300, 200, 400, 300}, {0, 0, 0, 0}, {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto placement = toolkitPlacement(c.reported, c.inner, at(c.content));
    ASSERT_EQ(placement.has_value(), c.kind.has_value());
    if (!placement) continue;
    EXPECT_EQ(placement->kind, *c.kind);
    EXPECT_EQ(placement->origin.x, c.origin.x);
    EXPECT_EQ(placement->origin.y, c.origin.y);
  }
}

}  // namespace
}  // namespace norvale::computer::sway
