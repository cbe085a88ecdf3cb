#include "computer/platform/kde/desktop_file_install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace norvale::computer::kde {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uintmax_t kMaxFileBytes = 1 << 20;
constexpr auto kCacheRebuildLimit = 30s;

std::optional<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxFileBytes || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? std::optional<std::string>(text.str()) : std::nullopt;
}

// Runs kbuildsycoca5 and waits for it, bounded; false with `error` when it
// cannot run, fails or takes too long (then it is killed).
bool rebuildServiceCache(std::string& error) {
  char program[] = "kbuildsycoca5";
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  int failed = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    error = "kbuildsycoca5 cannot be started (KDE's service cache tool is not installed)";
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + kCacheRebuildLimit;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) {
      error = "kbuildsycoca5 was lost";
      return false;
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      error = "kbuildsycoca5 did not finish in time";
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "kbuildsycoca5 failed";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> withExecutable(const std::string& text, const std::string& executable) {
  std::istringstream in(text);
  std::string out, line;
  bool inEntry = false, replaced = false;
  while (std::getline(in, line)) {
    std::string trimmed = line.substr(0, line.find_last_not_of(" \t\r") + 1);
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    if (trimmed.starts_with("[")) inEntry = trimmed == "[Desktop Entry]";
    std::string key = trimmed.substr(0, trimmed.find('='));
    key.erase(key.find_last_not_of(" \t") + 1);
    if (inEntry && key == "Exec" && trimmed.find('=') != std::string::npos) {
      if (replaced) continue;  // a second Exec line would be ambiguous
      line = "Exec=" + executable;
      replaced = true;
    }
    out += line + "\n";
  }
  return replaced ? std::optional<std::string>(out) : std::nullopt;
}

std::optional<std::string> shippedDesktopFile(const std::string& hostExecutable) {
  fs::path beside = fs::path(hostExecutable).parent_path().parent_path() / "share" / "applications" / kDesktopFileName;
  for (const fs::path& candidate : {beside, fs::path("/usr/share/applications") / kDesktopFileName}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return std::nullopt;
}

std::optional<std::string> userApplicationsFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return (fs::path(data) / "applications").string();
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return (fs::path(home) / ".local" / "share" / "applications").string();
}

bool installDesktopFile(const std::string& applicationsFolder, std::string& error) {
  std::error_code ec;
  fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec) {
    error = "the host's own executable cannot be named";
    return false;
  }
  auto source = shippedDesktopFile(self.string());
  auto text = source ? readFile(*source) : std::nullopt;
  if (!text) {
    error = std::string("no desktop file ") + kDesktopFileName + " is installed beside " + self.string();
    return false;
  }
  auto installed = withExecutable(*text, self.string());
  if (!installed) {
    error = *source + " has no Exec line";
    return false;
  }
  fs::create_directories(applicationsFolder, ec);
  fs::path target = fs::path(applicationsFolder) / kDesktopFileName;
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << *installed;
    if (ec || !out) {
      error = "the desktop file cannot be written to " + target.string();
      return false;
    }
  }
  return rebuildServiceCache(error);
}

}  // namespace norvale::computer::kde
