// Counting and cutting text by user-perceived characters (extended grapheme
// clusters), the unit people see, not bytes or code units.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The first `limit` user-perceived characters of UTF-8 `text`. Invalid UTF-8
// is replaced by U+FFFD first.
std::string prefixCharacters(std::string_view text, std::size_t limit);

// Number of user-perceived characters in UTF-8 `text`.
std::size_t countCharacters(std::string_view text);

// Number of UTF-16 code units `text` would take (invalid bytes count as one).
std::size_t utf16Length(std::string_view text);

// The first 500 characters of a foreign text; an absent text gives "".
std::string bounded(std::string_view text);
std::string boundedOptional(const std::optional<std::string>& text);

}  // namespace norvale
