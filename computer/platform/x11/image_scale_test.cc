#include "computer/platform/x11/image_scale.h"

#include <gtest/gtest.h>

namespace norvale::computer::x11 {
namespace {

RgbaImage stripes(std::int64_t width, std::int64_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4))};
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.rgba[static_cast<std::size_t>((y * width + x) * 4)];
      std::uint8_t v = (x % 2) ? 255 : 0;  // one-pixel vertical stripes
      p[0] = v;
      p[1] = 128;
      p[2] = static_cast<std::uint8_t>(255 - v);
      p[3] = 255;
    }
  }
  return image;
}

TEST(Resample, SameSizeIsAnExactCopy) {
  RgbaImage source = stripes(7, 5);
  RgbaImage out = resample(source, 7, 5);
  EXPECT_EQ(out.rgba, source.rgba);
}

TEST(Resample, HalvingAveragesEveryPixelInsteadOfSkippingColumns) {
  // Point sampling would keep only one stripe colour; a filter gives grey.
  RgbaImage out = resample(stripes(200, 100), 100, 50);
  ASSERT_EQ(out.width, 100);
  ASSERT_EQ(out.height, 50);
  ASSERT_EQ(out.rgba.size(), 100u * 50 * 4);
  for (std::int64_t x = 10; x < 90; ++x) {
    const std::uint8_t* p = &out.rgba[static_cast<std::size_t>((25 * 100 + x) * 4)];
    EXPECT_NEAR(p[0], 128, 3) << x;
    EXPECT_NEAR(p[1], 128, 1) << x;
    EXPECT_NEAR(p[2], 128, 3) << x;
    EXPECT_EQ(p[3], 255) << x;
  }
}

TEST(Resample, UniformColourStaysExactAtAnySize) {
  RgbaImage flat{9, 9, {}};
  for (int i = 0; i < 81; ++i) flat.rgba.insert(flat.rgba.end(), {10, 200, 30, 255});
  for (auto [w, h] : {std::pair{4, 3}, {1, 1}, {17, 23}, {9, 2}}) {
    RgbaImage out = resample(flat, w, h);
    ASSERT_EQ(out.rgba.size(), static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
      EXPECT_EQ(out.rgba[i], 10);
      EXPECT_EQ(out.rgba[i + 1], 200);
      EXPECT_EQ(out.rgba[i + 2], 30);
      EXPECT_EQ(out.rgba[i + 3], 255);
    }
  }
}

}  // namespace
}  // namespace norvale::computer::x11
