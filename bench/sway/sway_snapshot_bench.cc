// On a headless sway: the "snapshot" tool, as the host runs it, on a
// 48-group GTK 3 window, and the part of it the sway window system does (a
// checked copy of the window's frame, as PNG), against what a user would
// script (`grim -g` of the window's rectangle, and the Python AT-SPI dump of
// bench/x11/peer_tree.py), taken in turns; and the typing rate (the
// keys handled by sway, and the text arrived as AT-SPI reads it in the
// X11 benchmark's field, the action probe's GtkTextView). One run, one sway;
// prints a Markdown table.
#include "bench/support/bench_host.h"
#include "computer/observe/capture.h"
#include "computer/observe/observations.h"
#include "computer/platform/linux/linux_desktop.h"
#include "computer/platform/sway/sway_ipc.h"
#include "computer/platform/sway/sway_test_session.h"
#include "computer/platform/sway/sway_tree.h"
#include "computer/platform/sway/sway_window_system.h"
#include "computer/platform/x11/image_scale.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

using namespace norvale::computer;
using namespace norvale::computer::sway;
using namespace std::chrono_literals;
using norvale::bench::BenchHost;
using norvale::bench::median;
using norvale::bench::milliseconds;
using norvale::computer::sway::testing::Child;
using norvale::computer::sway::testing::SwayTestSession;
using norvale::computer::sway::testing::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

int fail(const std::string& why) {
  std::cerr << "sway_snapshot_bench: " << why << "\n";
  return 1;
}

// Runs a command with our environment plus `extra` to its end (at most 30 s)
// and returns what it wrote, or nothing when it failed.
std::optional<std::string> run(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> environment(extra);
  for (std::string& entry : norvale::computer::testing::inheritedEnvironment()) environment.push_back(std::move(entry));
  return norvale::computer::testing::outputOf(argv, environment, 30s);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string peerTree = std::string(NORVALE_BENCH_DIR) + "/x11/peer_tree.py";
  const std::string probe = std::string(NORVALE_PROBES) + "/probe_app.py";
  SwayTestSession sway;
  SwayIpc ipc(sway.ipcSocket());
  SwayWindowSystem system(sway.ipcSocket(), sway.waylandSocket(), nullptr);

  auto app = sway.startClient({"/usr/bin/python3", probe, "--grid", "48", "--title", "Bench"});
  std::optional<WindowId> window;
  std::optional<Rect> last;
  bool settled = waitUntil(
      [&] {
        system.forgetFacts();
        window.reset();
        for (WindowId id : system.windowsFrontToBack()) {
          if (system.processID(id) == app->pid() && system.viewable(id) == true) window = id;
        }
        std::optional<Rect> now = window ? system.frame(*window) : std::nullopt;
        bool same = now && last && *now == *last;
        last = now;
        return same;
      },
      30s);
  if (!settled) return fail("the benchmark window did not settle");
  // Its accessible tree, once the bridge has it.
  if (!waitUntil(
          [&] {
            return run({"/usr/bin/python3", peerTree, std::to_string(app->pid())}).value_or("").size() > 100;
          },
          30s)) {
    return fail("the benchmark window's accessible tree never appeared");
  }
  const Rect frame = *last;
  const auto width = static_cast<std::int64_t>(frame.width), height = static_cast<std::int64_t>(frame.height);
  char geometry[96];
  std::snprintf(geometry, sizeof geometry, "%.0f,%.0f %.0fx%.0f", frame.x, frame.y, frame.width, frame.height);
  const std::vector<std::string> display = {"WAYLAND_DISPLAY=" + sway.waylandSocket()};

  // The whole tool, on a desktop of its own over the same sway.
  auto desktopSystem = std::make_unique<SwayWindowSystem>(sway.ipcSocket(), sway.waylandSocket(), x11::resample);
  linux_desktop::LinuxDesktop desktop(std::move(desktopSystem));
  std::string bundle;
  for (const RunningApp& a : desktop.runningApplications())
    if (a->processIdentifier() == app->pid()) bundle = a->bundleIdentifier().value_or("");
  if (bundle.empty()) return fail("the benchmark application has no identifier");
  BenchHost bench(desktop);
  auto observations = registerObservationTools(bench.host());
  norvale::json::Object arguments{{"app_bundle_id", bundle}, {"window_id", static_cast<std::int64_t>(*window)}};
  std::size_t elements = 0;
  std::string failure;
  auto snapshot = [&] {
    norvale::json::Object result;
    failure = bench.call([&](ToolCall& call) { return snapshotTool(call, *observations); }, arguments, result);
    if (failure.empty()) elements = result.at("elements").as_array().size();
  };
  snapshot();  // warm: the first contact fills libatspi's cache
  if (!failure.empty()) return fail("snapshot failed: " + failure);

  std::vector<double> peerImage, peerTreeTimes, tool, ours, oursRead;
  std::size_t peerNodes = 0, pngBytes = 0;
  for (int i = 0; i < runs && failure.empty(); ++i) {
    tool.push_back(milliseconds(snapshot));
    peerImage.push_back(milliseconds([&] { run({"grim", "-g", geometry, "-"}, display); }));
    peerTreeTimes.push_back(milliseconds([&] {
      auto out = run({"/usr/bin/python3", peerTree, std::to_string(app->pid())});
      peerNodes = out ? static_cast<std::size_t>(std::count(out->begin(), out->end(), '{')) : 0;
    }));
    std::optional<Image> pixels;
    oursRead.push_back(
        milliseconds([&] { pixels = system.windowPixels(*window, width, height, ChildWindows::Include); }));
    ours.push_back(milliseconds([&] {
      system.forgetFacts();
      auto copy = system.windowPixels(*window, width, height, ChildWindows::Include);
      if (copy) pngBytes = encodePng(*copy).size();
    }));
    if (!pixels) return fail("the window could not be copied");
  }
  if (!failure.empty()) return fail("snapshot failed: " + failure);

  // Typing: 1,650 characters into the action probe's text view, as AT-SPI
  // reads it.
  auto textApp = sway.startClient({"/usr/bin/python3", NORVALE_ACTION_PROBE, "--editor", "--title", "Typing"});
  std::string typed;
  while (typed.size() < 1650) typed += "The quick brown fox jumps over the lazy dog 0123456789. ";
  typed.resize(1650);
  std::u16string typed16(typed.begin(), typed.end());
  const std::string readText =
      "import gi,sys\ngi.require_version('Atspi','2.0')\nfrom gi.repository import Atspi\n"
      "d=Atspi.get_desktop(0)\n"
      "a=[d.get_child_at_index(i) for i in range(d.get_child_count()) if d.get_child_at_index(i).get_process_id()==" +
      std::to_string(textApp->pid()) +
      "][0]\n"
      "def walk(n):\n  if n.get_role_name()=='text' and 'Text' in n.get_interfaces():\n"
      "    t=Atspi.Text.get_text(n,0,-1)\n    if t.endswith('lazy dog 0123456789. '[:5]) or len(t)>1000: "
      "print(len(t)); sys.exit()\n"
      "  for i in range(n.get_child_count()): walk(n.get_child_at_index(i))\n"
      "walk(a)\nprint(0)\n";
  if (!waitUntil([&] { return system.activeWindow() && system.processID(*system.activeWindow()) == textApp->pid(); },
                 30s)) {
    return fail("the typing window did not take the focus");
  }
  // The empty text view has the keyboard once it shows.
  if (!waitUntil(
          [&] {
            return run({"/usr/bin/python3", peerTree, std::to_string(textApp->pid())}).value_or("").size() > 100;
          },
          30s)) {
    return fail("the typing window's accessible tree never appeared");
  }
  system.key(0xff57 /* End */, true, 0);
  system.key(0xff57, false, 0);
  double handled = 0, arrived = 0;
  auto start = Clock::now();
  system.typeCharacters(typed16);
  handled = std::chrono::duration<double>(Clock::now() - start).count();
  std::size_t length = 0;
  bool whole = waitUntil(
      [&] {
        auto out = run({"/usr/bin/python3", "-c", readText});
        length = out ? static_cast<std::size_t>(std::atol(out->c_str())) : 0;
        return length >= 1650;
      },
      30s);
  arrived = std::chrono::duration<double>(Clock::now() - start).count();

  const double peer = median(peerImage) + median(peerTreeTimes);
  std::printf(
      "Window %.0f x %.0f on sway 1.7 (headless, pixman), %zu nodes in the peer dump, %zu elements listed, PNG %zu "
      "bytes; medians of %d runs.\n\n",
      frame.width, frame.height, peerNodes, elements, pngBytes, runs);
  std::printf("| measure | median |\n|---|---|\n");
  std::printf("| peer: grim -g (PNG) | %.1f ms |\n", median(peerImage));
  std::printf("| peer: Python AT-SPI dump (role, name, extents) | %.1f ms |\n", median(peerTreeTimes));
  std::printf("| peer pipeline | %.1f ms |\n", peer);
  std::printf("| snapshot tool (resolve, focus, capture, PNG, elements, checks) | %.1f ms |\n", median(tool));
  std::printf("| speed-up | %.1f x (target >= 5 x) |\n", peer / median(tool));
  std::printf("| ours: checked copy of the frame (tree, copy, tree again) | %.1f ms |\n", median(oursRead));
  std::printf("| ours: checked copy and PNG | %.1f ms |\n", median(ours));
  std::printf("| pixels alone: grim over ours | %.1f x |\n", median(peerImage) / median(ours));
  std::printf("| typing 1,650 characters: handled by sway | %.0f per second |\n", 1650 / handled);
  std::printf("| typing: all in the field (AT-SPI polls included) | %s, %.0f per second |\n",
              whole ? "all arrived" : "NOT ALL ARRIVED", 1650 / arrived);
  return whole && peer / median(tool) >= 5 ? 0 : 1;
}
