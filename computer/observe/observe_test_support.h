// The fixture of the observation tests: the host fixture in MCP mode on the
// simulated desktop, and a small scene.
#pragma once

#include "computer/core/host_fixture.h"
#include "computer/platform/sim/sim_desktop.h"

#include <gtest/gtest.h>

namespace norvale::computer {

class ObserveTest : protected WithDesktop<SimDesktop>, public HostFixture {
 protected:
  ObserveTest() : HostFixture(desktop, desktop.clock) { startHost(); }

  // Moves the desktop's virtual time in small steps.
  void advance(double seconds, double step = 1.0 / 128) { HostFixture::advance(desktop.clock, seconds, step); }
};

// A small desktop: application 501 ("Editor", "com.example.editor") with one
// 1000 x 800 window at (100, 50), id 11, holding a toolbar button, a text
// field and a password field. The application is frontmost and its window
// focused.
struct EditorScene {
  static constexpr std::int32_t kPid = 501;
  static constexpr std::uint32_t kWindow = 11;
  static constexpr Rect kFrame{100, 50, 1000, 800};

  explicit EditorScene(SimDesktop& desktop) : desktop(desktop) {
    desktop.addApp(kPid, "Editor", "com.example.editor");
    window = desktop.addElement(kPid, 0, "AXWindow", kFrame, "Notes").id;
    button = desktop.addElement(kPid, window, "AXButton", Rect{110, 60, 40, 20}, "Save").id;
    SimElement& f = desktop.addElement(kPid, window, "AXTextField", Rect{120, 100, 300, 24});
    f.attributes["AXValue"] = std::string("hello");
    f.attributes["AXEnabled"] = AXNumber{1, true};
    f.attributes["AXSelectedTextRange"] = AXRange{5, 0};
    f.settable = {"AXValue", "AXSelectedTextRange"};
    field = f.id;
    SimElement& p = desktop.addElement(kPid, window, "AXTextField", Rect{120, 140, 300, 24});
    p.attributes["AXSubrole"] = std::string("AXSecureTextField");
    p.attributes["AXValue"] = std::string("secret");
    password = p.id;
    desktop.addWindow(kWindow, kPid, "Notes", kFrame);
    desktop.setFrontmost(kPid);
    desktop.focus(field);
  }

  SimDesktop& desktop;
  int window = 0, button = 0, field = 0, password = 0;
};

}  // namespace norvale::computer
