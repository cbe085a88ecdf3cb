// The action tools in the host's dispatch table: every tool that acts on a
// snapshot of a window (pointer, keyboard, field writes).
#pragma once

#include "computer/core/computer_host.h"
#include "computer/observe/observations.h"

#include <memory>

namespace norvale::computer {

// Registers "click", "hover", "scroll", "type_text", "press_key",
// "set_value" and "select_text" on the snapshots of `observations`.
void registerActionTools(ComputerHost& host, const std::shared_ptr<Observations>& observations);

}  // namespace norvale::computer
