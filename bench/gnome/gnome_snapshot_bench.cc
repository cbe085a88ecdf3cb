// On a headless GNOME Shell: the "snapshot" tool, as the host runs it, on a
// GTK 3 window of 48 groups (native Wayland), against what a user would
// script for the same result: a screen cast of the window from mutter read
// by gst-launch-1.0 into a PNG (peer_cast.py), and the Python AT-SPI dump of
// bench/x11/peer_tree.py. One run, one shell; prints a Markdown table.
#include "bench/support/bench_host.h"
#include "computer/observe/capture.h"
#include "computer/observe/element_snapshot.h"
#include "computer/observe/observations.h"
#include "computer/platform/gnome/gnome_test_session.h"
#include "computer/platform/gnome/gnome_window_system.h"
#include "computer/platform/gnome/shell_windows.h"
#include "computer/platform/linux/linux_desktop.h"
#include "computer/platform/x11/image_scale.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

using namespace norvale::computer;
using namespace norvale::computer::gnome;
using namespace std::chrono_literals;
using norvale::bench::BenchHost;
using norvale::bench::median;
using norvale::bench::milliseconds;
using norvale::computer::gnome::testing::GnomeTestSession;
using norvale::computer::gnome::testing::placedWindow;
using norvale::computer::testing::Child;
using norvale::computer::testing::inheritedEnvironment;
using norvale::computer::testing::waitUntil;

namespace {

int fail(const std::string& why) {
  std::cerr << "gnome_snapshot_bench: " << why << "\n";
  return 1;
}

// Runs a command to its end (at most 30 s) and returns what it wrote, or
// nothing when it did not end.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  return norvale::computer::testing::outputOf(argv, inheritedEnvironment(), 30s);
}

std::uintmax_t fileSize(const std::string& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

int measure(int runs) {
  const std::string peerTree = std::string(NORVALE_BENCH_DIR) + "/x11/peer_tree.py";
  const std::string peerCast = std::string(NORVALE_BENCH_DIR) + "/gnome/peer_cast.py";
  const std::string probe = std::string(NORVALE_PROBES) + "/probe_app.py";
  GnomeTestSession session(std::filesystem::canonical("/proc/self/exe").string());
  auto shell = ShellWindows::connect();
  if (!shell) return fail("no session bus");

  auto app = session.startClient({"/usr/bin/python3", probe, "--grid", "48", "--title", "Bench"});
  auto window = placedWindow(
      *shell, app->pid(), [](const ShellWindow&) { return true; }, 30s);
  if (!window) return fail("the benchmark window did not settle: " + session.log());
  if (!waitUntil(
          [&] {
            return run({"/usr/bin/python3", peerTree, std::to_string(app->pid())}).value_or("").size() > 100;
          },
          30s)) {
    return fail("the benchmark window's accessible tree never appeared");
  }

  auto system = std::make_unique<GnomeWindowSystem>(x11::resample);
  GnomeWindowSystem& windows = *system;
  linux_desktop::LinuxDesktop desktop(std::move(system));
  std::optional<WindowId> id;
  for (WindowId candidate : windows.windowsFrontToBack())
    if (windows.processID(candidate) == app->pid()) id = candidate;
  if (!id) return fail("the window system does not list the benchmark window");
  std::string bundle;
  for (const RunningApp& a : desktop.runningApplications())
    if (a->processIdentifier() == app->pid()) bundle = a->bundleIdentifier().value_or("");
  if (bundle.empty()) return fail("the benchmark application has no identifier");
  // Mutter may place the window anew once it is active (a window taller
  // than the work area is maximised): measured where it then stays.
  windows.requestActivation(*id);
  window = placedWindow(
      *shell, app->pid(), [](const ShellWindow&) { return true; }, 30s);
  if (!window) return fail("the benchmark window did not settle once active");

  BenchHost bench(desktop);
  auto observations = registerObservationTools(bench.host());
  norvale::json::Object arguments{{"app_bundle_id", bundle}, {"window_id", static_cast<std::int64_t>(*id)}};
  std::size_t elements = 0;
  std::string failure;
  auto snapshot = [&] {
    norvale::json::Object result;
    failure = bench.call([&](ToolCall& call) { return snapshotTool(call, *observations); }, arguments, result);
    if (failure.empty()) elements = result.at("elements").as_array().size();
  };
  snapshot();  // warm: the first contact fills libatspi's cache
  if (!failure.empty()) return fail("snapshot failed: " + failure);

  const auto width = static_cast<std::int64_t>(window->frame.width);
  const auto height = static_cast<std::int64_t>(window->frame.height);
  const std::string png = session.file("peer.png");
  AXElement surface;
  {
    AXElement a = desktop.axApplication(app->pid());
    AXRead read = desktop.axAttribute(a, "AXWindows");
    auto list = read.as<AXElementList>();
    if (!list || list->empty()) return fail("the benchmark application has no accessible window");
    surface = list->front();
  }
  std::vector<double> peerImage, peerTreeTimes, ours, oursImage, oursRead, oursTree;
  std::size_t peerNodes = 0;
  std::uintmax_t peerBytes = 0;
  for (int i = 0; i < runs && failure.empty(); ++i) {
    std::remove(png.c_str());
    peerImage.push_back(milliseconds([&] { run({"/usr/bin/python3", peerCast, std::to_string(window->id), png}); }));
    peerBytes = fileSize(png);
    if (peerBytes == 0) return fail("the peer's screen cast wrote no picture");
    peerTreeTimes.push_back(milliseconds([&] {
      auto out = run({"/usr/bin/python3", peerTree, std::to_string(app->pid())});
      peerNodes = out ? static_cast<std::size_t>(std::count(out->begin(), out->end(), '{')) : 0;
    }));
    ours.push_back(milliseconds(snapshot));
    oursImage.push_back(milliseconds([&] {
      auto pixels = windows.windowPixels(*id, width, height, ChildWindows::Include);
      if (!pixels)
        failure = "the window's pixels were refused";
      else
        encodePng(*pixels);
    }));
    oursRead.push_back(milliseconds([&] { windows.windowPixels(*id, width, height, ChildWindows::Include); }));
    oursTree.push_back(milliseconds([&] { axSnapshot(desktop, surface, width, height, window->frame); }));
  }
  if (!failure.empty()) return fail("snapshot failed: " + failure);

  const double peer = median(peerImage) + median(peerTreeTimes);
  std::printf(
      "Window %lld x %lld on GNOME Shell (headless), %zu nodes in the peer dump, %zu elements listed, "
      "peer PNG %ju bytes; medians of %d runs.\n\n",
      static_cast<long long>(width), static_cast<long long>(height), peerNodes, elements, peerBytes, runs);
  std::printf("| measure | median |\n|---|---|\n");
  std::printf("| peer: RecordWindow + gst-launch-1.0 pipewiresrc (PNG) | %.1f ms |\n", median(peerImage));
  std::printf("| peer: Python AT-SPI dump (role, name, extents) | %.1f ms |\n", median(peerTreeTimes));
  std::printf("| peer pipeline | %.1f ms |\n", peer);
  std::printf("| snapshot tool (resolve, focus, capture, PNG, elements, checks) | %.1f ms |\n", median(ours));
  std::printf("| of which capture and PNG | %.1f ms |\n", median(oursImage));
  std::printf("| of which reading the pixels (screen cast) | %.1f ms |\n", median(oursRead));
  std::printf("| of which element list | %.1f ms |\n", median(oursTree));
  std::printf("| speed-up | %.1f x (target >= 3 x) |\n", peer / median(ours));
  return peer / median(ours) >= 3 ? 0 : 1;
}

int main(int argc, char** argv) {
  try {
    return measure(argc > 1 ? std::max(1, std::atoi(argv[1])) : 9);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
