// "menu_snapshot" on a real GTK application whose menu bar holds over 300
// items, against what a user would script for the same listing: a Python
// AT-SPI walk of the menu bar (role, name, enabled state, actions of every
// node). Both in one run, on one private X display; prints a Markdown table.
#include "computer/act/menu_tools.h"
#include "computer/act/menu_tree.h"
#include "computer/core/computer_host.h"
#include "computer/core/fake_origin_client.h"
#include "computer/core/host_error.h"
#include "computer/core/test_files.h"
#include "computer/core/test_texts.h"
#include "computer/observe/observations.h"
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"
#include "computer/vocabulary/asio_loop.h"
#include "computer/vocabulary/virtual_clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>

using namespace norvale::computer;
using namespace norvale::computer::x11;
using norvale::computer::x11::testing::ChildProcess;
using norvale::computer::x11::testing::TestDesktop;

namespace {

constexpr int kExtraItems = 300;

double milliseconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int fail(const std::string& why) {
  std::cerr << "menu_snapshot_bench: " << why << "\n";
  return 1;
}

}  // namespace

int measure(int runs) {
  const std::string peerScript = std::string(NORVALE_BENCH_MENUS_DIR) + "/peer_menus.py";
  loadTestTexts();
  TestDesktop::get();
  auto desktop = X11Desktop::open();
  if (!desktop) return fail("no display");
  X11Connection& x = desktop->connection();

  ChildProcess app(TestDesktop::get().probeCommand({"--menus", std::to_string(kExtraItems), "--title", "Menus"}));
  bool ready = testing::waitUntil([&] {
    auto active = x.activeWindow();
    if (!active || x.processID(*active) != app.pid()) return false;
    AXElement a = desktop->axApplication(app.pid());
    return a && desktop->axAttribute(a, "AXMenuBar").ok();
  });
  if (!ready) return fail("the benchmark window or its menu bar did not appear");

  // The host with its observation and menu tools, as the program runs them.
  TempFolder folder;
  AsioLoop loop;
  VirtualClock clock;
  FakeOriginClient origin{clock};
  HostOptions options;
  options.mcp = true;
  options.preferences = folder.write("prefs.json", kPreferences);
  options.leasePath = folder.write("lease.json", leaseJson());
  options.projectRoot = "/tmp";
  ComputerHost host(std::move(options), HostEnvironment{.writeLine = [](std::string_view) {},
                                                        .exit = [](int) {},
                                                        .loop = &loop,
                                                        .platform = desktop.get(),
                                                        .origin = &origin});
  Lease lease = host.activeLease();
  auto observations = registerObservationTools(host);
  auto menus = registerMenuTools(host, *observations);
  norvale::json::Object arguments{{"app_bundle_id", "org.example.ProbeApp"}};
  std::size_t nodes = 0;
  std::size_t items = 0;
  bool truncated = false;
  std::string failure;
  auto snapshot = [&] {
    bool done = false;
    auto runner = [&]() -> Task<void> {
      ToolCall call{host, arguments, lease};
      try {
        norvale::json::Object result = co_await menuSnapshotTool(call, *menus);
        const auto& elements = result.at("elements").as_array();
        nodes = elements.size();
        items = static_cast<std::size_t>(std::count_if(elements.begin(), elements.end(), [](const auto& e) {
          return e.at("role") == "AXMenuItem" || e.at("role") == "AXMenuBarItem";
        }));
        truncated = result.at("truncated").as_bool();
      } catch (const HostError& e) {
        failure = e.code;
      } catch (const std::exception& e) {
        failure = e.what();
      }
      done = true;
    };
    loop.spawn(runner());  // `runner` lives until the tool is done
    while (!done) loop.runOneFor(std::chrono::seconds(1));
  };
  AXElement bar = *desktop->axAttribute(desktop->axApplication(app.pid()), "AXMenuBar").as<AXElement>();

  const std::string peer = "/usr/bin/python3 " + peerScript + " " + std::to_string(app.pid());
  std::size_t peerNodes = 0;
  std::vector<double> peerCommand, peerWalk, ours, oursTree;
  snapshot();  // warm: the first contact fills libatspi's cache
  if (!failure.empty()) return fail("menu_snapshot failed: " + failure);
  for (int i = 0; i < runs; ++i) {
    std::optional<std::string> out;
    peerCommand.push_back(milliseconds([&] { out = testing::runCommand({"sh", "-c", peer}); }));
    if (!out) return fail("the peer failed");
    auto answer = norvale::json::parseObject(*out);
    if (!answer) return fail("the peer answered " + *out);
    peerNodes = static_cast<std::size_t>(answer->at("nodes").to_number<double>());
    peerWalk.push_back(answer->at("walk_ms").to_number<double>());
    ours.push_back(milliseconds(snapshot));
    oursTree.push_back(milliseconds([&] { menuTree(*desktop, bar, app.pid()); }));
  }
  if (!failure.empty()) return fail("menu_snapshot failed: " + failure);

  std::printf("Menu bar of %zu nodes (%zu menu items) in the peer's walk, %zu nodes listed%s; medians of %d runs.\n\n",
              peerNodes, items, nodes, truncated ? " (truncated)" : "", runs);
  std::printf("| measure | median |\n|---|---|\n");
  std::printf("| peer: Python AT-SPI walk (role, name, enabled, actions), the walk alone | %.1f ms |\n",
              median(peerWalk));
  std::printf("| peer: the same as a command (interpreter and import included) | %.1f ms |\n", median(peerCommand));
  std::printf("| menu_snapshot tool (activation check, menu bar, tree, observation) | %.1f ms |\n", median(ours));
  std::printf("| of which the menu tree | %.1f ms |\n", median(oursTree));
  std::printf("| speed-up against the walk alone | %.1f x (target >= 5 x, budget 3000 ms) |\n",
              median(peerWalk) / median(ours));
  std::printf("| speed-up against the command | %.1f x |\n", median(peerCommand) / median(ours));
  return 0;
}

int main(int argc, char** argv) {
  int status = measure(argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
  // After every connection to the display is closed.
  TestDesktop::stop();
  return status;
}
