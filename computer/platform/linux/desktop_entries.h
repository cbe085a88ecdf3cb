// Installed applications as the desktop knows them: the desktop entries
// (*.desktop files) under $XDG_DATA_HOME/applications and each
// $XDG_DATA_DIRS/applications. An application's identifier is its entry's
// desktop file id when that is a bundle identifier ("org.gnome.Calculator");
// an entry whose file id is not one ("chromium", "debian-xterm") is named by
// an id derived from the file id that maps back to it
// ("x11.desktop.chromium"); a window without an entry gets a stable id from
// its WM_CLASS ("x11.wmclass.Zenity"), which no entry answers to.
#pragma once

#include "computer/platform/window_system.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer::linux_desktop {

struct DesktopEntry {
  std::string id;    // the application id: the file id, or the id derived from it
  std::string path;  // where the file is
  std::string name;  // Name=
  std::string exec;  // Exec=
  std::optional<std::string> startupWMClass;
  std::optional<std::string> icon;
  std::string fileID;                   // the desktop file id: the file name without ".desktop"
  bool terminal = false;                // Terminal= other than false
  std::optional<std::string> tryExec;   // TryExec=
  std::vector<std::string> mimeTypes;   // MimeType=
  std::vector<std::string> onlyShowIn;  // OnlyShowIn=
  std::vector<std::string> notShowIn;   // NotShowIn=
};

// Whether `id` is a bundle identifier as the host's arguments accept them:
// at most 200 characters, two or more dot-separated parts of letters,
// digits, '_' and '-'.
bool isBundleIdentifier(std::string_view id);

// The application id of a desktop file id: the file id itself when it is a
// bundle identifier, else "x11.desktop." and the file id with each character
// other than letters, digits and '-' written as '_' and two lower-case hex
// digits ("debian-xterm" stays, "a.b+" is "a_2eb_2b"). None when that would
// be longer than 200 characters, or when the file id holds a '/' or a byte
// below 0x20 (no file name of an entry does).
std::optional<std::string> entryApplicationID(std::string_view fileID);
// The desktop file id an application id names (the reverse of the above).
std::optional<std::string> entryFileID(std::string_view applicationID);

// The id of a window whose application has no entry: "x11.wmclass." and the
// class name (the instance name when the class is empty), each character
// outside letters, digits, '_' and '-' replaced by '_' (a '.' only where it
// would leave an empty part), at most 200 characters.
std::string fallbackID(const WindowClass& windowClass);

// The command line of an Exec value: quoting and escapes resolved, "%f",
// "%F", "%u" and "%U" the file when one is given, other field codes dropped,
// "%c" the entry's name, "%k" its path, "%%" a percent sign. None for a
// malformed value (an open quote, a bad escape, an unknown field code), an
// empty command, or a file given to a command that takes none: the file is
// never added where the entry did not ask for one.
std::optional<std::vector<std::string>> execArguments(const DesktopEntry& entry,
                                                      const std::optional<std::string>& file = std::nullopt);

// Why the entry may not open a file of MIME type `type`, or none when it
// may: its command must take a file, it must not run in a terminal, its
// TryExec must be installed, it must be shown on `desktops` (the names of
// $XDG_CURRENT_DESKTOP), its program must be no interpreter, shell,
// terminal or launcher of other handlers (those would run a project file),
// and one of its MIME types must be the file's type or a supertype of it.
class MimeTypes;
std::optional<std::string> fileOpeningRefusal(const DesktopEntry& entry, std::string_view type, MimeTypes& mimeTypes,
                                              const std::vector<std::string>& desktops);
// Whether `program` (a command's first word) names an interpreter, shell,
// terminal or launcher of other handlers ("python3.11", "/bin/sh", "xterm").
bool runsFilesItself(std::string_view program);
// The names in $XDG_CURRENT_DESKTOP.
std::vector<std::string> currentDesktops();

class DesktopEntries {
 public:
  // Directories that hold entries ("…/applications"), earlier ones winning.
  explicit DesktopEntries(std::vector<std::string> directories);
  // The directories from the XDG environment.
  static std::vector<std::string> standardDirectories();

  // The file of the installed entry with this application id (first
  // directory first), or none.
  std::optional<std::string> locate(std::string_view id);
  // The entry in a file, when it is a shown application entry ([Desktop
  // Entry] with Type=Application and an Exec, not Hidden) named
  // "<file id>.desktop" whose file id gives an application id.
  std::optional<DesktopEntry> read(std::string_view path);
  // The application id for a window: the GTK application id when it names
  // an installed entry, else the entry whose StartupWMClass equals the
  // class or instance, else the entry whose file id (or its last element,
  // ignoring case) equals the class or instance, else the entry whose
  // command's program name equals them (ignoring case), else fallbackID.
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

// The new process refused to run its program: the condition given to
// launchDetached no longer held right before exec.
class LaunchRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts argv[0] (searched in PATH) detached from this process: in its own
// session, with its standard streams on /dev/null, reaped by init. Returns its
// process id, or throws std::runtime_error when it cannot be started.
// `mayExec`, when given, runs in the new process right before exec (it must
// not allocate); when it answers false the program is not run and
// LaunchRefused is thrown. `session` receives the id of its session, which
// everything it starts shares (also after it has ended).
std::int32_t launchDetached(const std::vector<std::string>& argv, const std::function<bool()>& mayExec = {},
                            std::int32_t* session = nullptr);

}  // namespace norvale::computer::linux_desktop
