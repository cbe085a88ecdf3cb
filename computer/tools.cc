#include "computer/tools.h"

#include "computer/act/drag_tools.h"
#include "computer/act/field_tools.h"
#include "computer/act/keyboard_tools.h"
#include "computer/act/menu_tools.h"
#include "computer/act/pointer_tools.h"
#include "computer/core/computer_host.h"
#include "computer/observe/observations.h"
#include "computer/observe/project_files.h"

namespace norvale::computer {

void registerTools(ComputerHost& host) {
  // Each family registers the handlers of its rows in the table of tools
  // (core/tool_table.cc). They share the window observations the snapshot
  // tool stores.
  std::shared_ptr<Observations> observations = registerObservationTools(host);
  registerPointerTools(host, observations);
  registerKeyboardTools(host, observations);
  registerFieldTools(host, observations);
  registerMenuTools(host, *observations);
  registerDragTools(host, observations);
  host.registerTool(Tool::OpenFile, [](ToolCall& call) { return openFileTool(call); });
}

}  // namespace norvale::computer
