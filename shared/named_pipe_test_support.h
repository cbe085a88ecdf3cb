// For tests of code that must never wait on a named pipe it is given: the
// pipe, and a check that a call returns while nobody writes to it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace norvale {

class NamedPipe {
 public:
  explicit NamedPipe(std::string path) : path_(std::move(path)) { ::mkfifo(path_.c_str(), 0600); }
  ~NamedPipe() { ::unlink(path_.c_str()); }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs `call` on a thread of its own and tells whether it returned by
// itself. When it has not within `limit` (it waits for a writer), the pipe
// is opened for writing and closed again, which lets it go on, so the test
// fails instead of hanging.
inline bool returnsWithoutAWriter(const NamedPipe& pipe, const std::function<void()>& call,
                                  std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread runner([&] {
    call();
    returned.set_value();
  });
  bool byItself = done.wait_for(limit) == std::future_status::ready;
  if (!byItself) {
    int writer = ::open(pipe.path().c_str(), O_WRONLY);
    if (writer >= 0) ::close(writer);
  }
  runner.join();
  return byItself;
}

}  // namespace norvale
