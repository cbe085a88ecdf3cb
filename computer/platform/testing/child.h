// Test support shared by the live tests of every backend: a child process
// stopped by its own process id, and a bounded wait for a condition.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer::testing {

// Polls `condition` every 10 ms until it holds or `limit` has passed.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The process's environment without the variables named.
std::vector<std::string> inheritedEnvironment(const std::vector<std::string>& without = {});

// A child process with the given environment (complete, not added to ours),
// its output appended to `outputFile`. The destructor ends it (SIGTERM,
// SIGCONT, after 5 s SIGKILL) and reaps it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
        const std::string& outputFile = "/dev/null");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int number);
  // Ends and reaps the process; true when it ended before SIGKILL was needed.
  bool stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Runs `argv` with `environment` to its end and returns what it wrote;
// none when it did not end within `limit` (it is then stopped).
std::optional<std::string> outputOf(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                    std::chrono::milliseconds limit);

}  // namespace norvale::computer::testing
