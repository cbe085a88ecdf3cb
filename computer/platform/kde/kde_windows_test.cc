#include "computer/platform/kde/kde_windows.h"

#include <gtest/gtest.h>

namespace norvale::computer::kde {
namespace {

KdeWindow shown(std::uint32_t id, const std::string& uuid, Rect geometry, std::uint32_t state = 0) {
  KdeWindow w;
  w.id = id;
  w.uuid = uuid;
  w.title = "w" + std::to_string(id);
  w.geometry = geometry;
  w.state = state;
  w.ready = true;
  return w;
}

std::vector<std::uint32_t> ids(const std::vector<KdeWindow>& windows) {
  std::vector<std::uint32_t> result;
  for (const KdeWindow& w : windows) result.push_back(w.id);
  return result;
}

TEST(KdeStacking, KWinsBottomToTopListBecomesFrontToBackWithUnlistedWindowsBehind) {
  std::vector<KdeWindow> windows = {shown(1, "{a}", {}), shown(2, "{b}", {}), shown(3, "{c}", {}), shown(4, "{d}", {})};
  EXPECT_EQ(ids(stacked(windows, {"{b}", "{a}", "{c}"})), (std::vector<std::uint32_t>{3, 1, 2, 4}));
  EXPECT_EQ(ids(stacked(windows, {})), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(ids(stacked(windows, {"{gone}", "{d}"})), (std::vector<std::uint32_t>{4, 1, 2, 3}));
}

TEST(KdeStacking, UuidListsAreSplitAtSemicolonsAndBounded) {
  EXPECT_EQ(splitUuids("{a};{b};{c}"), (std::vector<std::string>{"{a}", "{b}", "{c}"}));
  EXPECT_EQ(splitUuids(""), std::vector<std::string>{});
  EXPECT_EQ(splitUuids(";{a};;"), std::vector<std::string>{"{a}"});
  EXPECT_EQ(splitUuids("{a};{b};{c}", 2), (std::vector<std::string>{"{a}", "{b}"}));
}

// Front to back: a small window 1 over a large window 2; window 3 minimised
// over both; window 4 not yet told (no initial state) over everything.
KdeDesktop scene() {
  KdeWindow untold = shown(4, "{d}", {0, 0, 1000, 1000});
  untold.ready = false;
  return KdeDesktop{{untold, shown(3, "{c}", {0, 0, 1000, 1000}, kStateMinimized), shown(1, "{a}", {100, 100, 50, 50}),
                     shown(2, "{b}", {0, 0, 400, 300}, kStateActive)}};
}

TEST(KdeDelivery, APointerEventReachesTheFrontmostShownWindowHoldingThePoint) {
  struct Case {
    Point point;
    std::optional<std::uint32_t> window;
  } cases[] = {
      {{120, 120}, 1},                                      // the small window in front
      {{100, 100}, 1},                                      // its top left corner is its own
      {{150, 150}, 2},                                      // its far edge is not: the window behind
      {{10, 10}, 2},                                        // minimised and untold windows take nothing
      {{399.5, 299.5}, 2},     {{400, 300}, std::nullopt},  // the background
      {{-1, 5}, std::nullopt},
  };
  const KdeDesktop desktop = scene();
  for (const Case& c : cases) {
    const KdeWindow* w = windowAt(desktop, c.point);
    EXPECT_EQ(w ? std::optional<std::uint32_t>(w->id) : std::nullopt, c.window) << c.point.x << "," << c.point.y;
  }
  ASSERT_NE(desktop.active(), nullptr);
  EXPECT_EQ(desktop.active()->id, 2u);
}

TEST(KdeDelivery, AWindowIsCoveredByAnyShownWindowInFrontThatOverlapsIt) {
  const KdeDesktop desktop = scene();
  EXPECT_EQ(coverRefusal(desktop, 1), std::nullopt);
  ASSERT_TRUE(coverRefusal(desktop, 2).has_value());
  EXPECT_NE(coverRefusal(desktop, 2)->find("\"w1\""), std::string::npos);
  EXPECT_EQ(coverRefusal(desktop, 2, {1}), std::nullopt);  // its own dialog may lie over it
  EXPECT_EQ(coverRefusal(desktop, 3), "the window is not shown");
  EXPECT_EQ(coverRefusal(desktop, 9), "the window is gone");
}

}  // namespace
}  // namespace norvale::computer::kde
