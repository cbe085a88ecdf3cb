#include "shared/text_catalog.h"

#include "shared/json.h"
#include "shared/regular_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace norvale {

const std::string* TextCatalog::find(std::string_view key) const {
  auto it = texts_.find(std::string(key));
  return it == texts_.end() ? nullptr : &it->second;
}

void TextCatalog::set(std::string key, std::string text) { texts_.insert_or_assign(std::move(key), std::move(text)); }

namespace {

std::vector<std::string_view> chainFor(std::string_view variant) {
  if (variant == "de-CH") return {"de-CH"};
  if (variant == "de-DE") return {"de-CH", "de-DE"};
  if (variant == "en-GB") return {"en-GB"};
  return {};
}

}  // namespace

std::optional<TextCatalog> loadTextCatalog(const TextSource& source, std::span<const std::string_view> requiredKeys) {
  if (!source.folder || !source.variant) return std::nullopt;
  const std::string& folder = *source.folder;
  if (folder.empty() || folder[0] != '/') return std::nullopt;
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  auto chain = chainFor(*source.variant);
  if (chain.empty()) return std::nullopt;

  TextCatalog catalog;
  for (std::string_view file : chain) {
    // Not a regular file (a named pipe would block the start), missing,
    // unreadable or too large: unavailable.
    auto read = readRegularFile(folder + "/" + std::string(file) + ".json", kMaxTextFileBytes, FinalLink::Follow);
    if (read.status != RegularFileRead::Status::Read) return std::nullopt;
    auto object = json::parseObject(read.bytes);
    if (!object) return std::nullopt;
    for (const auto& member : *object) {
      if (!member.value().is_string() || member.value().get_string().empty()) return std::nullopt;
      catalog.set(std::string(member.key()), std::string(member.value().get_string()));
    }
  }
  for (std::string_view key : requiredKeys) {
    if (!catalog.find(key)) return std::nullopt;
  }
  return catalog;
}

std::string substitute(std::string_view templ, TextValues values) {
  std::string result;
  std::string_view rest = templ;
  while (true) {
    auto open = rest.find('{');
    if (open == std::string_view::npos) break;
    auto close = rest.find('}', open + 1);
    if (close == std::string_view::npos) break;
    result.append(rest.substr(0, open));
    std::string_view name = rest.substr(open + 1, close - open - 1);
    auto value = std::find_if(values.begin(), values.end(), [&](const auto& pair) { return pair.first == name; });
    if (value != values.end()) {
      result.append(value->second);
    } else {
      result.append(rest.substr(open, close - open + 1));
    }
    rest.remove_prefix(close + 1);
  }
  result.append(rest);
  return result;
}

namespace {
std::once_flag catalogOnce;
std::optional<TextCatalog> catalogSlot;
}  // namespace

const TextCatalog* textCatalog(const std::function<std::optional<TextCatalog>()>& load) {
  std::call_once(catalogOnce, [&] { catalogSlot = load(); });
  return catalogSlot ? &*catalogSlot : nullptr;
}

std::optional<std::string> catalogTextIfPresent(std::string_view key, TextValues values) {
  const std::string* templ = catalogSlot ? catalogSlot->find(key) : nullptr;
  if (!templ) return std::nullopt;
  return substitute(*templ, values);
}

std::string catalogText(std::string_view key, TextValues values) {
  const std::string* templ = catalogSlot ? catalogSlot->find(key) : nullptr;
  if (!templ) {
    std::fprintf(stderr, "helper text %.*s requested without a loaded catalog\n", static_cast<int>(key.size()),
                 key.data());
    std::abort();
  }
  return substitute(*templ, values);
}

namespace {
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}
}  // namespace

TextSource computerTextSource(std::span<const std::string> arguments) {
  if (arguments.size() == 11 && arguments[0] == "--mcp" && arguments[7] == "--texte" && arguments[9] == "--variante") {
    return {arguments[8], arguments[10]};
  }
  return {environment("ZORVIK_TEXTE"), environment("ZORVIK_VARIANTE")};
}

TextSource audioTextSource() { return {environment("ZORVIK_TEXTE"), environment("ZORVIK_VARIANTE")}; }

TextSource ocrTextSource() {
  auto folder = environment("ZORVIK_TEXTE");
  if (!folder) folder = packagedTextFolder();
  auto variant = environment("ZORVIK_VARIANTE");
  if (!variant) variant = "de-CH";
  return {folder, variant};
}

std::string packagedTextFolderFor(std::string_view executable) {
  std::string path(executable);
  for (int i = 0; i < 3; ++i) {
    auto slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  return path + "/mac-ocr/texte";
}

std::optional<std::string> packagedTextFolder() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  char resolved[PATH_MAX];
  if (!::realpath(buffer, resolved)) return std::nullopt;
  return packagedTextFolderFor(resolved);
}

}  // namespace norvale
