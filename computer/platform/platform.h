// A Platform is the interface through which the computer host reaches the
// desktop: permissions, the uptime clock and pauses, and (as the observation
// and action tools grow) windows, accessibility, capture and input events.
// Nothing else in the host talks to the operating system.
#pragma once

#include "computer/core/task.h"

namespace norvale::computer {

class Platform {
 public:
  virtual ~Platform() = default;

  // Whether the host may read and drive other applications' accessibility.
  virtual bool accessibilityTrusted() = 0;
  // Asks the system to grant accessibility (it may prompt); returns at once.
  virtual void requestAccessibility() = 0;
  // Whether the host may read window contents.
  virtual bool screenCaptureAllowed() = 0;
  // Asks the system to grant screen capture; returns at once.
  virtual void requestScreenCapture() = 0;

  // Seconds since an arbitrary fixed point, monotonic; observation lifetimes
  // are measured on it.
  virtual double uptimeSeconds() = 0;
  // Completes after `seconds` on the uptime clock. The loop keeps running.
  virtual Task<void> pause(double seconds) = 0;
};

}  // namespace norvale::computer
