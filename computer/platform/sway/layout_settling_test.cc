#include "computer/platform/sway/layout_settling.h"

#include <gtest/gtest.h>

namespace norvale::computer::sway {
namespace {

using namespace std::chrono_literals;
using Clock = LayoutSettling::Clock;

SwayWindow window(std::int64_t id, Rect frame, bool shown = true) {
  SwayWindow w;
  w.conId = id;
  w.frame = frame;
  w.content = {frame.x, frame.y + 25, frame.width, frame.height - 25};
  w.shown = shown;
  return w;
}

SwayDesktop desktop(std::vector<SwayWindow> windows) {
  SwayDesktop d;
  d.windows = std::move(windows);
  return d;
}

// A tile alone, then a second tile beside it (both placed anew), then a title
// bar taken off the first (its content moves, its frame does not), then a
// window on a hidden workspace moving and the second tile closing.
TEST(LayoutSettling, APlaceCountsFromTheLookThatFirstShowedIt) {
  const Clock::time_point t0{};
  LayoutSettling settling;
  EXPECT_EQ(settling.layoutUnsettledFor(t0), 0ms) << "nothing noted: nothing to wait for";

  settling.note(desktop({window(1, {0, 0, 1280, 800}), window(9, {0, 0, 1280, 800}, false)}), t0);
  EXPECT_EQ(settling.windowUnsettledFor(1, t0 + 100ms), 350ms) << "the first look tells nothing of before";
  EXPECT_EQ(settling.layoutUnsettledFor(t0 + 100ms), 350ms);
  EXPECT_EQ(settling.windowUnsettledFor(7, t0), 0ms) << "a window never seen";

  const Clock::time_point t1 = t0 + 1s;
  settling.note(desktop({window(1, {0, 0, 1280, 800}), window(9, {0, 0, 1280, 800}, false)}), t1);
  EXPECT_EQ(settling.windowUnsettledFor(1, t1), 0ms) << "the same place a second later";
  EXPECT_EQ(settling.layoutUnsettledFor(t1), 0ms);

  const Clock::time_point t2 = t1 + 1s;
  settling.note(
      desktop({window(1, {0, 0, 640, 800}), window(2, {640, 0, 640, 800}), window(9, {0, 0, 1280, 800}, false)}), t2);
  EXPECT_EQ(settling.windowUnsettledFor(1, t2 + 50ms), 400ms);
  EXPECT_EQ(settling.windowUnsettledFor(2, t2 + 50ms), 400ms);
  EXPECT_EQ(settling.layoutUnsettledFor(t2 + 449ms), 1ms);
  EXPECT_EQ(settling.layoutUnsettledFor(t2 + 450ms), 0ms);

  const Clock::time_point t3 = t2 + 1s;
  SwayWindow bare = window(1, {0, 0, 640, 800});
  bare.content = bare.frame;
  settling.note(desktop({bare, window(2, {640, 0, 640, 800}), window(9, {0, 0, 1280, 800}, false)}), t3);
  EXPECT_EQ(settling.windowUnsettledFor(1, t3), 450ms) << "the content moved";
  EXPECT_EQ(settling.windowUnsettledFor(2, t3), 0ms);
  EXPECT_EQ(settling.layoutUnsettledFor(t3), 450ms);

  const Clock::time_point t4 = t3 + 1s;
  settling.note(desktop({bare, window(2, {640, 0, 640, 800}), window(9, {0, 0, 640, 800}, false)}), t4);
  EXPECT_EQ(settling.layoutUnsettledFor(t4), 0ms) << "a hidden window moved: nothing on screen changes";
  EXPECT_EQ(settling.windowUnsettledFor(9, t4), 450ms);

  const Clock::time_point t5 = t4 + 1s;
  settling.note(desktop({bare, window(9, {0, 0, 640, 800}, false)}), t5);
  EXPECT_EQ(settling.layoutUnsettledFor(t5), 450ms) << "a shown window went: what lay under it is drawn anew";
  EXPECT_EQ(settling.windowUnsettledFor(1, t5), 0ms);
}

}  // namespace
}  // namespace norvale::computer::sway
