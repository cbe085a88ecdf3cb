// The drag tools: "drag" moves the pointer with the left button held along a
// path inside one snapshotted window; "prepare_drag" checks a straight drag
// from one snapshotted window to another (the path stays on the two windows
// and nothing covers it) and stores it as the host's one DragPlan;
// "execute_drag" checks it all again and runs it once. The button is released
// even when a drag stops half way.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/observe/observations.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer {

inline constexpr double kDragPlanLifetime = 15;
inline constexpr std::int64_t kDefaultDragMilliseconds = 600;
inline constexpr std::int64_t kDefaultPlannedDragMilliseconds = 800;

struct DragPlan {
  std::string id;  // the "plan_id"
  double uptime = 0;
  Snapshot source;
  Snapshot target;
  std::vector<Point> vertices;  // the start and the end point
  std::vector<Point> points;    // the event points
  std::int64_t duration = 0;    // milliseconds
  std::uint64_t flags = 0;
  std::optional<Lease> lease;
};

// The host's one drag plan.
struct DragPlans {
  std::optional<DragPlan> current;
};

// Registers "drag", "prepare_drag" and "execute_drag". The plan is dropped
// with the window observations (every invalidation of the host, a new
// snapshot, an action on a snapshot, the menu tools).
std::shared_ptr<DragPlans> registerDragTools(ComputerHost& host, const std::shared_ptr<Observations>& observations);

Task<json::Object> dragTool(ToolCall& call, Observations& observations);
Task<json::Object> prepareDragTool(ToolCall& call, Observations& observations, DragPlans& plans);
Task<json::Object> executeDragTool(ToolCall& call, DragPlans& plans);

// Brings the source window forward and checks both windows, that the path
// stays on them and that every stretch of it between window edges hits one
// of them. Fails with accessibilityRequired, screenRecordingRequired,
// dragPathRequirements, dragPathNotAuthorized, dragSurfacesUnreadable,
// dragSurfaceGeometry, dragTooManyWindows, or what focusWindow,
// validateWindowIdentity, the lease check, dragFocus, dragHit and hitTarget
// throw.
Task<void> preflightDrag(ToolCall& call, const Snapshot& source, const Snapshot& target,
                         const std::vector<Point>& vertices);

using DragPost = std::function<void(InputEvent&)>;
using DragPause = std::function<Task<void>(std::int64_t milliseconds)>;

// The platform's pause, keeping a rhythm: each pause is shortened by what
// was spent since the previous one was due to end (never below zero).
DragPause pacedPause(Platform& platform);

// Button-down at the first point, a dragged event at each further point
// after `pause` and `check`, then `finish` and the button-up at the last
// point; the events spread over `duration` milliseconds. Fails with
// dragEventsFailed before anything is posted, with what the first `check`
// throws, and, once the button is down, with the failure of `check`, `pause`
// or `finish` reworded as dragInterrupted after the button-up was posted
// where the pointer was. `post` defaults to posting on the platform, `pause`
// to pacedPause.
Task<void> sendDrag(Platform& platform, std::vector<Point> points, std::int64_t duration, std::uint64_t flags,
                    std::function<void(Point)> check, DragPost post = {}, DragPause pause = {},
                    std::function<void()> finish = {});

}  // namespace norvale::computer
