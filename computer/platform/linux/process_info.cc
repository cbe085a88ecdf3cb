#include "computer/platform/linux/process_info.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace norvale::computer::linux_desktop {
namespace {

// The fields of a stat file after the command name, which may itself hold
// spaces and parentheses: field 3 (state) is the first.
std::optional<std::string> statTailOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  return line.substr(close + 2);
}

std::optional<std::string> statTail(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  return statTailOf("/proc/" + std::to_string(pid) + "/stat");
}

std::optional<double> bootTime() {
  static const std::optional<double> cached = []() -> std::optional<double> {
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
      if (key == "btime") {
        double value = 0;
        if (in >> value) return value;
        return std::nullopt;
      }
      in.ignore(1 << 20, '\n');
    }
    return std::nullopt;
  }();
  return cached;
}

}  // namespace

bool processAlive(std::int32_t pid) {
  auto tail = statTail(pid);
  return tail && !tail->empty() && (*tail)[0] != 'Z' && (*tail)[0] != 'X';
}

std::optional<double> processStartTime(std::int32_t pid) {
  auto tail = statTail(pid);
  auto boot = bootTime();
  if (!tail || !boot) return std::nullopt;
  std::istringstream fields(*tail);
  std::string field;
  // starttime is field 22 of the whole line, the 20th after the name.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return *boot + static_cast<double>(std::stoull(field)) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ThreadActivity> mainThreadActivity(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  // The thread's own files: the process's stat would sum every thread.
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
  ThreadActivity activity;
  // The time first, then the state: a thread seen sleeping after the time
  // was read has used none since unless a later read shows more.
  std::ifstream times(task + "/schedstat");
  if (!(times >> activity.cpuNanoseconds)) return std::nullopt;
  auto tail = statTailOf(task + "/stat");
  if (!tail || tail->empty()) return std::nullopt;
  activity.sleeping = (*tail)[0] == 'S';
  return activity;
}

std::optional<std::int32_t> processSession(std::int32_t pid) {
  auto tail = statTail(pid);
  if (!tail || tail->empty() || (*tail)[0] == 'Z' || (*tail)[0] == 'X') return std::nullopt;
  std::istringstream fields(*tail);
  std::string field;
  // session is field 6 of the whole line, the 4th after the name.
  for (int i = 3; i <= 6; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return static_cast<std::int32_t>(std::stol(field));
  } catch (...) {
    return std::nullopt;
  }
}

bool sessionAlive(std::int32_t session, std::int32_t except) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::int32_t pid = 0;
    try {
      pid = static_cast<std::int32_t>(std::stol(name));
    } catch (...) {
      continue;
    }
    if (pid != except && processSession(pid) == session) return true;
  }
  return false;
}

std::optional<std::string> processName(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(in, name)) return std::nullopt;
  return name;
}

ProcessWatch::ProcessWatch(std::int32_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
  // Opened before the start time is read: the pidfd holds the process that
  // had the pid then, and the start time read while it runs is its own.
  if (pid > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  started_ = processStartTime(pid);
  if (pidfd_ >= 0 && ended()) started_.reset();
}

ProcessWatch::~ProcessWatch() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ProcessWatch::ended() const {
  if (pidfd_ < 0) return !processAlive(pid_) || processStartTime(pid_) != started_;
  pollfd exited{pidfd_, POLLIN, 0};
  // Readable once the process has exited; an error counts as ended too.
  return ::poll(&exited, 1, 0) != 0;
}

std::optional<double> ProcessWatch::startTime() const {
  if (pidfd_ >= 0 && !ended()) return started_;
  return processStartTime(pid_);
}

}  // namespace norvale::computer::linux_desktop
