#include "shared/text_bounds.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace norvale {

namespace {

constexpr std::size_t kBoundedCharacters = 500;

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Thread-local so lookups from any thread need no lock; creating a break
// iterator costs far more than using one.
icu::BreakIterator* graphemeIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
  }();
  return iterator.get();
}

// Walks grapheme boundaries of `text`; returns the UTF-16 offset after
// `limit` characters (or the end) and the count walked.
std::pair<int32_t, std::size_t> walk(const icu::UnicodeString& text, std::size_t limit) {
  icu::BreakIterator* it = graphemeIterator();
  if (!it) {
    // Without ICU data, fall back to code points.
    int32_t offset = 0;
    std::size_t count = 0;
    while (offset < text.length() && count < limit) {
      offset = text.moveIndex32(offset, 1);
      ++count;
    }
    return {offset, count};
  }
  it->setText(text);
  int32_t offset = 0;
  std::size_t count = 0;
  while (count < limit) {
    int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) break;
    offset = next;
    ++count;
  }
  return {offset, count};
}

}  // namespace

std::string prefixCharacters(std::string_view text, std::size_t limit) {
  // ASCII has no multi-byte clusters except CR LF, which counts as one.
  if (isAscii(text) && text.find('\r') == std::string_view::npos) {
    return std::string(text.substr(0, std::min(limit, text.size())));
  }
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  auto [offset, count] = walk(unicode, limit);
  std::string out;
  unicode.tempSubString(0, offset).toUTF8String(out);
  return out;
}

std::size_t countCharacters(std::string_view text) {
  if (isAscii(text) && text.find('\r') == std::string_view::npos) return text.size();
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  return walk(unicode, static_cast<std::size_t>(-1)).second;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

std::string bounded(std::string_view text) { return prefixCharacters(text, kBoundedCharacters); }

std::string boundedOptional(const std::optional<std::string>& text) {
  return text ? bounded(std::string_view(*text)) : std::string();
}

}  // namespace norvale
