// Test support: a headless GNOME Shell of the test's own (Wayland, one
// virtual monitor) with the host's extension enabled, and the clients the
// live tests start in it, each stopped by its own process id.
//
// Run inside scripts/private-session: the shell takes the session bus, the
// home and the runtime folder from there. It needs a system bus, which a
// machine without systemd lacks: a dbus-daemon of the test's own stands in.
// Screen casts go through PipeWire, linked by WirePlumber: both are started
// for the session too.
#pragma once

#include "computer/platform/gnome/shell_windows.h"
#include "computer/platform/testing/child.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer::gnome::testing {

using computer::testing::Child;

class GnomeTestSession {
 public:
  // Installs the extension from the source tree for this user, allowing
  // `hostExecutable` alone, enables it, starts the shell and waits (at most
  // 30 s) until the extension answers. Throws
  // std::runtime_error with the end of the shell's log otherwise.
  // `monitors`: the virtual monitors' sizes, left to right, the first the
  // primary one.
  explicit GnomeTestSession(const std::string& hostExecutable, std::vector<std::string> monitors = {"1280x800"});
  ~GnomeTestSession();
  GnomeTestSession(const GnomeTestSession&) = delete;
  GnomeTestSession& operator=(const GnomeTestSession&) = delete;

  pid_t pid() const { return shell_->pid(); }
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  void signal(int number) { shell_->signal(number); }
  void stop() { shell_->stop(); }
  // Kills the shell (SIGKILL, as a crash ends it), and starts a new one on
  // a new Wayland socket, waiting as the constructor does. Clients of the
  // old shell end with it.
  void killShell();
  void startShell();

  // PipeWire, which screen casts go through: a signal to it (SIGSTOP to
  // stop it answering), and a fresh PipeWire with its session manager
  // after the old one was killed.
  void signalPipeWire(int number) { pipewire_->signal(number); }
  void restartPipeWire();
  std::string log() const;
  // A file in the session's own folder, and the end of a file's text.
  std::string file(const std::string& name) const;
  static std::string read(const std::string& path);

  // A native Wayland client of this shell (GTK told to use Wayland).
  std::unique_ptr<Child> startClient(const std::vector<std::string>& argv,
                                     const std::string& outputFile = "/dev/null") const;

 private:
  void startPipeWire();

  std::string folder_;
  std::string waylandDisplay_;
  int shellStarts_ = 0;
  std::vector<std::string> monitors_;
  std::unique_ptr<Child> systemBus_;
  std::unique_ptr<Child> pipewire_;
  std::unique_ptr<Child> sessionManager_;
  std::unique_ptr<Child> shell_;
};

// The window of a client's process, once the shell shows it with a size and
// has placed it (the same frame for 200 ms: mutter centres a new window only
// after its first map), and `placed` holds for it; none after `limit`.
std::optional<ShellWindow> placedWindow(
    ShellWindows& windows, pid_t pid,
    const std::function<bool(const ShellWindow&)>& placed = [](const ShellWindow&) { return true; },
    std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace norvale::computer::gnome::testing
