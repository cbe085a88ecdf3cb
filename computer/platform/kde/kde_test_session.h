// Test support: a headless KWin of the test's own (Wayland, one 1280x800
// virtual output, German keyboard layout without dead keys), trusting one
// program through a desktop file of the test's own, and the clients the
// live tests start in it, each stopped by its own process id.
//
// Run inside scripts/private-session: KWin takes the session bus, the home
// and the runtime folder from there. The installed kwin_wayland carries a
// file capability the sandbox refuses to execute; a plain copy runs.
#pragma once

#include "computer/platform/testing/child.h"

#include <memory>
#include <string>
#include <vector>

namespace norvale::computer::kde::testing {

using computer::testing::Child;
using computer::testing::waitUntil;

class KdeTestSession {
 public:
  // Writes a desktop file naming `trustedExecutable` (under a name of the
  // test's own, apart from the host's), builds KDE's service cache, starts
  // KWin and waits (at most 30 s) until its ScreenShot2 answers. Throws
  // std::runtime_error with the end of KWin's log otherwise.
  explicit KdeTestSession(const std::string& trustedExecutable);
  ~KdeTestSession();
  KdeTestSession(const KdeTestSession&) = delete;
  KdeTestSession& operator=(const KdeTestSession&) = delete;

  pid_t pid() const { return kwin_->pid(); }
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  void signal(int number) { kwin_->signal(number); }
  void stop() { kwin_->stop(); }
  std::string log() const;
  // A file in the session's own folder.
  std::string file(const std::string& name) const { return folder_ + "/" + name; }
  static std::string read(const std::string& path);

  // A native Wayland client of this KWin (GTK and Qt told to use Wayland).
  std::unique_ptr<Child> startClient(const std::vector<std::string>& argv,
                                     const std::string& outputFile = "/dev/null") const;
  // Places the windows of a process above all others at `x`, `y` with the
  // size given, through a KWin script (Wayland clients cannot place
  // themselves); true once KWin took the script.
  bool moveWindows(pid_t pid, int x, int y, int width, int height) const;
  // The environment of such a client (and of a host run in this session).
  std::vector<std::string> clientEnvironment() const;

 private:
  std::string folder_;
  std::string waylandDisplay_;
  std::unique_ptr<Child> kwin_;
};

}  // namespace norvale::computer::kde::testing
