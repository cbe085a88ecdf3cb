// "menu_snapshot" on a real GTK application whose menu bar holds over 300
// items, against what a user would script for the same listing: a Python
// AT-SPI walk of the menu bar (role, name, enabled state, actions of every
// node). Both in one run, on one private X display; prints a Markdown table.
#include "bench/support/bench_host.h"
#include "computer/act/menu_tools.h"
#include "computer/act/menu_tree.h"
#include "computer/observe/observations.h"
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

using namespace norvale::computer;
using namespace norvale::computer::x11;
using norvale::bench::BenchHost;
using norvale::bench::median;
using norvale::bench::milliseconds;
using norvale::computer::x11::testing::ChildProcess;
using norvale::computer::x11::testing::TestDesktop;

namespace {

constexpr int kExtraItems = 300;

int fail(const std::string& why) {
  std::cerr << "menu_snapshot_bench: " << why << "\n";
  return 1;
}

}  // namespace

int measure(int runs) {
  const std::string peerScript = std::string(NORVALE_BENCH_MENUS_DIR) + "/peer_menus.py";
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
  BenchHost bench(*desktop);
  auto observations = registerObservationTools(bench.host());
  auto menus = registerMenuTools(bench.host(), *observations);
  norvale::json::Object arguments{{"app_bundle_id", "org.example.ProbeApp"}};
  std::size_t nodes = 0;
  std::size_t items = 0;
  bool truncated = false;
  std::string failure;
  auto snapshot = [&] {
    norvale::json::Object result;
    failure = bench.call([&](ToolCall& call) { return menuSnapshotTool(call, *menus); }, arguments, result);
    if (!failure.empty()) return;
    const auto& elements = result.at("elements").as_array();
    nodes = elements.size();
    items = static_cast<std::size_t>(std::count_if(elements.begin(), elements.end(), [](const auto& e) {
      return e.at("role") == "AXMenuItem" || e.at("role") == "AXMenuBarItem";
    }));
    truncated = result.at("truncated").as_bool();
  };
  AXElement bar = *desktop->axAttribute(desktop->axApplication(app.pid()), "AXMenuBar").as<AXElement>();

  const std::string peer = "/usr/bin/python3 " + peerScript + " " + std::to_string(app.pid());
  std::size_t peerNodes = 0;
  std::vector<double> peerCommand, peerWalk, ours, oursTree;
  snapshot();  // warm: the first contact fills libatspi's cache
  if (!failure.empty()) return fail("menu_snapshot failed: " + failure);
  for (int i = 0; i < runs && failure.empty(); ++i) {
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
