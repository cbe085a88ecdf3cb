// "open_file": one regular file of the project folder opened in a named,
// installed application. The file is checked on its resolved path, so
// neither ".." nor a symbolic link can lead out of the folder. It sits with
// the other workspace tools (launch_app): it only needs the platform's
// workspace and the host's observations, which it drops since the front
// window changes.
#pragma once

#include "computer/core/computer_host.h"

namespace norvale::computer {

Task<json::Object> openFileTool(ToolCall& call);

}  // namespace norvale::computer
