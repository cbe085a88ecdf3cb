#include "computer/platform/kde/toolkit_origin.h"

#include <gtest/gtest.h>

namespace norvale::computer::kde {
namespace {

struct Case {
  const char* toolkit;
  Rect reported;                // the accessible window's extents
  std::optional<Point> inner;   // where its first child starts
  std::optional<Point> origin;  // the screen position of its (0, 0)
};

TEST(KdeToolkitOrigin, TheAccessibleWindowsSizeAgainstKWinsGeometryTellsTheConvention) {
  const Rect geometry{200, 100, 400, 300};
  const Case cases[] = {
      {"GTK 4: the window geometry", {0, 0, 400, 300}, std::nullopt, Point{200, 100}},
      {"rounded size", {0, 0, 400.6, 299.4}, std::nullopt, Point{200, 100}},
      {"GTK 3: a shadow, its first child where the geometry starts", {0, 0, 452, 358}, Point{26, 23}, Point{174, 77}},
      {"GTK 3 without a child to ask: centred", {0, 0, 452, 358}, std::nullopt, Point{174, 71}},
      {"a child outside the shadow is not taken", {0, 0, 452, 358}, Point{300, 23}, Point{174, 71}},
      {"Qt 5 under a server-side decoration", {0, 0, 392, 266}, std::nullopt, Point{204, 130}},
      {"a shadow wider than any", {0, 0, 800, 300}, std::nullopt, std::nullopt},
      {"wider but lower", {0, 0, 420, 280}, std::nullopt, std::nullopt},
      {"nothing", {0, 0, 0, 0}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    bool asked = false;
    auto origin = toolkitOrigin(c.reported, geometry, [&] {
      asked = true;
      return c.inner;
    });
    EXPECT_EQ(origin.has_value(), c.origin.has_value()) << c.toolkit;
    if (origin && c.origin) {
      EXPECT_EQ(origin->x, c.origin->x) << c.toolkit;
      EXPECT_EQ(origin->y, c.origin->y) << c.toolkit;
    }
    // Only a shadow makes the application be asked.
    if (c.reported.width <= geometry.width + 1) {
      EXPECT_FALSE(asked) << c.toolkit;
    }
  }
}

}  // namespace
}  // namespace norvale::computer::kde
