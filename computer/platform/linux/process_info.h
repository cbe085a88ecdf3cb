// What /proc tells about a process: whether it still runs, when it started,
// its command name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale::computer::linux_desktop {

// True while the process exists and is not a zombie.
bool processAlive(std::int32_t pid);
// Start time in seconds since the Unix epoch (boot time plus the start tick),
// or none when the process is gone. Stable for the life of the process, so
// a relaunch under the same pid shows a different value.
std::optional<double> processStartTime(std::int32_t pid);
// The kernel's short command name (/proc/<pid>/comm).
std::optional<std::string> processName(std::int32_t pid);
// What a process's main thread (the one its pid names, where a toolkit runs
// its event loop) is doing: whether it sleeps in a wait it left to the
// kernel (a loop's poll among them, never a disk read), and the CPU time it
// has used. None when /proc cannot tell.
struct ThreadActivity {
  bool sleeping = false;
  std::uint64_t cpuNanoseconds = 0;
};
std::optional<ThreadActivity> mainThreadActivity(std::int32_t pid);
// The session the process belongs to (a launched application and every
// process it starts share one, whoever their parents become), or none when
// the process is gone.
std::optional<std::int32_t> processSession(std::int32_t pid);
// Whether a living process other than `except` belongs to the session.
bool sessionAlive(std::int32_t session, std::int32_t except = 0);

// One process, told apart from a later one that takes its pid over. The
// checks before every keystroke ask it several times: a pidfd answers
// without /proc, whose stat of a busy many-threaded process the kernel
// builds under the process's own locks. Without pidfds (before Linux 5.3)
// the start time is read again at every question.
class ProcessWatch {
 public:
  explicit ProcessWatch(std::int32_t pid);
  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  std::int32_t pid() const { return pid_; }
  // Exited (a zombie included), or its pid now names another process.
  bool ended() const;
  // When the process that holds the pid now started, as processStartTime:
  // the watched one's while it runs.
  std::optional<double> startTime() const;

 private:
  std::int32_t pid_;
  int pidfd_ = -1;
  std::optional<double> started_;
};

}  // namespace norvale::computer::linux_desktop
