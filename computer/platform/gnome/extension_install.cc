#include "computer/platform/gnome/extension_install.h"

#include "computer/platform/gnome/session_bus.h"
#include "shared/json.h"

#include <gio/gio.h>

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
  // Beside the host's bin/ folder (a build's install), else where the
  // Debian package puts it.
  const fs::path folders[] = {
      fs::path(hostExecutable).parent_path().parent_path() / "share" / "gnome-shell" / "extensions" / kExtensionUuid,
      fs::path("/usr/share/gnome-shell/extensions") / kExtensionUuid};
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (fs::is_regular_file(folder / "metadata.json", ec) && fs::is_regular_file(folder / "window_service.js", ec))
      return ExtensionSource{folder.string()};
  }
  return std::nullopt;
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

namespace {

// The running shell's major version (org.gnome.Shell ShellVersion); none
// when no shell answers.
std::optional<int> runningShellMajor() {
  std::string error;
  GDBusConnection* bus = privateSessionConnection(error);
  if (!bus) return std::nullopt;
  GVariant* reply = busCall(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), "(v)", 2000, error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<int> major;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) major = std::atoi(g_variant_get_string(value, nullptr));
  g_variant_unref(value);
  g_variant_unref(reply);
  return major && *major > 0 ? major : std::nullopt;
}

// Adds the extension to the shell's enabled list, once.
bool enableInSettings(std::string& error) {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  GSettingsSchema* schema = schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.shell", TRUE) : nullptr;
  if (!schema) {
    error = "GNOME Shell's settings are not installed";
    return false;
  }
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new("org.gnome.shell");
  gchar** enabled = g_settings_get_strv(settings, "enabled-extensions");
  bool present = false;
  guint count = 0;
  for (; enabled[count]; ++count) present = present || std::string(enabled[count]) == kExtensionUuid;
  bool written = true;
  if (!present) {
    std::vector<const gchar*> list(enabled, enabled + count);
    list.push_back(kExtensionUuid);
    list.push_back(nullptr);
    written = g_settings_set_strv(settings, "enabled-extensions", list.data());
    g_settings_sync();
  }
  g_strfreev(enabled);
  g_object_unref(settings);
  if (!written) error = "GNOME Shell's enabled extensions cannot be written";
  return written;
}

}  // namespace

bool enableExtensionForUser(std::string& error) {
  std::error_code ec;
  fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec) {
    error = "the host's own executable cannot be named";
    return false;
  }
  auto source = shippedExtension(self.string());
  if (!source) {
    error = "no extension is installed beside " + self.string();
    return false;
  }
  auto folder = userExtensionsFolder();
  if (!folder) {
    error = "no home folder";
    return false;
  }
  // Without a shell to ask, the script form GNOME Shell 43 and 44 load.
  int major = runningShellMajor().value_or(43);
  return installExtension(*source, *folder, self.string(), major, error) && enableInSettings(error);
}

std::optional<std::string> userExtensionsFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return (fs::path(data) / "gnome-shell" / "extensions").string();
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return (fs::path(home) / ".local" / "share" / "gnome-shell" / "extensions").string();
}

}  // namespace norvale::computer::gnome
