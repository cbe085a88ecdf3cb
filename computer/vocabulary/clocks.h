// The real clocks: the uptime clock on which observation lifetimes are
// measured, the wall clock, and a pause on the loop's monotonic timer. Tests
// use VirtualClock instead.
#pragma once

#include "computer/vocabulary/task.h"

namespace norvale::computer {

// Seconds since an arbitrary fixed point; never goes backwards.
double monotonicSeconds();
// Seconds since the Unix epoch.
double realtimeSeconds();
// Completes after `seconds` (at once for zero or less) on the loop of the
// awaiting chain; the loop keeps running meanwhile.
Task<void> pauseOnSteadyTimer(double seconds);

}  // namespace norvale::computer
