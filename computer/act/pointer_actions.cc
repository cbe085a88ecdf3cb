#include "computer/act/pointer_actions.h"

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

Task<json::Object> clickTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  const Point at = point(call.arguments, imageMapping(snapshot));
  const std::int64_t count = call.arguments.contains("click_count")
                                 ? integer(call.arguments, "click_count", kClickCountRange.minimum, kClickCountRange.maximum)
                                 : 1;
  const json::Value* button = call.arguments.if_contains("button");
  const bool right = button && button->is_string() && button->get_string() == "right";
  const std::uint64_t flags = mouseFlags(modifierNames(call.arguments));
  co_await sendClick(platform, at, right ? MouseButton::Right : MouseButton::Left, count, flags,
                     [&] { pointerCheck(call, snapshot, at); });
  co_return eventResult(snapshot);
}

Task<json::Object> hoverTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  const Point at = point(call.arguments, imageMapping(snapshot));
  const std::int64_t milliseconds =
      call.arguments.contains("duration_ms")
          ? integer(call.arguments, "duration_ms", kHoverDurationRange.minimum, kHoverDurationRange.maximum)
          : kDefaultHoverMilliseconds;
  co_await sendHover(platform, at, milliseconds, [&] { pointerCheck(call, snapshot, at); });
  call.host.checkLease(call.lease);
  co_return eventResult(snapshot);
}

Task<json::Object> scrollTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  const Point at = point(call.arguments, imageMapping(snapshot));
  const auto vertical = static_cast<std::int32_t>(
      integer(call.arguments, "vertical", kScrollAmountRange.minimum, kScrollAmountRange.maximum));
  const auto horizontal = static_cast<std::int32_t>(
      call.arguments.contains("horizontal")
          ? integer(call.arguments, "horizontal", kScrollAmountRange.minimum, kScrollAmountRange.maximum)
          : 0);
  std::optional<InputEvent> wheel = platform.createScrollWheelEvent(vertical, horizontal);
  if (!wheel) throw fail(TextKey::scrollEventFailed);
  wheel->flags = 0;
  wheel->location = at;
  pointerCheck(call, snapshot, at);
  platform.postEvent(*wheel);
  co_return eventResult(snapshot);
}

}  // namespace norvale::computer
