// The one fixture of the host's in-process tests: a ComputerHost on a loop of
// its own, on whatever desktop the test brings, with a scripted origin on a
// virtual clock and real state files in a temporary folder. It feeds lines
// to the host, runs coroutines to their end and reads the replies.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/core/fake_origin_client.h"
#include "computer/core/host_error.h"
#include "computer/core/input_reader.h"
#include "computer/core/test_files.h"
#include "computer/core/test_texts.h"
#include "computer/vocabulary/asio_loop.h"
#include "computer/vocabulary/virtual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer {

// "waiting", "ok", "CODE message" of a HostError, or "other what()".
std::string describeOutcome(bool done, const std::exception_ptr& error);

// "ok", or "CODE message" of the HostError that `call` throws.
std::string failureOf(const std::function<void()>& call);

// The outcome of a coroutine started with HostFixture::start.
template <typename T>
struct Outcome {
  bool done = false;
  std::exception_ptr error;
  std::optional<T> value;

  T get() const {
    if (!done) throw std::logic_error("the coroutine is still waiting");
    if (error) std::rethrow_exception(error);
    return *value;
  }
  // "CODE message" of the HostError it failed with, or "ok"/"waiting".
  std::string failure() const { return describeOutcome(done, error); }
};

template <>
struct Outcome<void> {
  bool done = false;
  std::exception_ptr error;
  std::string failure() const { return describeOutcome(done, error); }
};

// Holds the desktop of a derived fixture; listed as a base before
// HostFixture, it is built before the host fixture refers to it:
//   class T : protected WithDesktop<SimDesktop>, public HostFixture { ... };
template <typename Desktop>
struct WithDesktop {
  Desktop desktop;
};

class HostFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadTestTexts(); }

  // The origin answers on `clock`; both must outlive the fixture.
  HostFixture(Platform& platform, VirtualClock& clock) : origin(clock), platform_(platform) {}

  // Builds the host: in MCP mode with fresh preferences and lease files (and
  // reads the lease every tool call here runs under), or in status mode.
  void startHost(HostMode mode = HostMode::Mcp);

  // One input line; then the loop runs until it has nothing ready.
  void send(const std::string& line);
  // Runs everything that is ready now.
  void poll() { loop.poll(); }
  // Moves `clock` in small steps so every pause resumes in order. The step is
  // a power of two, so the clock adds up exactly.
  void advance(VirtualClock& clock, double seconds, double step = 1.0 / 128);
  // Writes a lease with another generation.
  void changeLease();

  // Starts a coroutine built from a ToolCall over `arguments` under `lease`
  // and runs the loop until it waits or ends. Everything it uses lives in
  // its own frame, so it may outlive the caller's wait.
  template <typename F>
  auto start(F body, json::Object arguments = {}) {
    using T = typename decltype(body(std::declval<ToolCall&>()))::value_type;
    auto outcome = std::make_shared<Outcome<T>>();
    auto call = std::make_shared<Call>(*host, std::move(arguments), lease);
    loop.spawn(runBody<T>(std::move(body), call, outcome));
    poll();
    return outcome;
  }

  // Runs the loop on the real clock until `outcome` is done or `limit` has
  // passed; whether it is done.
  template <typename T>
  bool runUntilDone(const std::shared_ptr<Outcome<T>>& outcome,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!outcome->done && std::chrono::steady_clock::now() < end) loop.runOneFor(std::chrono::milliseconds(50));
    return outcome->done;
  }

  // A "tools/call" line; `meta` adds valid turn metadata.
  static std::string call(const std::string& id, const std::string& tool, const std::string& arguments,
                          bool meta = true);
  // The error object text of a failed tool call reply, and its parts.
  static std::string toolError(const std::string& line);
  static std::string codeOf(const std::string& line);
  static std::string messageOf(const std::string& line);

  // The "--project-root" of the host startHost builds; none: started without.
  std::optional<std::string> projectRoot = "/tmp";
  TempFolder folder;
  AsioLoop loop;
  FakeOriginClient origin;
  std::optional<ComputerHost> host;
  Lease lease;
  std::vector<std::string> lines;
  // What the host wrote to standard error, one line per failure.
  std::vector<std::string> reasons;
  std::optional<int> exitCode;

 private:
  // What a started coroutine's ToolCall refers to, kept alive by its frame.
  struct Call {
    Call(ComputerHost& host, json::Object arguments, const Lease& lease)
        : arguments(std::move(arguments)), lease(lease), call{host, this->valid, this->lease} {}
    json::Object arguments;
    ToolArguments valid{arguments};
    Lease lease;
    ToolCall call;
  };

  // Coroutine parameters live in the frame; lambda captures would not.
  template <typename T, typename F>
  static Task<void> runBody(F body, std::shared_ptr<Call> call, std::shared_ptr<Outcome<T>> outcome) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await body(call->call);
      } else {
        outcome->value.emplace(co_await body(call->call));
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->done = true;
  }

  Platform& platform_;
};

}  // namespace norvale::computer
