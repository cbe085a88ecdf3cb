#include "computer/vocabulary/virtual_clock.h"

#include "computer/vocabulary/asio_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace norvale::computer {
namespace {

Task<void> pauseAndNote(VirtualClock& clock, double seconds, std::vector<double>& woken) {
  co_await clock.pause(seconds);
  woken.push_back(clock.now());
}

TEST(VirtualClock, PausesResumeInDeadlineOrderOnlyWhenTheClockMoves) {
  AsioLoop loop;
  VirtualClock clock;
  std::vector<double> woken;
  loop.spawn(pauseAndNote(clock, 2, woken));
  loop.spawn(pauseAndNote(clock, 1, woken));
  loop.spawn(pauseAndNote(clock, 0, woken));
  loop.poll();
  EXPECT_EQ(woken, (std::vector<double>{1000}));
  EXPECT_EQ(clock.waiting(), 2u);
  clock.advance(1.5);
  EXPECT_EQ(woken.size(), 1u) << "resumption waits for the loop";
  loop.poll();
  EXPECT_EQ(woken, (std::vector<double>{1000, 1001.5}));
  clock.advance(0.5);
  loop.poll();
  EXPECT_EQ(woken, (std::vector<double>{1000, 1001.5, 1002}));
  EXPECT_EQ(clock.waiting(), 0u);
}

}  // namespace
}  // namespace norvale::computer
