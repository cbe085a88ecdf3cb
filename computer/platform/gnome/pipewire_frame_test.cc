#include "computer/platform/gnome/pipewire_frame.h"

#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

namespace norvale::computer::gnome {
namespace {

TEST(PipeWireFrame, RowsOfEveryReadFormatBecomeRgba) {
  // Red 0x11, green 0x22, blue 0x33, alpha 0x80 (where the format has one),
  // as each format lays the bytes out in memory.
  struct Case {
    spa_video_format format;
    std::uint8_t bytes[4];
    std::uint8_t alpha;
  } cases[] = {
      {SPA_VIDEO_FORMAT_BGRx, {0x33, 0x22, 0x11, 0x00}, 255}, {SPA_VIDEO_FORMAT_BGRA, {0x33, 0x22, 0x11, 0x80}, 0x80},
      {SPA_VIDEO_FORMAT_RGBx, {0x11, 0x22, 0x33, 0x00}, 255}, {SPA_VIDEO_FORMAT_RGBA, {0x11, 0x22, 0x33, 0x80}, 0x80},
      {SPA_VIDEO_FORMAT_xRGB, {0x00, 0x11, 0x22, 0x33}, 255}, {SPA_VIDEO_FORMAT_ARGB, {0x80, 0x11, 0x22, 0x33}, 0x80},
      {SPA_VIDEO_FORMAT_xBGR, {0x00, 0x33, 0x22, 0x11}, 255}, {SPA_VIDEO_FORMAT_ABGR, {0x80, 0x33, 0x22, 0x11}, 0x80},
  };
  for (const auto& c : cases) {
    std::uint8_t out[4] = {};
    ASSERT_TRUE(convertRow(c.format, c.bytes, out, 1)) << c.format;
    EXPECT_EQ(out[0], 0x11) << c.format;
    EXPECT_EQ(out[1], 0x22) << c.format;
    EXPECT_EQ(out[2], 0x33) << c.format;
    EXPECT_EQ(out[3], c.alpha) << c.format;
  }
  std::uint8_t in[4] = {}, out[4] = {};
  EXPECT_FALSE(convertRow(SPA_VIDEO_FORMAT_NV12, in, out, 1));
}

}  // namespace
}  // namespace norvale::computer::gnome
