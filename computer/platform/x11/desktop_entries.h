// Installed applications as the desktop knows them: the desktop entries
// (*.desktop files) under $XDG_DATA_HOME/applications and each
// $XDG_DATA_DIRS/applications. An application's identifier is its entry's
// desktop file id when that is a reverse-DNS name ("org.gnome.Calculator");
// a window without such an entry gets a stable id from its WM_CLASS.
#pragma once

#include "computer/platform/x11/x11_connection.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer::x11 {

struct DesktopEntry {
  std::string id;    // the desktop file id: the file name without ".desktop"
  std::string path;  // where the file is
  std::string name;  // Name=
  std::string exec;  // Exec=
  std::optional<std::string> startupWMClass;
  std::optional<std::string> icon;
};

// Whether `id` has the form of a reverse-DNS application id: two or more
// dot-separated elements of letters, digits, '_' and '-', none empty, none
// starting with a digit, at most 255 characters.
bool isReverseDNS(std::string_view id);

// The id of a window whose application has no entry: "x11.wmclass." and the
// class name (the instance name when the class is empty), each character
// outside letters, digits, '.', '_' and '-' replaced by '_'.
std::string fallbackID(const WindowClass& windowClass);

// The command line of an Exec value: quoting and escapes resolved, "%f",
// "%F", "%u" and "%U" the file when one is given (appended when the value
// has none of them), other field codes dropped, "%c" the entry's name, "%k"
// its path, "%%" a percent sign. None for a malformed value (an open quote,
// a bad escape, an unknown field code) or an empty command.
std::optional<std::vector<std::string>> execArguments(const DesktopEntry& entry,
                                                      const std::optional<std::string>& file = std::nullopt);

class DesktopEntries {
 public:
  // Directories that hold entries ("…/applications"), earlier ones winning.
  explicit DesktopEntries(std::vector<std::string> directories);
  // The directories from the XDG environment.
  static std::vector<std::string> standardDirectories();

  // The file of the installed entry with this id (first directory first),
  // or none. Only reverse-DNS ids are looked up.
  std::optional<std::string> locate(std::string_view id);
  // The entry in a file, when it is a shown application entry ([Desktop
  // Entry] with Type=Application and an Exec, not Hidden) named
  // "<reverse-DNS id>.desktop".
  std::optional<DesktopEntry> read(std::string_view path);
  // The application id for a window: the GTK application id when it names
  // an installed entry, else the entry whose StartupWMClass equals the
  // class or instance, else the entry whose id (or the id's last element,
  // ignoring case) equals the class or instance, else fallbackID.
  std::string applicationID(const WindowClass& windowClass, const std::optional<std::string>& gtkApplicationID);
  // The display name of an installed entry, when there is one.
  std::optional<std::string> name(std::string_view id);

 private:
  const std::vector<DesktopEntry>& entries();

  std::vector<std::string> directories_;
  std::vector<DesktopEntry> entries_;
  std::map<std::string, std::int64_t> stamps_;  // directory → modification time at the last scan
  bool scanned_ = false;
};

// Starts argv[0] (searched in PATH) detached from this process: in its own
// session, with its standard streams on /dev/null, reaped by init. Returns its
// process id, or throws std::runtime_error when it cannot be started.
std::int32_t launchDetached(const std::vector<std::string>& argv);

}  // namespace norvale::computer::x11
