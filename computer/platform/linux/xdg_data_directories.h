// Where desktop data of one kind lives ("applications", "mime"): below the
// XDG data directories, the user's first, then the system's in their order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer::linux_desktop {

// `$XDG_DATA_HOME/<kind>` (else `~/.local/share/<kind>`), then
// `<dir>/<kind>` for each entry of `$XDG_DATA_DIRS` (else /usr/local/share
// and /usr/share).
std::vector<std::string> xdgDataDirectories(std::string_view kind);

}  // namespace norvale::computer::linux_desktop
