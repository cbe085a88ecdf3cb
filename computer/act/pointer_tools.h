// The pointer tools (Tool::Click, Tool::Hover, Tool::Scroll): events posted at an image
// point of a snapshot, each after the pointer check of the target.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/observe/observations.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace norvale::computer {

// Between the button-down and the button-up of each click.
inline constexpr double kClickPause = 0.020;
inline constexpr std::int64_t kDefaultHoverMilliseconds = 250;

// Clicks `count` times at a screen point: for each click, check, down,
// 20 ms, up, with the flags and the click number as click state on both. The
// button is released even when the pause fails; a failed check stops before
// the next button-down. Fails with mouseEventFailed or what check or the
// pause throw.
Task<void> sendClick(Platform& platform, Point point, MouseButton button, std::int64_t count, std::uint64_t flags,
                     std::function<void()> check);

// Moves the pointer to a screen point after `check`, then stays for
// `milliseconds`. Fails with hoverEventFailed or what check or the pause throw.
Task<void> sendHover(Platform& platform, Point point, std::int64_t milliseconds, std::function<void()> check);

// Registers Tool::Click, Tool::Hover, Tool::Scroll on the snapshots of `observations`.
void registerPointerTools(ComputerHost& host, const std::shared_ptr<Observations>& observations);

Task<json::Object> clickTool(ToolCall& call, Observations& observations);
Task<json::Object> hoverTool(ToolCall& call, Observations& observations);
Task<json::Object> scrollTool(ToolCall& call, Observations& observations);

}  // namespace norvale::computer
