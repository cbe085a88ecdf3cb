#include "ocr/exif_orientation.h"

#include <cstdint>
#include <optional>

namespace norvale::ocr {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

class Reader {
 public:
  Reader(std::string_view bytes, bool littleEndian) : bytes_(bytes), little_(littleEndian) {}

  std::optional<std::uint16_t> u16(std::size_t at) const {
    if (at > bytes_.size() || bytes_.size() - at < 2) return std::nullopt;
    auto b0 = static_cast<std::uint8_t>(bytes_[at]);
    auto b1 = static_cast<std::uint8_t>(bytes_[at + 1]);
    return little_ ? static_cast<std::uint16_t>(b0 | b1 << 8) : static_cast<std::uint16_t>(b0 << 8 | b1);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    auto first = u16(at);
    auto second = u16(at + 2);
    if (!first || !second) return std::nullopt;
    return little_ ? (std::uint32_t{*second} << 16 | *first) : (std::uint32_t{*first} << 16 | *second);
  }

 private:
  std::string_view bytes_;
  bool little_;
};

// The orientation entry of IFD0 of a TIFF-structured block.
int tiffOrientation(std::string_view tiff) {
  if (tiff.size() < 8) return 1;
  bool little;
  if (tiff.substr(0, 2) == "II") {
    little = true;
  } else if (tiff.substr(0, 2) == "MM") {
    little = false;
  } else {
    return 1;
  }
  Reader reader(tiff, little);
  auto ifd = reader.u32(4);
  if (!ifd) return 1;
  auto count = reader.u16(*ifd);
  if (!count) return 1;
  for (std::uint32_t i = 0; i < *count; ++i) {
    std::size_t entry = static_cast<std::size_t>(*ifd) + 2 + 12 * static_cast<std::size_t>(i);
    auto tag = reader.u16(entry);
    auto type = reader.u16(entry + 2);
    if (!tag || !type) return 1;
    if (*tag != kOrientationTag) continue;
    auto value = reader.u16(entry + 8);
    if (*type != kShortType || !value || *value < 1 || *value > 8) return 1;
    return *value;
  }
  return 1;
}

}  // namespace

int jpegExifOrientation(std::string_view bytes) {
  if (bytes.size() < 4 || static_cast<std::uint8_t>(bytes[0]) != 0xFF || static_cast<std::uint8_t>(bytes[1]) != 0xD8) {
    return 1;
  }
  Reader reader(bytes, false);
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[at]) != 0xFF) return 1;
    auto marker = static_cast<std::uint8_t>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // Start of scan or end of image: no metadata follows.
    if (marker == 0xDA || marker == 0xD9) return 1;
    auto length = reader.u16(at + 2);
    if (!length || *length < 2) return 1;
    std::size_t body = at + 4;
    std::size_t bodyLength = *length - 2u;
    if (bodyLength > bytes.size() - body) return 1;
    if (marker == 0xE1 && bodyLength >= 6 && bytes.substr(body, 6) == std::string_view("Exif\0\0", 6)) {
      return tiffOrientation(bytes.substr(body + 6, bodyLength - 6));
    }
    at = body + bodyLength;
  }
  return 1;
}

}  // namespace norvale::ocr
