#include "computer/platform/testing/child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace norvale::computer::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStopLimit = 5s;

}  // namespace

std::vector<std::string> inheritedEnvironment(const std::vector<std::string>& without) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    bool dropped = false;
    for (const std::string& name2 : without) dropped = dropped || name == name2;
    if (!dropped) result.push_back(std::move(text));
  }
  return result;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& outputFile) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (output < 0) throw std::runtime_error("cannot open " + outputFile);
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(output);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // Ends with the test process, also when that one crashes (a change of
    // user clears this; the test stops the process by its pid).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(output);
}

Child::~Child() { stop(); }

bool Child::running() {
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void Child::signal(int number) {
  if (!reaped_) ::kill(pid_, number);
}

bool Child::stop() {
  if (reaped_ || pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);  // a stopped process acts on SIGTERM only once it runs
  bool ended =
      waitUntil([this] { return !running(); }, std::chrono::duration_cast<std::chrono::milliseconds>(kStopLimit));
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
  return ended;
}

std::optional<std::string> outputOf(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                    std::chrono::milliseconds limit) {
  char path[] = "/tmp/norvale-output-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  std::optional<std::string> out;
  {
    Child child(argv, environment, path);
    if (waitUntil([&] { return !child.running(); }, limit)) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      out = text.str();
    }
  }
  std::remove(path);
  return out;
}

}  // namespace norvale::computer::testing
