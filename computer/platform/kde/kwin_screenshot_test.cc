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

// An image of `width` x `height` with an opaque box at (x, y, w, h) of grey
// 7 (its corner pixels translucent, as a rounded window's), the rest a
// translucent shadow.
Image shadowed(std::int64_t width, std::int64_t height, std::int64_t x, std::int64_t y, std::int64_t w,
               std::int64_t h) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width * height * 4), 0)};
  for (std::int64_t row = 0; row < height; ++row)
    for (std::int64_t column = 0; column < width; ++column) {
      std::uint8_t* p = &image.rgba[std::size_t((row * width + column) * 4)];
      const bool inside = column >= x && column < x + w && row >= y && row < y + h;
      const bool corner = inside && (column == x || column == x + w - 1) && (row == y || row == y + h - 1);
      p[0] = p[1] = p[2] = inside ? 7 : 0;
      p[3] = inside && !corner ? 255 : 40;
    }
  return image;
}

TEST(KwinShadow, TheFrameIsCutOutOfItsShadowWhenItsOpaqueBoxHasTheFramesSize) {
  struct Case {
    const char* name;
    Image image;
    double width, height;
    bool found;
  } cases[] = {
      {"shadow wider below than above", shadowed(40, 36, 6, 5, 28, 22), 28, 22, true},
      {"a box of another size", shadowed(40, 36, 6, 5, 28, 22), 30, 22, false},
      {"nothing opaque", shadowed(40, 36, 6, 5, 0, 0), 28, 22, false},
  };
  for (const Case& c : cases) {
    auto frame = frameInShadow(c.image, c.width, c.height);
    ASSERT_EQ(frame.has_value(), c.found) << c.name;
    if (!frame) continue;
    EXPECT_EQ(frame->width, 28) << c.name;
    EXPECT_EQ(frame->height, 22) << c.name;
    // Every pixel is the window's, none of the shadow's.
    for (std::size_t i = 0; i < frame->rgba.size(); i += 4) ASSERT_EQ(frame->rgba[i], 7) << c.name << " at " << i / 4;
  }
}

}  // namespace
}  // namespace norvale::computer::kde
