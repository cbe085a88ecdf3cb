// What the host spends in its checks while it types, on a real GTK text
// view: the typing check (before each chunk of at most 20 units) and the
// keyboard foreground check (before each stroke, the display server's
// answers on where keys go included), timed on an idle window and inside a
// type_text of 1,000 characters, with the time sendText takes in all; and
// the pointer check before a click, with the display server's part of it.
// Prints a Markdown table.
#include "bench/support/bench_host.h"
#include "computer/act/keyboard_tools.h"
#include "computer/act/target_checks.h"
#include "computer/observe/ax_readers.h"
#include "computer/observe/observations.h"
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>

using namespace norvale::computer;
using namespace norvale::computer::x11;
using norvale::bench::BenchHost;
using norvale::bench::median;
using norvale::computer::x11::testing::ChildProcess;
using norvale::computer::x11::testing::TestDesktop;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

int fail(const std::string& why) {
  std::cerr << "typing_checks_bench: " << why << "\n";
  return 1;
}

std::string prose(std::size_t count) {
  const std::string words = "The quick brown fox jumps over the lazy dog while five boxing wizards jump quickly. ";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i + 1) % 60 ? words[i % words.size()] : '\n';
  return text;
}

}  // namespace

int measure(int runs) {
  TestDesktop& display = TestDesktop::get();
  {
    std::ofstream entry(display.dataHome() + "/applications/org.example.ActionProbe.desktop");
    entry << "[Desktop Entry]\nType=Application\nName=Action Probe\nExec=/usr/bin/python3 " << NORVALE_ACTION_PROBE
          << "\n";
  }
  auto desktop = X11Desktop::open();
  if (!desktop) return fail("no display");
  X11Connection& x = desktop->connection();
  ChildProcess editor({"/usr/bin/python3", NORVALE_ACTION_PROBE, "--editor"});
  std::optional<XWindow> window = norvale::bench::activeWindowOf(x, editor.pid());
  if (!window) return fail("the editor did not appear");
  editor.send("focus notes");
  bool ready = testing::waitUntil([&] {
    AXElement app = desktop->axApplication(editor.pid());
    AXElement focused = app ? axElement(*desktop, app, "AXFocusedUIElement") : nullptr;
    return focused && roleOf(*desktop, focused) == "AXTextArea";
  });
  if (!ready) return fail("the editor's text view has no accessible focus");

  BenchHost bench(*desktop);
  ComputerHost& host = bench.host();
  const Lease& lease = bench.lease();
  auto observations = registerObservationTools(host);

  std::vector<double> idleChunkChecks, idleStrokeChecks, chunkChecks, strokeChecks, totals, unchecked;
  std::vector<double> pointerChecks, pointerReceivers;
  std::string failure = bench.run([&]() -> Task<void> {
    for (int run = 0; run < runs; ++run) {
      norvale::json::Object arguments{{"app_bundle_id", "org.example.ActionProbe"},
                                      {"window_id", static_cast<std::int64_t>(*window)}};
      const ToolArguments snapshotArguments(arguments);
      ToolCall snapshotCall{host, snapshotArguments, lease};
      norvale::json::Object shot = co_await snapshotTool(snapshotCall, *observations);
      norvale::json::Object checked{{"snapshot_id", shot.at("snapshot_id")}};
      const ToolArguments checkedArguments(checked);
      ToolCall call{host, checkedArguments, lease};
      Snapshot snapshot = co_await checkedSnapshot(call, *observations);
      for (int i = 0; i < 50; ++i) {
        auto start = Clock::now();
        typingCheck(call, snapshot);
        idleChunkChecks.push_back(since(start));
      }
      for (int i = 0; i < 1000; ++i) {
        auto start = Clock::now();
        keyboardForegroundCheck(*desktop, snapshot);
        idleStrokeChecks.push_back(since(start));
      }
      // Before each click: the whole pointer check, and of it the display
      // server's answer on where the event would land.
      const Point centre{snapshot.frame.x + snapshot.frame.width / 2, snapshot.frame.y + snapshot.frame.height / 2};
      for (int i = 0; i < 50; ++i) {
        auto at = Clock::now();
        pointerCheck(call, snapshot, centre);
        pointerChecks.push_back(since(at));
        at = Clock::now();
        pointerReceiver(*desktop, snapshot, centre);
        pointerReceivers.push_back(since(at));
      }
      auto start = Clock::now();
      co_await sendText(
          *desktop, prose(1000),
          [&] {
            auto at = Clock::now();
            typingCheck(call, snapshot);
            chunkChecks.push_back(since(at));
          },
          [&] {
            auto at = Clock::now();
            keyboardForegroundCheck(*desktop, snapshot);
            strokeChecks.push_back(since(at));
          });
      totals.push_back(since(start));
      // Let the view take everything in before the next run.
      co_await desktop->pause(2);
      // The same text with no checks at all: the pauses, the posting and
      // the view's own pace.
      start = Clock::now();
      co_await sendText(
          *desktop, prose(1000), [] {}, [] {});
      unchecked.push_back(since(start));
      co_await desktop->pause(2);
    }
  });
  if (!failure.empty()) return fail(failure);

  const double sending = median(totals);
  std::printf("type_text of 1,000 ASCII characters (lines of 60) into a GTK text view, %d runs.\n\n", runs);
  std::printf("| measure | value |\n|---|---|\n");
  std::printf("| typing check per chunk, idle window (median) | %.2f ms |\n", median(idleChunkChecks));
  std::printf("| typing check per chunk, while typing (mean) | %.2f ms |\n", mean(chunkChecks));
  std::printf("| keyboard foreground check per stroke, idle (median) | %.3f ms |\n", median(idleStrokeChecks));
  std::printf("| keyboard foreground check per stroke, while typing (mean) | %.3f ms |\n", mean(strokeChecks));
  std::printf("| pointer check before a click, idle (median) | %.3f ms |\n", median(pointerChecks));
  std::printf("| of it, where the display server sends the event (median) | %.3f ms |\n", median(pointerReceivers));
  std::printf("| chunks, strokes per run | %zu, %zu |\n", chunkChecks.size() / static_cast<std::size_t>(runs),
              strokeChecks.size() / static_cast<std::size_t>(runs));
  std::printf("| sendText in all (median) | %.0f ms, %.0f characters/s sent |\n", sending, 1000 / sending * 1000);
  std::printf("| sendText with no checks (median) | %.0f ms, %.0f characters/s sent |\n", median(unchecked),
              1000 / median(unchecked) * 1000);
  return 0;
}

int main(int argc, char** argv) {
  int status = measure(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);
  TestDesktop::stop();
  return status;
}
