// The helper-text catalog: every user-facing message of a program, loaded once
// from the parent's JSON files and checked as a whole before the program starts.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvale {

// Placeholder values for a template: {"name", "value"} pairs.
using TextValues = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The three variants and the files each reads, in order.
inline constexpr std::string_view kTextVariants[] = {"de-CH", "de-DE", "en-GB"};
inline constexpr std::size_t kMaxTextFileBytes = 1'048'576;

// Where a program's texts come from: a folder and a variant, unchecked.
struct TextSource {
  std::optional<std::string> folder;
  std::optional<std::string> variant;
};

class TextCatalog {
 public:
  // The text stored under `key`, or null.
  const std::string* find(std::string_view key) const;
  void set(std::string key, std::string text);

 private:
  std::unordered_map<std::string, std::string> texts_;
};

// Reads the variant's chain of files from the folder and checks that every one
// of `requiredKeys` is present. Any failure gives nothing, without detail.
std::optional<TextCatalog> loadTextCatalog(const TextSource& source, std::span<const std::string_view> requiredKeys);

// Replaces each {name} of `templ` whose name is in `values`; everything else
// (unknown names, an unclosed "{") stays as written. Values are not rescanned.
std::string substitute(std::string_view templ, TextValues values);

// The process-wide catalog. The first call runs `load` exactly once, even when
// threads race; every call returns the same result (null when unavailable).
const TextCatalog* textCatalog(const std::function<std::optional<TextCatalog>()>& load);

// The catalog after start-up has confirmed it. Aborts when there is none or the
// key is missing: both are programming errors once a program has started.
std::string catalogText(std::string_view key, TextValues values);

// The text of a key that a catalog may lack (beyond a program's required
// keys), substituted; none when the catalog does not hold it.
std::optional<std::string> catalogTextIfPresent(std::string_view key, TextValues values);

// Folder and variant rules of each program.
TextSource computerTextSource(std::span<const std::string> arguments);
TextSource audioTextSource();
TextSource ocrTextSource();

// OCR only: the folder beside the installed program,
// <x>/mac-ocr/bin/norvale-mac-ocr -> <x>/mac-ocr/texte. Absent when the
// program cannot find its own location.
std::optional<std::string> packagedTextFolder();
// The same rule applied to a given executable path (resolved already).
std::string packagedTextFolderFor(std::string_view executable);

}  // namespace norvale
