// Times one "snapshot" of a 1000 x 800-point window on a 2x display with 160
// listed elements on the simulated desktop, phase by phase, and the PNG
// encoder at several settings on the 1598 x 1278 cut-out.
//
//   observe_bench [runs]
#include "computer/core/computer_host.h"
#include "computer/core/test_files.h"
#include "computer/core/test_texts.h"
#include "computer/observe/capture.h"
#include "computer/observe/element_snapshot.h"
#include "computer/observe/observations.h"
#include "computer/observe/spng_encoding.h"
#include "computer/platform/sim/sim_desktop.h"
#include "computer/vocabulary/asio_loop.h"
#include "shared/digest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace norvale;
using namespace norvale::computer;

namespace {

constexpr std::int32_t kPid = 501;
constexpr Rect kFrame{100, 50, 1000, 800};

// 1 window + 20 groups of 7 fields and labels + 19 more buttons = 160 nodes.
void buildScene(SimDesktop& desktop) {
  desktop.autoAdvance = true;
  desktop.addApp(kPid, "Editor", "com.example.editor");
  int window = desktop.addElement(kPid, 0, "AXWindow", kFrame, "Bench").id;
  int made = 1;
  for (int g = 0; g < 20; ++g) {
    int group = desktop.addElement(kPid, window, "AXGroup", Rect{110, 60 + g * 38.0, 980, 36}).id;
    ++made;
    for (int i = 0; i < 7; ++i, ++made) {
      bool field = i % 2 == 0;
      SimElement& e = desktop.addElement(kPid, group, field ? "AXTextField" : "AXStaticText",
                                         Rect{120 + i * 130.0, 62 + g * 38.0, 120, 30});
      e.attributes["AXValue"] = std::string("value ") + std::to_string(g * 10 + i) + std::string(40, 'x');
      e.attributes["AXEnabled"] = AXNumber{1, true};
      if (field) e.settable = {"AXValue", "AXSelectedTextRange"};
    }
  }
  while (made < 160) desktop.addElement(kPid, window, "AXButton", Rect{110.0 + made, 840, 20, 8}, "b"), ++made;
  desktop.addWindow(11, kPid, "Bench", kFrame);
  desktop.setFrontmost(kPid);
  desktop.focus(window);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// CPU time of this thread: the machine is shared, and a busy neighbour must
// not count as our cost.
double cpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename F>
double timeMs(F&& f) {
  double start = cpuMs();
  f();
  return cpuMs() - start;
}

// A cut-out with text-like detail: the simulated tiles with rows of
// one-pixel strokes, as lines of text would give.
Image busy(const Image& tiles) {
  Image image = tiles;
  std::mt19937 random(7);
  for (std::int64_t y = 0; y < image.height; ++y) {
    if ((y / 12) % 3 == 0) continue;  // gaps between lines of text
    for (std::int64_t x = 0; x < image.width; ++x)
      if (random() % 5 == 0) {
        std::uint8_t* p = &image.rgba[static_cast<std::size_t>(y * image.width + x) * 4];
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(random() % 96);
      }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  loadTestTexts();
  SimDesktop desktop;
  buildScene(desktop);
  TempFolder folder;
  HostOptions options;
  options.mcp = true;
  options.preferences = folder.write("prefs.json", kPreferences);
  options.leasePath = folder.write("lease.json", leaseJson());
  AsioLoop loop;
  HostEnvironment environment{
      .writeLine = [](std::string_view) {},
      .exit = [](int) {},
      .loop = &loop,
      .platform = &desktop,
      .origin = nullptr,
  };
  ComputerHost host(options, environment);
  Lease lease = host.activeLease();
  Observations observations;
  json::Object arguments{{"app_bundle_id", "com.example.editor"}, {"window_id", 11}};

  // The whole tool, as the pipeline calls it.
  std::vector<double> whole;
  std::size_t elementCount = 0, pngBytes = 0;
  for (int i = 0; i < runs; ++i) {
    const ToolArguments valid(arguments);
    ToolCall call{host, valid, lease};
    json::Object result;
    // The coroutine refers to the lambda, which lives until the loop is idle.
    auto tool = [&]() -> Task<void> { result = co_await snapshotTool(call, observations); };
    whole.push_back(timeMs([&] {
      loop.spawn(tool());
      loop.runUntilIdle();
    }));
    elementCount = result.at("elements").as_array().size();
    pngBytes = result.at("png_base64").as_string().size() / 4 * 3;
  }

  // The phases on their own.
  CaptureWindow window{11, "Bench", kFrame, true, kPid};
  std::vector<double> plan, capture, crop, png, base64, walkAndDigest, digest;
  Image cut;
  std::string encoded;
  AXSnapshot listing;
  for (int i = 0; i < runs; ++i) {
    std::optional<SurfaceCapturePlan> p;
    plan.push_back(timeMs([&] {
      ContentFilter filter = desktop.contentFilter(window);
      p.emplace(window.frame, filter.contentRect, kFrame, filter.pointPixelScale);
    }));
    Image image;
    auto take = [&]() -> Task<void> {
      image = co_await desktop.captureWindow(window, {p->pixelWidth, p->pixelHeight});
    };
    capture.push_back(timeMs([&] {
      loop.spawn(take());
      loop.runUntilIdle();
    }));
    crop.push_back(timeMs([&] { cut = p->extract(image); }));
    png.push_back(timeMs([&] { encoded = encodePng(cut); }));
    base64.push_back(timeMs([&] { base64Encode(encoded); }));
    walkAndDigest.push_back(
        timeMs([&] { listing = axSnapshot(desktop, desktop.handle(2), cut.width, cut.height, p->imageFrame); }));
    digest.push_back(timeMs([&] { sha256Hex(*json::write(listing.nodes)); }));
  }

  std::printf(
      "snapshot of a 1000 x 800-point window, 2x display, %zu elements; cut-out %lld x %lld pixels; "
      "median of %d runs, thread CPU time\n\n",
      elementCount, static_cast<long long>(cut.width), static_cast<long long>(cut.height), runs);
  std::printf("| phase | ms |\n|---|---|\n");
  std::printf("| whole \"snapshot\" tool (includes the simulated capture) | %.2f |\n", median(whole));
  std::printf("| planning (content filter and plan) | %.3f |\n", median(plan));
  std::printf("| capture (simulated desktop drawing; not host work) | %.2f |\n", median(capture));
  std::printf("| crop (extract) | %.2f |\n", median(crop));
  std::printf("| PNG encoding (chosen: the screen matcher) | %.2f |\n", median(png));
  std::printf("| Base64 | %.2f |\n", median(base64));
  std::printf("| element walk (axSnapshot minus digest) | %.2f |\n", median(walkAndDigest) - median(digest));
  std::printf("| digest (JSON and SHA-256 of the list) | %.3f |\n", median(digest));
  std::printf("| host work without the capture | %.2f |\n", median(whole) - median(capture));
  std::printf("\nPNG size of the snapshot: %zu bytes\n\n", pngBytes);

  enum class Encoder { Libdeflate, Spng };
  struct Setting {
    const char* name;
    PngSettings settings;
    Encoder encoder = Encoder::Libdeflate;
  };
  const Setting settings[] = {
      {"libdeflate level 1, SUB filter", {1, 16, 0}},
      {"the screen matcher; libdeflate level 2, SUB filter where it gives up (chosen)", kPngFast},
      {"libdeflate level 2, SUB filter", {2, 16, 0}},
      {"libdeflate level 2, no filter", {2, 8, 0}},
      {"libdeflate level 3, SUB filter", {3, 16, 0}},
      {"libdeflate level 6, SUB filter", {6, 16, 0}},
      {"libspng zlib level 1, SUB filter", {1, 16, 0}, Encoder::Spng},
      {"libspng zlib level 6, adaptive filters (defaults)", kPngDefault, Encoder::Spng},
  };
  auto encode = [](const Image& image, const Setting& s) {
    return s.encoder == Encoder::Spng ? encodePngWithSpng(image, s.settings) : encodePng(image, s.settings);
  };
  Image busyCut = busy(cut);
  std::printf("| encoder setting | flat tiles ms | flat tiles bytes | text-like ms | text-like bytes |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Setting& s : settings) {
    std::vector<double> flat, text;
    std::size_t flatBytes = 0, textBytes = 0;
    for (int i = 0; i < runs; ++i) {
      flat.push_back(timeMs([&] { flatBytes = encode(cut, s).size(); }));
      text.push_back(timeMs([&] { textBytes = encode(busyCut, s).size(); }));
    }
    std::printf("| %s | %.2f | %zu | %.2f | %zu |\n", s.name, median(flat), flatBytes, median(text), textBytes);
  }
  return 0;
}
