// What the X11 benchmarks share: the host as the program runs it (full
// admission against a fake origin, its preferences and lease in a temporary
// folder) over the benchmark's desktop, a way to run a tool call on it to
// its end, and the timing helpers.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/core/fake_origin_client.h"
#include "computer/core/test_files.h"
#include "computer/platform/x11/x11_connection.h"
#include "computer/vocabulary/asio_loop.h"
#include "computer/vocabulary/virtual_clock.h"

#include <sys/types.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvale::bench {

class BenchHost {
 public:
  // Loads the host's texts; `platform` outlives the host.
  explicit BenchHost(computer::Platform& platform);

  computer::ComputerHost& host() { return host_; }
  const computer::Lease& lease() const { return lease_; }

  // Runs `work` on the host's loop to its end. Returns what it threw (a
  // host error's code and message, another exception's text), empty when
  // it succeeded. `work` lives until then.
  std::string run(const std::function<computer::Task<void>()>& work);
  // Runs `tool` on `arguments` (valid ones, as the pipeline hands them on)
  // as run does; what it answered in `result`.
  using Tool = std::function<computer::Task<json::Object>(computer::ToolCall&)>;
  std::string call(const Tool& tool, const json::Object& arguments, json::Object& result);

 private:
  computer::TempFolder folder_;
  computer::AsioLoop loop_;
  computer::VirtualClock clock_;
  computer::FakeOriginClient origin_{clock_};
  computer::ComputerHost host_;
  computer::Lease lease_;
};

// How long `work` took, in milliseconds.
double milliseconds(const std::function<void()>& work);
// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);
// The client window of `pid` once the window manager made it the active
// window, or none after the test desktop's wait.
std::optional<computer::x11::XWindow> activeWindowOf(computer::x11::X11Connection& x, pid_t pid);

}  // namespace norvale::bench
