#include "shared/well_formed_text.h"

namespace norvale {

std::string wellFormedText(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    if (length == 0) {
      result += kReplacement;
      ++i;
      continue;
    }
    std::size_t valid = 1;
    while (valid < length && i + valid < text.size()) {
      unsigned char next = byte(i + valid);
      unsigned char from = valid == 1 ? low : 0x80;
      unsigned char to = valid == 1 ? high : 0xBF;
      if (next < from || next > to) break;
      ++valid;
    }
    if (valid == length) {
      result.append(text.substr(i, length));
    } else {
      result += kReplacement;
    }
    i += valid;
  }
  return result;
}

}  // namespace norvale
