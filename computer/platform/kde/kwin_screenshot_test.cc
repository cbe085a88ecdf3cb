#include "computer/platform/kde/kwin_screenshot.h"

#include <gtest/gtest.h>

namespace norvale::computer::kde {
namespace {

struct Case {
  std::uint32_t format;
  std::vector<std::uint8_t> pixel;  // one pixel as KWin sends it
  std::vector<std::uint8_t> rgba;   // what the host makes of it; empty: refused
};

TEST(KwinRawImage, KWinsThirtyTwoBitFormatsBecomeStraightRgba) {
  const Case cases[] = {
      {4, {0x30, 0x20, 0x10, 0x00}, {0x10, 0x20, 0x30, 0xff}},   // RGB32: B G R x, alpha ignored
      {5, {0x30, 0x20, 0x10, 0x80}, {0x10, 0x20, 0x30, 0x80}},   // ARGB32
      {6, {0x20, 0x10, 0x40, 0x80}, {0x80, 0x20, 0x40, 0x80}},   // premultiplied: divided by alpha
      {6, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},   // fully transparent stays
      {16, {0x10, 0x20, 0x30, 0x00}, {0x10, 0x20, 0x30, 0xff}},  // RGBX8888
      {17, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30, 0x40}},  // RGBA8888
      {18, {0x10, 0x20, 0x30, 0x80}, {0x20, 0x40, 0x60, 0x80}},  // premultiplied RGBA
      {13, {0x10, 0x20, 0x30, 0x40}, {}},                        // RGB888: three bytes a pixel
      {0, {0x10, 0x20, 0x30, 0x40}, {}},
  };
  for (const Case& c : cases) {
    std::string bytes(c.pixel.begin(), c.pixel.end());
    auto image = rgbaFromRaw(bytes, 1, 1, 4, c.format);
    if (c.rgba.empty()) {
      EXPECT_FALSE(image) << c.format;
      continue;
    }
    ASSERT_TRUE(image) << c.format;
    EXPECT_EQ(image->rgba, c.rgba) << c.format;
  }
}

TEST(KwinRawImage, RowsAreReadAtTheirStrideAndShortDataIsRefused) {
  // Two rows of one pixel, each padded to 8 bytes.
  std::string bytes = std::string("\x01\x02\x03\xff", 4) + std::string(4, '\x77') + std::string("\x04\x05\x06\xff", 4) +
                      std::string(4, '\x77');
  auto image = rgbaFromRaw(bytes, 1, 2, 8, 5);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  EXPECT_FALSE(rgbaFromRaw(bytes.substr(0, 15), 1, 2, 8, 5));
  EXPECT_FALSE(rgbaFromRaw(bytes, 3, 2, 8, 5));  // a stride shorter than a row
  EXPECT_FALSE(rgbaFromRaw(bytes, 0, 2, 8, 5));
}

}  // namespace
}  // namespace norvale::computer::kde
