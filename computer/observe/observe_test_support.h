// The fixture of the observation tests: a host in MCP mode on a loop of its
// own, with the simulated desktop, a scripted origin and real lease files,
// and a helper that runs one observation coroutine to its end.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/core/fake_origin_client.h"
#include "computer/core/host_error.h"
#include "computer/core/test_files.h"
#include "computer/core/test_texts.h"
#include "computer/platform/sim/sim_desktop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>

namespace norvale::computer {

// The outcome of a coroutine started with ObserveTest::start.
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
  // "CODE key" of the HostError it failed with, or "ok"/"waiting".
  std::string failure() const {
    if (!done) return "waiting";
    if (!error) return "ok";
    try {
      std::rethrow_exception(error);
    } catch (const HostError& e) {
      return e.code + " " + e.message;
    } catch (const std::exception& e) {
      return std::string("other ") + e.what();
    }
  }
};

template <>
struct Outcome<void> {
  bool done = false;
  std::exception_ptr error;
  std::string failure() const {
    if (!done) return "waiting";
    if (!error) return "ok";
    try {
      std::rethrow_exception(error);
    } catch (const HostError& e) {
      return e.code + " " + e.message;
    } catch (const std::exception& e) {
      return std::string("other ") + e.what();
    }
  }
};

class ObserveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadTestTexts(); }

  ObserveTest() {
    HostOptions options;
    options.mcp = true;
    options.preferences = folder.write("prefs.json", kPreferences);
    options.leasePath = folder.write("lease.json", leaseJson());
    options.projectRoot = "/tmp";
    HostEnvironment environment{
        .writeLine = [this](std::string_view line) { lines.emplace_back(line); },
        .exit = [](int) {},
        .spawn = [this](Task<void> task) { boost::asio::co_spawn(loop, std::move(task), boost::asio::detached); },
        .platform = &desktop,
        .origin = &origin,
    };
    host.emplace(std::move(options), environment);
    lease = host->activeLease();
  }

  // Starts a coroutine built from a ToolCall over `arguments` and runs the
  // loop until it waits or ends.
  template <typename F>
  auto start(F body, json::Object arguments = {}) {
    using T = typename decltype(body(std::declval<ToolCall&>()))::value_type;
    auto outcome = std::make_shared<Outcome<T>>();
    auto args = std::make_shared<json::Object>(std::move(arguments));
    auto call = std::make_shared<ToolCall>(ToolCall{*host, *args, lease});
    // Coroutine parameters live in the frame; lambda captures would not.
    auto runner = [](F body, std::shared_ptr<ToolCall> call, std::shared_ptr<json::Object> args,
                     std::shared_ptr<Outcome<T>> outcome) -> Task<void> {
      try {
        if constexpr (std::is_void_v<T>) {
          co_await body(*call);
        } else {
          outcome->value.emplace(co_await body(*call));
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
      outcome->done = true;
    };
    boost::asio::co_spawn(loop, runner(body, call, args, outcome), boost::asio::detached);
    poll();
    return outcome;
  }

  void poll() {
    loop.restart();
    loop.poll();
  }
  // Moves virtual time in small steps so every pause resumes in order. The
  // step is a power of two, so the clock adds up exactly.
  void advance(double seconds, double step = 1.0 / 128) {
    for (double moved = 0; moved + 1e-9 < seconds; moved += step) {
      desktop.clock.advance(step);
      poll();
    }
  }
  void changeLease() { folder.write("lease.json", leaseJson("11111111-2222-3333-4444-555555555555")); }

  TempFolder folder;
  boost::asio::io_context loop;
  SimDesktop desktop;
  FakeOriginClient origin{desktop.clock};
  std::optional<ComputerHost> host;
  Lease lease;
  std::vector<std::string> lines;
};

// A small desktop: application 501 ("Editor", "com.example.editor") with one
// 1000 x 800 window at (100, 50), id 11, holding a toolbar button, a text
// field and a password field. The application is frontmost and its window
// focused.
struct EditorScene {
  static constexpr std::int32_t kPid = 501;
  static constexpr std::uint32_t kWindow = 11;
  static constexpr Rect kFrame{100, 50, 1000, 800};

  explicit EditorScene(SimDesktop& desktop) : desktop(desktop) {
    desktop.addApp(kPid, "Editor", "com.example.editor");
    window = desktop.addElement(kPid, 0, "AXWindow", kFrame, "Notes").id;
    button = desktop.addElement(kPid, window, "AXButton", Rect{110, 60, 40, 20}, "Save").id;
    SimElement& f = desktop.addElement(kPid, window, "AXTextField", Rect{120, 100, 300, 24});
    f.attributes["AXValue"] = std::string("hello");
    f.attributes["AXEnabled"] = AXNumber{1, true};
    f.attributes["AXSelectedTextRange"] = AXRange{5, 0};
    f.settable = {"AXValue", "AXSelectedTextRange"};
    field = f.id;
    SimElement& p = desktop.addElement(kPid, window, "AXTextField", Rect{120, 140, 300, 24});
    p.attributes["AXSubrole"] = std::string("AXSecureTextField");
    p.attributes["AXValue"] = std::string("secret");
    password = p.id;
    desktop.addWindow(kWindow, kPid, "Notes", kFrame);
    desktop.setFrontmost(kPid);
    desktop.focus(field);
  }

  SimDesktop& desktop;
  int window = 0, button = 0, field = 0, password = 0;
};

}  // namespace norvale::computer
