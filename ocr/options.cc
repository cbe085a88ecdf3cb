#include "ocr/options.h"

#include "ocr/ocr_failure.h"

#include <limits>
#include <map>
#include <set>

namespace norvale::ocr {

namespace {

constexpr std::string_view kOptionNames[] = {"--input", "--pages", "--languages", "--max-pages"};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate negatively so that the most negative value fits as well.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (!isAsciiDigit(c)) return std::nullopt;
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

bool isLanguageTag(std::string_view item) {
  auto separator = item.find_first_of("-_");
  if (separator == std::string_view::npos || separator < 2 || separator > 3) return false;
  for (std::size_t i = 0; i < separator; ++i) {
    if (!isAsciiLetter(item[i])) return false;
  }
  std::string_view rest = item.substr(separator + 1);
  if (rest.size() < 2 || rest.size() > 16) return false;
  for (char c : rest) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-') return false;
  }
  return true;
}

std::string standardisedPath(std::string_view path) {
  // Segments after the leading "/"; a trailing "." or ".." leaves a trailing
  // slash, as URL standardisation does.
  std::vector<std::string_view> kept;
  auto segments = split(path.substr(1), '/');
  bool trailingSlash = false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view segment = segments[i];
    bool last = i + 1 == segments.size();
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      trailingSlash = last;
    } else {
      kept.push_back(segment);
      trailingSlash = false;
    }
  }
  std::string result;
  for (std::string_view segment : kept) {
    result += '/';
    result += segment;
  }
  if (result.empty() || trailingSlash) result += '/';
  return result;
}

std::vector<int> parsePages(std::string_view text) {
  std::set<int> pages;
  for (std::string_view item : split(text, ',')) {
    auto parts = split(item, '-');
    if (parts.size() > 2) throw failure("invalid_pages", TextKey::pagesSyntax);
    auto first = parseInteger(parts.front());
    auto last = parseInteger(parts.back());
    if (!first || !last || *first < 1 || *last < *first || *last > kHighestPageNumber ||
        *last - *first > kMaximumRangeSpan) {
      throw failure("invalid_pages", TextKey::pagesSyntax);
    }
    for (auto page = *first; page <= *last; ++page) pages.insert(static_cast<int>(page));
    if (pages.size() > static_cast<std::size_t>(kMaximumPagesLimit)) {
      throw failure("invalid_pages", TextKey::pagesTooMany);
    }
  }
  return {pages.begin(), pages.end()};
}

Options options(std::span<const std::string> arguments) {
  if (arguments.size() % 2 != 0) throw failure("invalid_arguments", TextKey::argumentsUsage);

  std::map<std::string_view, std::string_view> given;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    std::string_view name = arguments[i];
    std::string_view value = arguments[i + 1];
    bool known = std::find(std::begin(kOptionNames), std::end(kOptionNames), name) != std::end(kOptionNames);
    if (!known || given.contains(name) || value.empty()) {
      throw failure("invalid_arguments", TextKey::argumentUnknown);
    }
    given.emplace(name, value);
  }
  auto value = [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = given.find(name);
    if (it == given.end()) return std::nullopt;
    return it->second;
  };

  auto input = value("--input");
  if (!input || !input->starts_with('/') || input->find('\0') != std::string_view::npos) {
    throw failure("invalid_input", TextKey::inputRequired);
  }

  auto maximum = parseInteger(value("--max-pages").value_or("20"));
  if (!maximum || *maximum < 1 || *maximum > kMaximumPagesLimit) {
    throw failure("invalid_arguments", TextKey::maxPagesRange);
  }

  std::vector<std::string> languages;
  for (std::string_view item : split(value("--languages").value_or(kDefaultLanguages), ',')) {
    if (item.empty()) continue;
    if (!isLanguageTag(item)) throw failure("invalid_languages", TextKey::languagesInvalid);
    languages.emplace_back(item);
  }
  if (languages.empty() || languages.size() > kMaximumLanguages) {
    throw failure("invalid_languages", TextKey::languagesInvalid);
  }

  Options result;
  result.input = standardisedPath(*input);
  result.maximumPages = static_cast<int>(*maximum);
  result.languages = std::move(languages);
  if (auto pages = value("--pages")) result.requestedPages = parsePages(*pages);
  return result;
}

}  // namespace norvale::ocr
