// Converting between UTF-8, the text of the wire and of this code, and
// UTF-16, the units the accessibility interfaces count text offsets in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// `text` as UTF-16; each invalid UTF-8 sequence becomes U+FFFD.
std::u16string utf16(std::string_view text);

// `text` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::u16string_view text);

constexpr bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code points of `text`; none when it holds a lone surrogate.
std::optional<std::u32string> codePoints(std::u16string_view text);

// UTF-16 units before the code point `points` of `text` (all of them past
// the end), and the reverse: code points in its first `units` units, a
// pair cut in two counting whole.
std::size_t unitsBefore(std::u16string_view text, std::size_t points);
std::size_t pointsBefore(std::u16string_view text, std::size_t units);

// Whether the UTF-16 offset `at` falls between the two halves of a
// surrogate pair of `text`.
bool splitsSurrogatePair(std::u16string_view text, std::size_t at);

}  // namespace norvale
