// The keys "press_key" accepts, with the virtual key codes of a US keyboard.
#pragma once

#include <optional>
#include <string_view>

namespace norvale::computer {

// The key code of a key name, or nothing for a name outside the table.
std::optional<int> keyCode(std::string_view name);

}  // namespace norvale::computer
