#include "computer/act/action_tools.h"

#include "computer/act/pointer_actions.h"

namespace norvale::computer {

void registerActionTools(ComputerHost& host, const std::shared_ptr<Observations>& observations) {
  host.registerTool("click", [observations](ToolCall& call) { return clickTool(call, *observations); });
  host.registerTool("hover", [observations](ToolCall& call) { return hoverTool(call, *observations); });
  host.registerTool("scroll", [observations](ToolCall& call) { return scrollTool(call, *observations); });
}

}  // namespace norvale::computer
