#include "computer/platform/sway/sway_delivery.h"

#include <gtest/gtest.h>

namespace norvale::computer::sway {
namespace {

SwayWindow window(std::int64_t id, Rect frame, Layer layer, bool shown = true, bool focused = false) {
  SwayWindow w;
  w.conId = id;
  w.frame = frame;
  w.content = frame;
  w.layer = layer;
  w.shown = shown;
  w.focused = focused;
  w.output = "HEADLESS-1";
  return w;
}

// Front to back as desktopFromTree orders them: a floating dialog over two
// tiles, a window on a hidden workspace last.
SwayDesktop desktop() {
  SwayDesktop d;
  d.outputs.push_back({"HEADLESS-1", {0, 0, 1280, 800}, 1, true, "1"});
  d.windows.push_back(window(3, {500, 300, 200, 150}, Layer::Floating, true, true));
  d.windows.push_back(window(1, {0, 0, 640, 800}, Layer::Tiled));
  d.windows.push_back(window(2, {640, 0, 640, 800}, Layer::Tiled));
  d.windows.push_back(window(4, {0, 0, 1280, 800}, Layer::Tiled, false));
  d.windows.push_back(window(5, {1200, 700, 200, 200}, Layer::Tiled, true));  // reaches outside
  return d;
}

TEST(SwayDelivery, TheWindowAtAPointIsTheFrontmostShownOne) {
  struct Case {
    Point point;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {{10, 10}, 1},        // a tile
      {{639.5, 10}, 1},     // the last pixel of the left tile
      {{640, 10}, 2},       // the first of the right one
      {{600, 350}, 3},      // the dialog over the left tile
      {{699.9, 449.9}, 3},  // its last pixel, over the right tile
      {{700, 450}, 2},      // just outside it
      {{-1, 10}, std::nullopt},
      {{10, 800}, std::nullopt},
  };
  SwayDesktop d = desktop();
  d.windows.pop_back();
  for (const Case& c : cases) {
    const SwayWindow* found = windowAt(d, c.point);
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
    ASSERT_EQ(found != nullptr, c.expected.has_value());
    if (found != nullptr) {
      EXPECT_EQ(found->conId, *c.expected);
    }
  }
}

TEST(SwayDelivery, TheKeyboardGoesToTheFocusedWindowOrNowhere) {
  SwayDesktop d = desktop();
  ASSERT_NE(keyboardWindow(d), nullptr);
  EXPECT_EQ(keyboardWindow(d)->conId, 3);
  for (SwayWindow& w : d.windows) w.focused = false;  // an empty workspace has it
  EXPECT_EQ(keyboardWindow(d), nullptr);
}

TEST(SwayDelivery, ACopyIsAllowedOnlyWhenNothingLiesOverTheWindow) {
  struct Case {
    std::int64_t id;
    bool allowed;
  };
  const Case cases[] = {
      {3, true},   // the floating dialog, in front of everything
      {1, false},  // under the dialog
      {2, false},  // the dialog reaches into it
      {4, false},  // on a hidden workspace
      {5, false},  // partly outside its output
      {9, false},  // no such window
  };
  SwayDesktop d = desktop();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(!captureRefusal(d, c.id).has_value(), c.allowed) << captureRefusal(d, c.id).value_or("allowed");
  }
  // Once the dialog moves off the right tile, that tile may be copied; a
  // window behind another never counts against it.
  // The dialog may lie over the tile when it is wanted in the picture.
  EXPECT_FALSE(captureRefusal(d, 1, {3}).has_value());
  EXPECT_TRUE(captureRefusal(d, 1, {2}).has_value());
  d.windows[0].frame = {100, 300, 200, 150};
  EXPECT_FALSE(captureRefusal(d, 2).has_value());
  EXPECT_TRUE(captureRefusal(d, 1).has_value());
}

}  // namespace
}  // namespace norvale::computer::sway
