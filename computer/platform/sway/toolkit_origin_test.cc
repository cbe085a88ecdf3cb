#include "computer/platform/sway/toolkit_origin.h"

#include <gtest/gtest.h>

namespace norvale::computer::sway {
namespace {

SwayWindow at(Rect content, Size natural) {
  SwayWindow w;
  w.content = content;
  w.naturalSize = natural;
  w.frame = {content.x - 2, content.y - 25, content.width + 4, content.height + 27};
  return w;
}

TEST(ToolkitOrigin, EachToolkitsConventionIsToldFromTheSizes) {
  struct Case {
    const char* name;
    Rect content;  // sway's content area
    Rect reported;
    Size natural;  // the size the client first asked for
    std::optional<Point> inner;
    std::optional<ToolkitOrigin> kind;
    Point origin;
  };
  const Case cases[] = {
      {"Qt 5 or a tiled GTK window filling its tile",
       {2, 25, 1276, 773},
       {0, 0, 1276, 773},
       {400, 300},
       {},
       ToolkitOrigin::ContentArea,
       {2, 25}},
      {"a size rounded by one pixel",
       {2, 25, 1276, 773},
       {0, 0, 1277, 772},
       {400, 300},
       {},
       ToolkitOrigin::ContentArea,
       {2, 25}},
      {"GTK 4 dialog of fixed size centred in a tile",
       {2, 25, 1276, 773},
       {0, 0, 400, 301},
       {400, 300},
       {},
       ToolkitOrigin::CentredGeometry,
       {440, 261}},
      {"GTK 3 floating with CSD shadow, inner origin known",
       {300, 200, 400, 300},
       {0, 0, 426, 326},
       {400, 300},
       Point{13, 10},
       ToolkitOrigin::ShadowedSurface,
       {287, 190}},
      {"GTK 3 shadow without the inner origin: split evenly",
       {300, 200, 400, 300},
       {0, 0, 420, 320},
       {400, 300},
       {},
       ToolkitOrigin::ShadowedSurface,
       {290, 190}},
      {"an inner origin beyond the shadow is not used",
       {300, 200, 400, 300},
       {0, 0, 420, 320},
       {400, 300},
       Point{50, 60},
       ToolkitOrigin::ShadowedSurface,
       {290, 190}},
      {"GTK 3 Widget Factory tiled: as wide as it asked to be, wider than its tile",
       {2, 25, 1276, 773},
       {0, 0, 1415, 773},
       {1415, 732},
       {},
       ToolkitOrigin::ClippedGeometry,
       {2, 25}},
      {"larger on both sides by the size it asked for",
       {2, 25, 1276, 773},
       {0, 0, 1415, 900},
       {1415, 900},
       {},
       ToolkitOrigin::ClippedGeometry,
       {2, 25}},
      {"a shadow-sized margin the client asked for is no shadow",
       {300, 200, 400, 300},
       {0, 0, 420, 320},
       {420, 320},
       {},
       ToolkitOrigin::ClippedGeometry,
       {300, 200}},
      {"not yet redrawn at its new tile's size: its old size is none it asked for",
       {2, 25, 638, 773},
       {0, 0, 1276, 773},
       {400, 300},
       Point{0, 0},
       std::nullopt,
       {}},
      {"wider than any shadow, first child unknown",
       {300, 200, 400, 300},
       {0, 0, 600, 320},
       {400, 300},
       {},
       std::nullopt,
       {}},
      {"wider than any shadow, first child inside",
       {300, 200, 400, 300},
       {0, 0, 600, 320},
       {400, 300},
       Point{13, 10},
       std::nullopt,
       {}},
      {"wider but lower: no convention", {300, 200, 400, 300}, {0, 0, 420, 200}, {400, 300}, {}, std::nullopt, {}},
      {"empty", {300, 200, 400, 300}, {0, 0, 0, 0}, {400, 300}, {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto placement = toolkitPlacement(c.reported, c.inner, at(c.content, c.natural));
    EXPECT_EQ(placement.has_value(), c.kind.has_value());
    if (!placement || !c.kind) continue;
    EXPECT_EQ(placement->kind, *c.kind);
    EXPECT_EQ(placement->origin.x, c.origin.x);
    EXPECT_EQ(placement->origin.y, c.origin.y);
  }
}

}  // namespace
}  // namespace norvale::computer::sway
