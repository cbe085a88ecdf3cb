#include "computer/act/action_tools.h"

#include "computer/act/field_writes.h"
#include "computer/act/keyboard.h"
#include "computer/act/pointer_actions.h"

namespace norvale::computer {

void registerActionTools(ComputerHost& host, const std::shared_ptr<Observations>& observations) {
  host.registerTool("click", [observations](ToolCall& call) { return clickTool(call, *observations); });
  host.registerTool("hover", [observations](ToolCall& call) { return hoverTool(call, *observations); });
  host.registerTool("scroll", [observations](ToolCall& call) { return scrollTool(call, *observations); });
  host.registerTool("type_text", [observations](ToolCall& call) { return typeTextTool(call, *observations); });
  host.registerTool("press_key", [observations](ToolCall& call) { return pressKeyTool(call, *observations); });
  host.registerTool("set_value", [observations](ToolCall& call) { return setValueTool(call, *observations); });
  host.registerTool("select_text", [observations](ToolCall& call) { return selectTextTool(call, *observations); });
}

}  // namespace norvale::computer
