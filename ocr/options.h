// The command line of a recognition run: option pairs, the page list, and the
// parsed, read-only Options record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::ocr {

inline constexpr int kDefaultMaximumPages = 20;
inline constexpr int kMaximumPagesLimit = 50;  // also the most distinct pages of a page list
inline constexpr std::int64_t kHighestPageNumber = 100'000;
inline constexpr std::int64_t kMaximumRangeSpan = 49;
inline constexpr std::size_t kMaximumLanguages = 8;
inline constexpr std::string_view kDefaultLanguages = "de-DE,en-US";

struct Options {
  std::string input;                               // absolute path, dot segments removed
  std::optional<std::vector<int>> requestedPages;  // distinct, ascending
  std::vector<std::string> languages;              // as given, 1 to 8
  int maximumPages = kDefaultMaximumPages;
};

// Parses the arguments after the program name. Throws OCRFailure
// ("invalid_arguments", "invalid_input", "invalid_languages", "invalid_pages").
Options options(std::span<const std::string> arguments);

// Parses a page list ("1,3-5"). Throws OCRFailure "invalid_pages".
std::vector<int> parsePages(std::string_view text);

// A decimal integer with an optional leading "+" or "-", nothing else; absent
// on any other text or on overflow.
std::optional<std::int64_t> parseInteger(std::string_view text);

// Whether one language item has the accepted form: two or three letters, "-"
// or "_", then 2 to 16 letters, digits or "-".
bool isLanguageTag(std::string_view item);

// The path with "." and ".." segments removed, as a standardised file URL
// would have it ("/a/./b/../c" -> "/a/c").
std::string standardisedPath(std::string_view path);

}  // namespace norvale::ocr
