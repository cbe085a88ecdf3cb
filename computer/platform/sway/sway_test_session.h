// Test support: a headless sway 1.7 of the test's own, and the clients the
// live tests start in it, each stopped by its own process id.
//
// sway refuses to run as root, so it runs as nobody, with a runtime folder
// that nobody owns (its Wayland and IPC sockets are made there), the
// software renderer, no input devices and a configuration without a bar
// (and without XWayland unless asked). The test process (root) reaches both
// sockets in spite of their owner; Wayland clients started by root connect
// through WAYLAND_DISPLAY as an absolute path. sway's Xwayland admits only
// its own user, so X11 clients run as nobody.
#pragma once

#include "computer/platform/testing/child.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvale::computer::sway::testing {

// The child processes and bounded waits every backend's live tests share.
using computer::testing::Child;
using computer::testing::waitUntil;

enum class XWayland { Off, On };

class SwayTestSession {
 public:
  // Starts sway and waits (at most 10 s) until its IPC answers, and with
  // XWayland until sway says which X display it serves. Throws
  // std::runtime_error with the end of sway's log when it does not come up.
  explicit SwayTestSession(XWayland xwayland = XWayland::Off);
  ~SwayTestSession();
  SwayTestSession(const SwayTestSession&) = delete;
  SwayTestSession& operator=(const SwayTestSession&) = delete;

  pid_t pid() const { return sway_->pid(); }
  const std::string& ipcSocket() const { return ipcSocket_; }
  const std::string& waylandSocket() const { return waylandSocket_; }
  // Signals sway itself (SIGSTOP, SIGCONT, SIGKILL for the fault tests).
  void signal(int number) { sway_->signal(number); }
  // Stops sway (also a stopped one) and reaps it.
  void stop() { sway_->stop(); }

  // A native Wayland client of this sway (GTK and Qt told to use Wayland;
  // no X display), as root, with the test's own environment otherwise.
  std::unique_ptr<Child> startClient(const std::vector<std::string>& argv) const;
  // An X11 client on sway's Xwayland, as nobody, without the test's session
  // bus (nobody may not use it) or accessibility bridge.
  std::unique_ptr<Child> startX11Client(const std::vector<std::string>& argv) const;
  const std::string& xDisplay() const { return xDisplay_; }
  // Where the clients' output goes.
  std::string clientLog() const { return folder_ + "/clients.log"; }

 private:
  std::string folder_;
  std::string ipcSocket_;
  std::string waylandSocket_;
  std::string xDisplay_;
  bool adoptsXwayland_ = false;
  std::unique_ptr<Child> sway_;

  void fail(const std::string& what);
  void reapAdoptedXwayland();
};

}  // namespace norvale::computer::sway::testing
