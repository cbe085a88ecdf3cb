#include "shared/utf16.h"

#include <unicode/unistr.h>

namespace norvale {

std::u16string utf16(std::string_view text) {
  const icu::UnicodeString units =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  return std::u16string(units.getBuffer(), static_cast<std::size_t>(units.length()));
}

std::string utf8(std::u16string_view text) {
  std::string out;
  icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

std::optional<std::u32string> codePoints(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      return std::nullopt;
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

namespace {

// The units of the code point starting at `at`: two for a whole pair.
std::size_t pointLength(std::u16string_view text, std::size_t at) {
  return isHighSurrogate(text[at]) && at + 1 < text.size() && isLowSurrogate(text[at + 1]) ? 2 : 1;
}

}  // namespace

std::size_t unitsBefore(std::u16string_view text, std::size_t points) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < points && at < text.size(); ++n) at += pointLength(text, at);
  return at;
}

std::size_t pointsBefore(std::u16string_view text, std::size_t units) {
  std::size_t at = 0, points = 0;
  for (; at < units && at < text.size(); ++points) at += pointLength(text, at);
  return points;
}

bool splitsSurrogatePair(std::u16string_view text, std::size_t at) {
  return at > 0 && at < text.size() && isLowSurrogate(text[at]) && isHighSurrogate(text[at - 1]);
}

}  // namespace norvale
