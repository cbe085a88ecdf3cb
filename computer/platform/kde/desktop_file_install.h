// The desktop file that makes KWin trust the host: it names the host's
// executable in Exec and lists the interfaces KWin keeps for trusted
// programs. The build ships it beside the host's bin/ folder; KWin finds it
// through KDE's service cache, so installing it for the user means writing
// it into the user's applications folder and rebuilding that cache
// (kbuildsycoca5).
#pragma once

#include <optional>
#include <string>

namespace norvale::computer::kde {

inline constexpr const char* kDesktopFileName = "norvale-mac-computer.desktop";

// `text` (a desktop file) with the Exec line of its [Desktop Entry] group
// naming `executable` alone; none when the group has no Exec line.
std::optional<std::string> withExecutable(const std::string& text, const std::string& executable);

// The desktop file shipped beside the host's bin/ folder
// (<prefix>/share/applications/<name>), else the system's
// (/usr/share/applications/<name>); none when both are missing.
std::optional<std::string> shippedDesktopFile(const std::string& hostExecutable);

// The user's applications folder: $XDG_DATA_HOME/applications, else
// ~/.local/share/applications; none without a home.
std::optional<std::string> userApplicationsFolder();

// Writes the shipped desktop file, naming this process's executable, into
// `applicationsFolder` and runs `kbuildsycoca5` (at most 30 s). False, with
// `error` set, when something is missing, cannot be written or the cache
// was not rebuilt.
bool installDesktopFile(const std::string& applicationsFolder, std::string& error);

}  // namespace norvale::computer::kde
