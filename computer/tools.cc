#include "computer/tools.h"

#include "computer/act/action_tools.h"
#include "computer/act/drag_tools.h"
#include "computer/act/menu_tools.h"
#include "computer/core/computer_host.h"
#include "computer/observe/observations.h"
#include "computer/observe/project_files.h"

namespace norvale::computer {

void registerTools(ComputerHost& host) {
  // The action tools register here as they are built; a validated call to a
  // tool without a handler fails as nativeError(). They share the window
  // observations the snapshot tool stores.
  std::shared_ptr<Observations> observations = registerObservationTools(host);
  registerActionTools(host, observations);
  registerMenuTools(host, *observations);
  registerDragTools(host, observations);
  host.registerTool("open_file", [](ToolCall& call) { return openFileTool(call); });
}

}  // namespace norvale::computer
