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

bool splitsSurrogatePair(std::u16string_view text, std::size_t at) {
  return at > 0 && at < text.size() && isLowSurrogate(text[at]) && isHighSurrogate(text[at - 1]);
}

}  // namespace norvale
