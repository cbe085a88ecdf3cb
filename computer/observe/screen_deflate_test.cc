#include "computer/observe/screen_deflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace norvale::computer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Unfiltered PNG rows of a `width` x `height` picture, `pixel(x, y)` giving
// each pixel's bytes (`channels` of them).
template <class Pixel>
Bytes rows(std::size_t width, std::size_t height, std::size_t channels, Pixel pixel) {
  Bytes out;
  out.reserve((width * channels + 1) * height);
  for (std::size_t y = 0; y < height; ++y) {
    out.push_back(0);
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < channels; ++c) out.push_back(pixel(x, y, c));
  }
  return out;
}

// What libdeflate reads back from the stream, strictly (the Adler-32 too);
// empty when it refuses it.
Bytes inflate(const std::string& stream, std::size_t size) {
  Bytes out(size + 1);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &got);
  libdeflate_free_decompressor(d);
  if (result != LIBDEFLATE_SUCCESS) return {};
  out.resize(got);
  return out;
}

// A window-like picture: a light background, a darker bar, and "glyphs"
// (small patterns, eight kinds, antialiased edges) along lines of text.
std::uint8_t windowLike(std::size_t x, std::size_t y, std::size_t c) {
  if (y < 30) return static_cast<std::uint8_t>(0x30 + c * 8);
  const std::size_t line = (y - 30) % 20, column = x % 9;
  if (line >= 14 || column >= 7 || (x / 9) % 11 == 10) return 0xF0;
  const std::size_t glyph = (x / 9 * 7 + (y - 30) / 20 * 3) % 8;
  const unsigned shade = static_cast<unsigned>((glyph * 37 + line * 11 + column * 29) % 9);
  return static_cast<std::uint8_t>(shade < 3 ? 0x20 + shade * 40 + c : 0xF0);
}

struct Case {
  const char* name;
  Bytes data;
  std::size_t pixelBytes;
  std::size_t rowBytes;
};

TEST(ScreenDeflateTest, PicturesOfWindowsComeBackWhole) {
  // Markers that only the shape table can find, repeated exactly a window
  // (32 KiB) back, the farthest distance deflate allows, and others one byte
  // farther, which must not be matched.
  Bytes far(2 * 32768 + 1000, 0);
  for (std::size_t i = 0; i < 32768; i += 997) {
    for (std::size_t k = 0; k < 6; ++k) {
      far[i + k] = far[i + 32768 + k] = static_cast<std::uint8_t>(i / 997 + k + 1);
      far[i + 500 + k] = far[i + 500 + 32769 + k] = static_cast<std::uint8_t>(128 + i / 997 + k);
    }
  }

  const Case cases[] = {
      {"one byte", Bytes{0}, 3, 1},
      {"one flat colour, runs longer than a match", rows(1000, 800, 3, [](auto, auto, auto c) { return 0x40 + c; }), 3,
       3001},
      {"text in a window", rows(1000, 800, 3, windowLike), 3, 3001},
      {"with alpha", rows(300, 200, 4, [](auto x, auto y, auto c) { return c == 3 ? 0x80 : windowLike(x, y, c); }), 4,
       1201},
      {"rows longer than the window", rows(11000, 6, 3, windowLike), 3, 33001},
      {"matches 32 KiB back and farther", far, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = screenDeflate(c.data.data(), c.data.size(), c.pixelBytes, c.rowBytes);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(inflate(stream, c.data.size()), c.data);
    if (c.data.size() > 100000) {
      EXPECT_LT(stream.size(), c.data.size() / 20);
    }
  }
}

TEST(ScreenDeflateTest, GivesUpOnPicturesItCannotMatch) {
  std::mt19937 random(7);
  const Bytes noise = rows(400, 300, 3, [&](auto, auto, auto) { return static_cast<std::uint8_t>(random()); });
  const Bytes photo = rows(400, 300, 3, [&](auto x, auto y, auto c) {
    return static_cast<std::uint8_t>((x + y * (c + 1)) / 3 + random() % 7);
  });
  for (const Bytes* data : {&noise, &photo}) EXPECT_EQ(screenDeflate(data->data(), data->size(), 3, 1201), "");
}

// Random mixtures of what pictures hold (runs, copies of earlier bytes near
// and far, stray literals) at random widths: every stream made reads back.
TEST(ScreenDeflateTest, MixturesOfRunsCopiesAndLiteralsComeBackWhole) {
  std::mt19937 random(11);
  int made = 0;
  for (int round = 0; round < 200; ++round) {
    const std::size_t size = 1 + random() % 200000, pixelBytes = 3 + random() % 2, rowBytes = 1 + random() % 40000;
    Bytes data;
    data.reserve(size);
    while (data.size() < size) {
      const unsigned kind = random() % 8, length = 1 + random() % (kind == 0 ? 40 : 600);
      for (unsigned i = 0; i < length && data.size() < size; ++i) {
        if (kind == 0 || data.size() < 40000)
          data.push_back(static_cast<std::uint8_t>(kind == 0 ? random() : (round + i / 50) % 5));
        else
          data.push_back(data[data.size() - 1 - (kind * 4099) % 32768]);
      }
    }
    const std::string stream = screenDeflate(data.data(), data.size(), pixelBytes, rowBytes);
    if (stream.empty()) continue;
    ++made;
    ASSERT_EQ(inflate(stream, data.size()), data) << "round " << round;
  }
  EXPECT_GT(made, 150);
}

}  // namespace
}  // namespace norvale::computer
