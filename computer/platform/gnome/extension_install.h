// Installing the shell extension for the user: its files copied into
// ~/.local/share/gnome-shell/extensions/<uuid>/ in the form the running
// shell loads (a script for GNOME Shell 43 and 44, a module from 45 on),
// with the one executable it answers written into its metadata.
#pragma once

#include <optional>
#include <string>

namespace norvale::computer::gnome {

inline constexpr const char* kExtensionUuid = "computer-host@norvale";

struct ExtensionSource {
  std::string folder;  // holds metadata.json, window_service.js, extension.js, extension.module.js
};

// The extension folder shipped beside the host's bin/ folder
// (<prefix>/share/gnome-shell/extensions/<uuid>), else the Debian package's
// (/usr/share/gnome-shell/extensions/<uuid>); none when both are missing.
std::optional<ExtensionSource> shippedExtension(const std::string& hostExecutable);

// Writes the extension into `extensionsFolder`/<uuid>/ for a shell of major
// version `shellMajor`, allowing `hostExecutable` (an absolute path without
// symbolic links) alone. Replaces what an earlier install left there.
// False, with `error` set, when a file cannot be read or written.
bool installExtension(const ExtensionSource& source, const std::string& extensionsFolder,
                      const std::string& hostExecutable, int shellMajor, std::string& error);

// Installs the extension shipped beside this process's executable for the
// user, for the running shell's version, and adds it to the shell's enabled
// extensions (org.gnome.shell enabled-extensions). False, with `error`
// set, when something is missing or cannot be written.
bool enableExtensionForUser(std::string& error);

// The user's extensions folder: $XDG_DATA_HOME/gnome-shell/extensions, else
// ~/.local/share/gnome-shell/extensions; none without a home.
std::optional<std::string> userExtensionsFolder();

}  // namespace norvale::computer::gnome
