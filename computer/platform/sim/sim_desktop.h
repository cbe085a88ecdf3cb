// SimDesktop: a simulated desktop behind the Platform interface, for tests and
// for end-to-end runs of the real binary. Time is a VirtualClock: it moves
// only when the test advances it.
#pragma once

#include "computer/platform/platform.h"
#include "computer/platform/sim/virtual_clock.h"

namespace norvale::computer {

class SimDesktop : public Platform {
 public:
  bool accessibilityTrusted() override { return accessibility; }
  void requestAccessibility() override { ++accessibilityRequests; }
  bool screenCaptureAllowed() override { return screenCapture; }
  void requestScreenCapture() override { ++screenCaptureRequests; }
  double uptimeSeconds() override { return clock.now(); }
  Task<void> pause(double seconds) override { return clock.pause(seconds); }

  VirtualClock clock;
  bool accessibility = true;
  bool screenCapture = true;
  int accessibilityRequests = 0;
  int screenCaptureRequests = 0;
};

}  // namespace norvale::computer
