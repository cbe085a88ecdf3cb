#include "computer/act/drag_tools.h"

#include "computer/act/drag_path.h"
#include "computer/act/event_result.h"
#include "computer/act/pointer_events.h"
#include "computer/act/target_checks.h"
#include "computer/core/arguments.h"
#include "computer/core/host_error.h"
#include "computer/core/text_keys.h"
#include "computer/core/tool_catalogue.h"
#include "computer/observe/focus.h"
#include "shared/text_bounds.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace norvale::computer {

namespace {

std::string stringArgument(const ToolArguments& arguments, std::string_view key) {
  return std::string(arguments.has(key) ? arguments.text(key) : "");
}

bool finite(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// sendDrag's first check runs before the button goes down, the later ones
// while it is held, when the press's own grab is expected.
std::function<void(Point)> whileButtonHeld(std::function<void(Point, PointerGrab)> check) {
  return [check = std::move(check), grab = PointerGrab::Refused](Point p) mutable {
    check(p, grab);
    grab = PointerGrab::Expected;
  };
}

}  // namespace

std::shared_ptr<DragPlans> registerDragTools(ComputerHost& host, const std::shared_ptr<Observations>& observations) {
  auto plans = std::make_shared<DragPlans>();
  observations->dropMenuAndDragPlan = [previous = std::move(observations->dropMenuAndDragPlan),
                                       weak = std::weak_ptr<DragPlans>(plans)] {
    previous();
    if (auto p = weak.lock()) p->current.reset();
  };
  host.registerTool(Tool::Drag, [observations](ToolCall& call) { return dragTool(call, *observations); });
  host.registerTool(Tool::PrepareDrag,
                    [observations, plans](ToolCall& call) { return prepareDragTool(call, *observations, *plans); });
  host.registerTool(Tool::ExecuteDrag, [plans](ToolCall& call) { return executeDragTool(call, *plans); });
  return plans;
}

DragPause pacedPause(Platform& platform) {
  return [&platform, due = std::optional<double>()](std::int64_t milliseconds) mutable {
    const double now = platform.uptimeSeconds();
    double wait = static_cast<double>(milliseconds) / 1000;
    // What the step spent since the previous pause was due to end (its
    // checks, posting, a late wake-up) comes out of this one, so the drag
    // keeps to its duration; a step slower than the interval gets no pause,
    // and the steps after it no hurry.
    if (due && now > *due) wait = std::max(0.0, wait - (now - *due));
    due = now + wait;
    return platform.pause(wait);
  };
}

Task<void> sendDrag(Platform& platform, std::vector<Point> points, std::int64_t duration, std::uint64_t flags,
                    std::function<void(Point)> check, DragPost post, DragPause pause, std::function<void()> finish) {
  if (!post) post = [&platform](InputEvent& event) { platform.postEvent(event); };
  if (!pause) pause = pacedPause(platform);
  if (points.size() < 2) throw fail(TextKey::dragEventsFailed);
  std::optional<InputEvent> down =
      platform.createMouseEvent(EventType::LeftMouseDown, points.front(), MouseButton::Left);
  std::optional<InputEvent> dragged =
      platform.createMouseEvent(EventType::LeftMouseDragged, points.front(), MouseButton::Left);
  std::optional<InputEvent> up = platform.createMouseEvent(EventType::LeftMouseUp, points.front(), MouseButton::Left);
  if (!down || !dragged || !up) throw fail(TextKey::dragEventsFailed);

  check(points.front());
  down->flags = dragged->flags = flags;
  down->clickState = dragged->clickState = 1;
  down->timestampNanoseconds = uptimeNanoseconds(platform);
  post(*down);

  const std::int64_t interval = std::max<std::int64_t>(1, duration / static_cast<std::int64_t>(points.size() - 1));
  Point reached = points.front();
  std::exception_ptr interrupted;
  try {
    for (std::size_t i = 1; i < points.size(); ++i) {
      co_await pause(interval);
      check(points[i]);
      dragged->location = points[i];
      dragged->timestampNanoseconds = uptimeNanoseconds(platform);
      post(*dragged);
      reached = points[i];
    }
    if (finish) finish();
  } catch (...) {
    interrupted = std::current_exception();
  }
  // Never leave the button pressed: it comes up where the pointer is.
  up->location = reached;
  up->flags = flags;
  up->clickState = 1;
  up->timestampNanoseconds = uptimeNanoseconds(platform);
  post(*up);
  if (!interrupted) co_return;
  try {
    std::rethrow_exception(interrupted);
  } catch (const HostError& cause) {
    throw interruptedBy(cause, TextKey::dragInterrupted);
  } catch (...) {
    throw because(fail(TextKey::dragInterrupted), interrupted);
  }
}

Task<void> preflightDrag(ToolCall& call, const Snapshot& source, const Snapshot& target,
                         const std::vector<Point>& vertices) {
  Platform& platform = call.host.platform();
  if (!platform.accessibilityTrusted()) throw fail(TextKey::accessibilityRequired);
  if (!platform.screenCaptureAllowed()) throw fail(TextKey::screenRecordingRequired);
  co_await focusWindow(call, *source.app, source.launchDate, source.axWindow, source.axOwnerWindow, source.frame);
  validateWindowIdentity(call, source, ContentCheck::Compare);
  validateWindowIdentity(call, target, ContentCheck::Compare);
  if (vertices.size() < 2 ||
      !std::ranges::all_of(vertices, [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }))
    throw fail(TextKey::dragPathRequirements);
  if (!authorizedDragPath(vertices, {source.frame, target.frame})) throw fail(TextKey::dragPathNotAuthorized);

  const std::vector<WindowInfo> windows = platform.onScreenWindowInfo();
  if (windows.empty()) throw fail(TextKey::dragSurfacesUnreadable);
  std::vector<Rect> frames;
  for (const WindowInfo& window : windows) {
    if (!window.bounds || !finite(*window.bounds) || window.bounds->width < 0 || window.bounds->height < 0)
      throw fail(TextKey::dragSurfaceGeometry);
    frames.push_back(*window.bounds);
  }
  for (Point p : dragPreflightPoints(vertices, frames)) {
    call.host.checkLease(call.lease);
    dragFocus(platform, source, target);
    dragHit(platform, source, target, p);
  }
  hitTarget(platform, source, vertices.front());
  hitTarget(platform, target, vertices.back());
}

Task<json::Object> dragTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  const std::int64_t duration = call.arguments.integerOr("duration_ms", kDefaultDragMilliseconds);
  std::vector<Point> path;
  for (const ImagePoint& corner : call.arguments.path("path")) path.push_back(point(corner, imageMapping(snapshot)));
  std::vector<Point> points = dragPoints(path, duration);
  hitTarget(platform, snapshot, path.back());
  const std::uint64_t flags = mouseFlags(call.arguments.modifiers());
  co_await sendDrag(platform, std::move(points), duration, flags,
                    whileButtonHeld([&](Point p, PointerGrab grab) { pointerCheck(call, snapshot, p, grab); }));
  co_return eventResult(snapshot);
}

Task<json::Object> prepareDragTool(ToolCall& call, Observations& observations, DragPlans& plans) {
  Platform& platform = call.host.platform();
  auto taken = observations.snapshots.consume(
      {stringArgument(call.arguments, "source_snapshot_id"), stringArgument(call.arguments, "target_snapshot_id")});
  observations.dropMenuAndDragPlan();
  if (!taken || taken->at(0).windowID == taken->at(1).windowID) throw fail(TextKey::dragSnapshotsRequired);
  const Snapshot& source = taken->at(0);
  const Snapshot& target = taken->at(1);
  const Point from = point(call.arguments.imagePoint("source_point"), imageMapping(source));
  const Point to = point(call.arguments.imagePoint("target_point"), imageMapping(target));
  const std::int64_t duration = call.arguments.integerOr("duration_ms", kDefaultPlannedDragMilliseconds);

  const std::vector<Point> vertices{from, to};
  co_await preflightDrag(call, source, target, vertices);

  DragPlan plan;
  plan.id = newSnapshotID();
  plan.uptime = platform.uptimeSeconds();
  plan.source = source;
  plan.target = target;
  plan.vertices = vertices;
  plan.points = dragPoints(vertices, duration);
  plan.duration = duration;
  plan.flags = mouseFlags(call.arguments.modifiers());
  plan.lease = call.lease;
  json::Object result{
      {"plan_id", plan.id},
      {"expires_in_seconds", static_cast<std::int64_t>(kDragPlanLifetime)},
      {"source_app", source.app->bundleIdentifier().value_or("")},
      {"target_app", target.app->bundleIdentifier().value_or("")},
      {"source_window", bounded(source.title)},
      {"target_window", bounded(target.title)},
      {"duration_ms", duration},
      {"next", helperText(TextKey::nextPrepareDrag)},
  };
  plans.current = std::move(plan);
  co_return result;
}

Task<json::Object> executeDragTool(ToolCall& call, DragPlans& plans) {
  Platform& platform = call.host.platform();
  // A plan is used at most once, whatever the outcome.
  std::optional<DragPlan> taken = std::move(plans.current);
  plans.current.reset();
  call.host.invalidateObservations();
  if (!taken || !sameObservationID(stringArgument(call.arguments, "plan_id"), taken->id) ||
      taken->lease != std::optional<Lease>(call.lease) ||
      !(platform.uptimeSeconds() - taken->uptime <= kDragPlanLifetime))
    throw fail(TextKey::dragPlanStale);
  const DragPlan& plan = *taken;
  co_await preflightDrag(call, plan.source, plan.target, plan.vertices);
  co_await sendDrag(platform, plan.points, plan.duration, plan.flags, whileButtonHeld([&](Point p, PointerGrab grab) {
                      planPointCheck(call, plan.source, plan.target, p, grab);
                    }),
                    {}, {}, [&] { planEndCheck(call, plan.source, plan.target, plan.points.back()); });
  co_return json::Object{{"event_sent", true}, {"next", helperText(TextKey::nextExecuteDrag)}};
}

}  // namespace norvale::computer
