// The platform when no desktop backend is selected: it has the real clock but
// no permissions, so every observation or action is refused honestly.
#pragma once

#include "computer/platform/platform.h"

namespace norvale::computer {

class NoDesktop : public Platform {
 public:
  bool accessibilityTrusted() override { return false; }
  void requestAccessibility() override {}
  bool screenCaptureAllowed() override { return false; }
  void requestScreenCapture() override {}
  double uptimeSeconds() override;
  Task<void> pause(double seconds) override;
};

// Real-clock helpers for backends.
double monotonicSeconds();
Task<void> pauseOnSteadyTimer(double seconds);

}  // namespace norvale::computer
