#include "computer/platform/gnome/extension_install.h"

#include "shared/json.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace norvale::computer::gnome {
namespace {

namespace fs = std::filesystem;

// The extension's files are a few kilobytes; a bigger one is not ours.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

std::optional<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

std::optional<ExtensionSource> shippedExtension(const std::string& hostExecutable) {
  fs::path folder = fs::path(hostExecutable).parent_path().parent_path() / "share" / "gnome-shell" / "extensions" /
                    kExtensionUuid;
  std::error_code ec;
  if (!fs::is_regular_file(folder / "metadata.json", ec)) return std::nullopt;
  return ExtensionSource{folder.string()};
}

bool installExtension(const ExtensionSource& source, const std::string& extensionsFolder,
                      const std::string& hostExecutable, int shellMajor, std::string& error) {
  fs::path from(source.folder);
  auto metadataText = readFile(from / "metadata.json");
  auto service = readFile(from / "window_service.js");
  bool module = shellMajor >= 45;
  auto entry = readFile(from / (module ? "extension.module.js" : "extension.js"));
  auto metadata = metadataText ? json::parseObject(*metadataText) : std::nullopt;
  if (!metadata || !service || !entry) {
    error = "the extension's files in " + source.folder + " cannot be read";
    return false;
  }
  (*metadata)["host-executable"] = hostExecutable;
  // A module exports what the entry imports; a script's top-level names
  // are what the shell's importer hands out.
  if (module) *service += "\nexport {WindowService, INTERFACE, OBJECT_PATH};\n";

  fs::path to = fs::path(extensionsFolder) / kExtensionUuid;
  std::error_code ec;
  fs::create_directories(to, ec);
  auto metadataOut = json::write(*metadata);
  if (ec || !metadataOut || !writeFile(to / "metadata.json", *metadataOut + "\n") ||
      !writeFile(to / "window_service.js", *service) || !writeFile(to / "extension.js", *entry)) {
    error = "the extension cannot be written to " + to.string();
    return false;
  }
  return true;
}

std::optional<std::string> userExtensionsFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return (fs::path(data) / "gnome-shell" / "extensions").string();
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return (fs::path(home) / ".local" / "share" / "gnome-shell" / "extensions").string();
}

}  // namespace norvale::computer::gnome
