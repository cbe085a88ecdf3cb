#include "bench/support/bench_host.h"

#include "computer/core/arguments.h"
#include "computer/core/host_error.h"
#include "computer/core/test_texts.h"
#include "computer/platform/x11/test_desktop.h"

#include <algorithm>
#include <chrono>

namespace norvale::bench {

namespace {

computer::HostOptions optionsIn(const computer::TempFolder& folder) {
  computer::loadTestTexts();
  computer::HostOptions options;
  options.mcp = true;
  options.preferences = folder.write("prefs.json", computer::kPreferences);
  options.leasePath = folder.write("lease.json", computer::leaseJson());
  options.projectRoot = "/tmp";
  return options;
}

}  // namespace

BenchHost::BenchHost(computer::Platform& platform)
    : host_(optionsIn(folder_), computer::HostEnvironment{.writeLine = [](std::string_view) {},
                                                          .exit = [](int) {},
                                                          .loop = &loop_,
                                                          .platform = &platform,
                                                          .origin = &origin_}),
      lease_(host_.activeLease()) {}

std::string BenchHost::call(const Tool& tool, const json::Object& arguments, json::Object& result) {
  return run([&]() -> computer::Task<void> {
    const computer::ToolArguments valid(arguments);
    computer::ToolCall call{host_, valid, lease_};
    result = co_await tool(call);
  });
}

std::string BenchHost::run(const std::function<computer::Task<void>()>& work) {
  std::string failure;
  bool done = false;
  auto runner = [&]() -> computer::Task<void> {
    try {
      co_await work();
    } catch (const computer::HostError& e) {
      failure = e.code + " " + e.message;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    done = true;
  };
  loop_.spawn(runner());  // `runner` lives until the work is done
  while (!done) loop_.runOneFor(std::chrono::seconds(1));
  return failure;
}

double milliseconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::optional<computer::x11::XWindow> activeWindowOf(computer::x11::X11Connection& x, pid_t pid) {
  std::optional<computer::x11::XWindow> window;
  computer::x11::testing::waitUntil([&] {
    auto active = x.activeWindow();
    if (active && x.processID(*active) == pid) window = active;
    return window.has_value();
  });
  return window;
}

}  // namespace norvale::bench
