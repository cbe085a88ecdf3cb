#include "ocr/exif_orientation.h"

#include <gtest/gtest.h>

#include <string>

namespace norvale::ocr {
namespace {

// A JPEG head with one APP1 EXIF block holding IFD0 entries.
std::string jpegWithExif(bool littleEndian, std::uint16_t tag, std::uint16_t type, std::uint16_t value,
                         std::uint16_t entries = 1) {
  auto u16 = [&](std::uint16_t v) {
    return littleEndian ? std::string{char(v & 0xff), char(v >> 8)} : std::string{char(v >> 8), char(v & 0xff)};
  };
  auto u32 = [&](std::uint32_t v) {
    return littleEndian ? u16(v & 0xffff) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xffff);
  };
  std::string tiff = std::string(littleEndian ? "II" : "MM") + u16(42) + u32(8) + u16(entries);
  for (std::uint16_t i = 0; i < entries; ++i) {
    bool last = i + 1 == entries;
    tiff += u16(last ? tag : 0x010f) + u16(type) + u32(1) + u16(value) + u16(0);
  }
  tiff += u32(0);
  std::string body = std::string("Exif\0\0", 6) + tiff;
  std::string app1 = "\xFF\xE1";
  app1 += char((body.size() + 2) >> 8);
  app1 += char((body.size() + 2) & 0xff);
  return std::string("\xFF\xD8\xFF\xE0\x00\x04xx", 8) + app1 + body + std::string("\xFF\xDA\x00\x02", 4);
}

TEST(ExifOrientation, ReadsTheTagInBothByteOrders) {
  for (bool little : {true, false}) {
    for (std::uint16_t value = 1; value <= 8; ++value) {
      EXPECT_EQ(jpegExifOrientation(jpegWithExif(little, 0x0112, 3, value)), value);
    }
    EXPECT_EQ(jpegExifOrientation(jpegWithExif(little, 0x0112, 3, 6, 3)), 6) << "after other entries";
  }
}

TEST(ExifOrientation, AnythingMalformedIsUpright) {
  std::string good = jpegWithExif(true, 0x0112, 3, 6);
  EXPECT_EQ(jpegExifOrientation(jpegWithExif(true, 0x0112, 3, 9)), 1);
  EXPECT_EQ(jpegExifOrientation(jpegWithExif(true, 0x0112, 4, 6)), 1);
  EXPECT_EQ(jpegExifOrientation(jpegWithExif(true, 0x0110, 3, 6)), 1);
  EXPECT_EQ(jpegExifOrientation(""), 1);
  EXPECT_EQ(jpegExifOrientation("\x89PNG\r\n\x1a\n"), 1);
  // Every truncation of a good block stays within bounds and answers.
  for (std::size_t n = 0; n < good.size(); ++n) {
    int orientation = jpegExifOrientation(good.substr(0, n));
    EXPECT_TRUE(orientation == 1 || orientation == 6) << n;
  }
  // An IFD offset pointing far outside the block.
  std::string far = good;
  far[6 + 6 + 4 + 4] = '\x7f';  // high byte of the little-endian offset
  far[6 + 6 + 4 + 7] = '\x7f';
  EXPECT_EQ(jpegExifOrientation(far), 1);
}

}  // namespace
}  // namespace norvale::ocr
