#include "audio/scripted_platform.h"

#include "shared/standard_error.h"

#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace norvale::audio {

namespace {

std::string contents(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw FakeScriptError{"the script cannot be read"};
  std::stringstream script;
  script << file.rdbuf();
  return script.str();
}

}  // namespace

ScriptedPlatform::ScriptedPlatform(HelperLoop& loop, const std::string& scriptPath, const char* timeDescriptor)
    : FakePlatform(contents(scriptPath),
                   [](std::string_view line) { writeStandardErrorLine(std::string("fake: ").append(line)); }) {
  VirtualClock& clock = virtualClock();
  if (!timeDescriptor) {
    clock.runFreely();
    loop.setIdleHook([&clock] { return clock.fireNext(); });
    return;
  }
  timeFd_ = std::atoi(timeDescriptor);
  auto acks = std::make_shared<int>(0);
  int fd = timeFd_;
  loop.setIdleHook([&clock, acks, fd] {
    if (clock.fireNext()) return true;
    for (; *acks > 0; --*acks) writeAll(fd, "ok\n");
    return false;
  });
  timeReader_ = std::thread([&loop, &clock, acks, fd] {
    std::string pending;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
      pending.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        double seconds = std::atof(pending.substr(0, end).c_str());
        loop.post([&clock, acks, seconds] {
          clock.allow(seconds);
          ++*acks;
        });
      }
    }
  });
}

ScriptedPlatform::~ScriptedPlatform() {
  if (timeReader_.joinable()) {
    // Ends the blocked read; the test's end of the socket stays open.
    ::shutdown(timeFd_, SHUT_RD);
    timeReader_.join();
  }
}

}  // namespace norvale::audio
