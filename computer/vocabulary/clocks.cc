#include "computer/vocabulary/clocks.h"

#include <ctime>

namespace norvale::computer {

namespace {

double secondsOf(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

double monotonicSeconds() { return secondsOf(CLOCK_MONOTONIC); }

double realtimeSeconds() { return secondsOf(CLOCK_REALTIME); }

Task<void> pauseOnSteadyTimer(double seconds) {
  co_await suspendWith([seconds](Resumer resumer) { std::move(resumer).resumeAfter(seconds > 0 ? seconds : 0); });
}

}  // namespace norvale::computer
