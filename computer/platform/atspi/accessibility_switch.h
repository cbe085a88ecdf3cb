// The session's accessibility switch: the "IsEnabled" property of
// org.a11y.Status, kept by the accessibility bus launcher (org.a11y.Bus on
// the session bus). Desktops leave it off until an assistive technology
// turns it on, and while it is off Firefox, Qt and other toolkits put
// nothing on the accessibility bus.
#pragma once

#include <optional>
#include <string>

namespace norvale::computer::atspi {

enum class AccessibilitySwitch {
  On,
  Off,
  Unavailable,  // no session bus, no launcher, or no answer in time
};

// The session bus to ask: the standard session bus, or a bus address.
struct SessionBus {
  std::optional<std::string> address;
};

// Reads the switch; waits at most 1 s for the answer.
AccessibilitySwitch readAccessibilitySwitch(const SessionBus& bus = {});

// Turns the switch on unless it is on already, then reads it again: On only
// when it is on now. Waits at most 3.5 s in all (the launcher may have to
// start first).
AccessibilitySwitch switchAccessibilityOn(const SessionBus& bus = {});

}  // namespace norvale::computer::atspi
