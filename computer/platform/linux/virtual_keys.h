// The keys of the host's key table (US-keyboard virtual key codes: 0 is
// "a", 36 Return, 123 Left, ...) as XKB keysyms, which X11 and Wayland
// keyboards share.
#pragma once

#include <cstdint>
#include <optional>

namespace norvale::computer::linux_desktop {

// The keysym of a virtual key code, or none.
std::optional<std::uint32_t> keysymForVirtualKey(std::uint16_t keyCode);

}  // namespace norvale::computer::linux_desktop
