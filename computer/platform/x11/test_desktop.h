// Test support: a private X display with a window manager, started once per
// test process and stopped by process id, and child processes (the GTK
// probe application, zenity, xwd) with their own pids.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvale::computer::x11::testing {

// Polls `condition` every 10 ms until it holds or `seconds` have passed.
bool waitUntil(const std::function<bool()>& condition, double seconds = 30);

// Waits until `sample` gives the same value over 150 ms (a toolkit repaints
// a newly focused window a frame or two after the focus moved).
bool waitUntilSettled(const std::function<std::string()>& sample, double seconds = 30);

// A child process; the destructor ends it (SIGTERM, then SIGKILL) and
// reaps it.
class ChildProcess {
 public:
  // Starts argv with the extra environment entries ("NAME=value"); its
  // standard input is a pipe that send() writes to.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line);
  bool running();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool reaped_ = false;
};

// Runs a command to its end and returns its standard output, or none when
// it fails.
std::optional<std::string> runCommand(const std::vector<std::string>& argv);

// Xvfb (1280 x 1024, 24 bits) and openbox, with DISPLAY set for this
// process and its children, and XDG_DATA_HOME pointing at a temporary
// folder whose applications/ holds the probe application's entry.
class TestDesktop {
 public:
  static TestDesktop& get();  // started on first use
  static void stop();         // at the end of the test program

  const std::string& display() const { return display_; }
  const std::string& dataHome() const { return dataHome_; }

  // The probe application (testdata/probe_app.py) with extra arguments.
  std::vector<std::string> probeCommand(const std::vector<std::string>& arguments = {}) const;
  // The Qt 5 probe application (testdata/qt_probe.py) with extra arguments.
  std::vector<std::string> qtProbeCommand(const std::vector<std::string>& arguments = {}) const;

 private:
  TestDesktop();
  ~TestDesktop();

  std::string display_;
  std::string dataHome_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> windowManager_;
};

// A Qt 5 application with its accessibility bridge on, once it has joined
// the accessibility bus. Qt 5's bridge sometimes loses its bus connection
// while it starts (README.md, known limit): a start that has not joined
// within 10 s is ended and the application started again, up to
// `maxStarts` times. `starts` tells how many starts it took; null when
// none joined.
struct QtStart {
  std::unique_ptr<ChildProcess> process;
  int starts = 0;
};
QtStart startAccessibleQt(const std::vector<std::string>& argv, int maxStarts = 8);

}  // namespace norvale::computer::x11::testing
