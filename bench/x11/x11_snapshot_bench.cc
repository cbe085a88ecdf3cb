// The "snapshot" tool on a real 1000 x 800 GTK window with about 150
// accessible elements, against what a user would script for the same
// result: `xwd -id` piped into `convert` for the PNG, and a Python AT-SPI
// dump of the tree (role, name, extents per node). Both in one run, on one
// private X display; prints a Markdown table.
#include "bench/support/bench_host.h"
#include "computer/observe/capture.h"
#include "computer/observe/element_snapshot.h"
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

int fail(const std::string& why) {
  std::cerr << "x11_snapshot_bench: " << why << "\n";
  return 1;
}

}  // namespace

int measure(int runs) {
  const std::string peerTree = std::string(NORVALE_BENCH_X11_DIR) + "/peer_tree.py";
  TestDesktop::get();
  auto desktop = X11Desktop::open();
  if (!desktop) return fail("no display");
  X11Connection& x = desktop->connection();

  ChildProcess app(TestDesktop::get().probeCommand({"--grid", "48", "--title", "Bench"}));
  std::optional<XWindow> window = norvale::bench::activeWindowOf(x, app.pid());
  if (!window) return fail("the benchmark window did not appear");
  bool ready = testing::waitUntil([&] {
    AXElement a = desktop->axApplication(app.pid());
    auto focused = a ? desktop->axAttribute(a, "AXFocusedUIElement") : AXRead{};
    return focused.as<AXElement>() && desktop->axAttribute(*focused.as<AXElement>(), "AXRole").as<std::string>() &&
           *desktop->axAttribute(*focused.as<AXElement>(), "AXRole").as<std::string>() == "AXTextField";
  });
  if (!ready) return fail("the benchmark window has no accessible focus");
  Rect frame = *x.frame(*window);

  // The host with its observation tools, as the program runs them.
  BenchHost bench(*desktop);
  auto observations = registerObservationTools(bench.host());
  norvale::json::Object arguments{{"app_bundle_id", "org.example.ProbeApp"},
                                  {"window_id", static_cast<std::int64_t>(*window)}};
  std::size_t elements = 0;
  bool truncated = false;
  std::string failure;
  auto snapshot = [&] {
    norvale::json::Object result;
    failure = bench.call([&](ToolCall& call) { return snapshotTool(call, *observations); }, arguments, result);
    if (!failure.empty()) return;
    elements = result.at("elements").as_array().size();
    truncated = result.at("elements_truncated").as_bool();
  };

  // Parts of the snapshot on their own: the capture with its PNG, and the
  // element list.
  AXElement surface;
  {
    AXElement a = desktop->axApplication(app.pid());
    surface = desktop->axAttribute(a, "AXWindows").as<AXElementList>()->front();
  }
  const auto width = static_cast<std::int64_t>(frame.width), height = static_cast<std::int64_t>(frame.height);

  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", *window);
  const std::string xwd = std::string("xwd -silent -id ") + id + " | /usr/bin/convert xwd:- png:- > /dev/null";
  const std::string tree = "/usr/bin/python3 " + peerTree + " " + std::to_string(app.pid());
  std::size_t peerNodes = 0;

  std::vector<double> peerImage, peerTreeTimes, ours, oursImage, oursRead, oursTree;
  snapshot();  // warm: the first contact fills libatspi's cache
  if (!failure.empty()) return fail("snapshot failed: " + failure);
  for (int i = 0; i < runs && failure.empty(); ++i) {
    peerImage.push_back(milliseconds([&] { testing::runCommand({"sh", "-c", xwd}); }));
    peerTreeTimes.push_back(milliseconds([&] {
      auto out = testing::runCommand({"sh", "-c", tree});
      peerNodes = out ? static_cast<std::size_t>(std::count(out->begin(), out->end(), '{')) : 0;
    }));
    ours.push_back(milliseconds(snapshot));
    oursImage.push_back(milliseconds([&] {
      auto pixels = desktop->capturePixels(*window, width, height);
      encodePng(Image{pixels->width, pixels->height, std::move(pixels->rgba)});
    }));
    oursRead.push_back(milliseconds([&] { desktop->capturePixels(*window, width, height); }));
    oursTree.push_back(milliseconds([&] { axSnapshot(*desktop, surface, width, height, frame); }));
  }
  if (!failure.empty()) return fail("snapshot failed: " + failure);

  const double peer = median(peerImage) + median(peerTreeTimes);
  std::printf("Window %.0f x %.0f, %zu nodes in the peer dump, %zu elements listed%s; medians of %d runs.\n\n",
              frame.width, frame.height, peerNodes, elements, truncated ? " (truncated at 160)" : "", runs);
  std::printf("| measure | median |\n|---|---|\n");
  std::printf("| peer: xwd -id \\| convert (PNG) | %.1f ms |\n", median(peerImage));
  std::printf("| peer: Python AT-SPI dump (role, name, extents) | %.1f ms |\n", median(peerTreeTimes));
  std::printf("| peer pipeline | %.1f ms |\n", peer);
  std::printf("| snapshot tool (resolve, focus, capture, PNG, elements, checks) | %.1f ms |\n", median(ours));
  std::printf("| of which capture and PNG | %.1f ms |\n", median(oursImage));
  std::printf("| of which reading the pixels (XGetImage) | %.1f ms |\n", median(oursRead));
  std::printf("| of which element list | %.1f ms |\n", median(oursTree));
  std::printf("| speed-up | %.1f x (target >= 5 x, < 65 ms) |\n", peer / median(ours));
  return 0;
}

int main(int argc, char** argv) {
  int status = measure(argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
  // After every connection to the display is closed.
  TestDesktop::stop();
  return status;
}
