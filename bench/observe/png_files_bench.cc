// The PNG encoder on real pictures: each PNG file given is decoded, then
// encoded by the chosen setting (the screen matcher, libdeflate where it
// gives up) and by libdeflate level 2 with the SUB filter alone, each read
// back and compared. Prints a line per file and the totals (markdown).
//
//   png_files_bench FILE...
#include "computer/core/test_texts.h"
#include "computer/observe/capture.h"
#include "computer/observe/spng_encoding.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace norvale::computer;

namespace {

// The fastest of three encodings, in milliseconds, and the PNG.
std::pair<double, std::string> timed(const Image& image, PngSettings settings) {
  double best = 1e9;
  std::string png;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    png = encodePng(image, settings);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return {best, png};
}

}  // namespace

int main(int argc, char** argv) {
  loadTestTexts();
  const PngSettings general{2, 16, 0};
  double oursMs = 0, generalMs = 0;
  std::size_t oursBytes = 0, generalBytes = 0, files = 0, wrong = 0;
  std::printf("| file | pixels | chosen ms | chosen bytes | libdeflate 2 SUB ms | libdeflate 2 SUB bytes |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<Image> image = decodePngWithSpng(file);
    if (!image || !encodable(*image)) continue;
    const auto [ms, png] = timed(*image, kPngFast);
    const auto [otherMs, other] = timed(*image, general);
    const std::optional<Image> back = decodePngWithSpng(png);
    if (!back || back->rgba != image->rgba) ++wrong;
    ++files;
    oursMs += ms;
    generalMs += otherMs;
    oursBytes += png.size();
    generalBytes += other.size();
    std::printf("| %s | %lld x %lld | %.2f | %zu | %.2f | %zu |\n", argv[a], static_cast<long long>(image->width),
                static_cast<long long>(image->height), ms, png.size(), otherMs, other.size());
  }
  std::printf("| **%zu files** | | %.1f | %zu | %.1f | %zu |\n", files, oursMs, oursBytes, generalMs, generalBytes);
  if (wrong) std::printf("\n%zu files did not read back whole\n", wrong);
  return wrong ? 1 : 0;
}
