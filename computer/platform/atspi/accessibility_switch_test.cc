#include "computer/platform/atspi/accessibility_switch.h"

#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"

#include <gtest/gtest.h>

#include <chrono>

namespace norvale::computer::atspi {
namespace {

// What a desktop session starts with: nobody has asked for accessibility.
bool switchOff() {
  return x11::testing::runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                   "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                                   "variant:boolean:false"})
      .has_value();
}

// Runs in the test's own session bus (ctest starts it through
// scripts/private-session), where the launcher starts on demand.
TEST(AccessibilitySwitch, OpeningTheDesktopTurnsItOn) {
  x11::testing::TestDesktop::get();
  ASSERT_TRUE(switchOff());
  ASSERT_EQ(readAccessibilitySwitch(), AccessibilitySwitch::Off);
  auto desktop = x11::X11Desktop::open();
  ASSERT_TRUE(desktop);
  EXPECT_EQ(readAccessibilitySwitch(), AccessibilitySwitch::On);
  EXPECT_TRUE(desktop->accessibilityTrusted());

  // Turned off behind the host's back, asking for accessibility turns it on again.
  ASSERT_TRUE(switchOff());
  desktop->requestAccessibility();
  EXPECT_EQ(readAccessibilitySwitch(), AccessibilitySwitch::On);
  EXPECT_EQ(switchAccessibilityOn(), AccessibilitySwitch::On) << "on already, and said so";
}

TEST(AccessibilitySwitch, WithoutASessionBusItIsUnavailableAtOnce) {
  const SessionBus nowhere{"unix:path=/nonexistent/norvale/bus"};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readAccessibilitySwitch(nowhere), AccessibilitySwitch::Unavailable);
  EXPECT_EQ(switchAccessibilityOn(nowhere), AccessibilitySwitch::Unavailable);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

}  // namespace
}  // namespace norvale::computer::atspi
