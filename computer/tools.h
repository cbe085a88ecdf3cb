// Fills the host's dispatch table with every tool this build provides.
#pragma once

namespace norvale::computer {

class ComputerHost;

void registerTools(ComputerHost& host);

}  // namespace norvale::computer
