#include "computer/act/pointer_tools.h"

#include "computer/act/event_result.h"
#include "computer/act/pointer_events.h"
#include "computer/act/target_checks.h"
#include "computer/core/arguments.h"
#include "computer/core/host_error.h"
#include "computer/core/tool_catalogue.h"

#include <exception>

namespace norvale::computer {

Task<void> sendClick(Platform& platform, Point point, MouseButton button, std::int64_t count, std::uint64_t flags,
                     std::function<void()> check) {
  const bool right = button == MouseButton::Right;
  for (std::int64_t click = 1; click <= count; ++click) {
    InputEvent down = mouseEvent(platform, right ? EventType::RightMouseDown : EventType::LeftMouseDown, point, button,
                                 TextKey::mouseEventFailed);
    InputEvent up = mouseEvent(platform, right ? EventType::RightMouseUp : EventType::LeftMouseUp, point, button,
                               TextKey::mouseEventFailed);
    check();
    down.flags = flags;
    down.clickState = click;
    postStamped(platform, down);
    std::exception_ptr interrupted;
    try {
      co_await platform.pause(kClickPause);
    } catch (...) {
      interrupted = std::current_exception();
    }
    // Never leave the button pressed.
    up.flags = flags;
    up.clickState = click;
    postStamped(platform, up);
    if (interrupted) std::rethrow_exception(interrupted);
  }
}

Task<void> sendHover(Platform& platform, Point point, std::int64_t milliseconds, std::function<void()> check) {
  InputEvent move = mouseEvent(platform, EventType::MouseMoved, point, MouseButton::Left, TextKey::hoverEventFailed);
  check();
  move.flags = 0;
  postStamped(platform, move);
  if (milliseconds > 0) co_await platform.pause(static_cast<double>(milliseconds) / 1000);
}

void registerPointerTools(ComputerHost& host, const std::shared_ptr<Observations>& observations) {
  host.registerTool(Tool::Click, [observations](ToolCall& call) { return clickTool(call, *observations); });
  host.registerTool(Tool::Hover, [observations](ToolCall& call) { return hoverTool(call, *observations); });
  host.registerTool(Tool::Scroll, [observations](ToolCall& call) { return scrollTool(call, *observations); });
}

Task<json::Object> clickTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  const Point at = point(call.arguments.imagePoint(), imageMapping(snapshot));
  const std::int64_t count = call.arguments.integerOr("click_count", 1);
  const std::uint64_t flags = mouseFlags(call.arguments.modifiers());
  co_await sendClick(platform, at, call.arguments.mouseButton(), count, flags,
                     [&] { pointerCheck(call, snapshot, at); });
  co_return eventResult(snapshot);
}

Task<json::Object> hoverTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  const Point at = point(call.arguments.imagePoint(), imageMapping(snapshot));
  const std::int64_t milliseconds = call.arguments.integerOr("duration_ms", kDefaultHoverMilliseconds);
  co_await sendHover(platform, at, milliseconds, [&] { pointerCheck(call, snapshot, at); });
  call.host.checkLease(call.lease);
  co_return eventResult(snapshot);
}

Task<json::Object> scrollTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  const Point at = point(call.arguments.imagePoint(), imageMapping(snapshot));
  const auto vertical = static_cast<std::int32_t>(call.arguments.integer("vertical"));
  const auto horizontal = static_cast<std::int32_t>(call.arguments.integerOr("horizontal", 0));
  std::optional<InputEvent> wheel = platform.createScrollWheelEvent(vertical, horizontal);
  if (!wheel) throw fail(TextKey::scrollEventFailed);
  wheel->flags = 0;
  wheel->location = at;
  pointerCheck(call, snapshot, at);
  platform.postEvent(*wheel);
  co_return eventResult(snapshot);
}

}  // namespace norvale::computer
