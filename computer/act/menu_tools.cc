#include "computer/act/menu_tools.h"

#include "computer/core/host_error.h"
#include "computer/core/text_keys.h"
#include "computer/observe/apps.h"
#include "computer/observe/ax_readers.h"
#include "computer/observe/focus.h"
#include "computer/observe/window_resolution.h"
#include "shared/text_bounds.h"

#include <algorithm>

namespace norvale::computer {

namespace {

bool isFrontmost(Platform& platform, const RunningApplication& app) {
  RunningApp front = platform.frontmostApplication();
  return front && front->processIdentifier() == app.processIdentifier();
}

json::Object withoutElementID(json::Object node) {
  node.erase("element_id");
  return node;
}

std::vector<std::string> strings(const json::Value& array) {
  std::vector<std::string> result;
  for (const json::Value& value : array.as_array()) result.emplace_back(value.as_string());
  return result;
}

}  // namespace

std::shared_ptr<MenuObservations> registerMenuTools(ComputerHost& host, Observations& observations) {
  auto menus = std::make_shared<MenuObservations>();
  observations.dropMenuAndDragPlan = [previous = std::move(observations.dropMenuAndDragPlan),
                                      weak = std::weak_ptr<MenuObservations>(menus)] {
    previous();
    if (auto m = weak.lock()) m->current.reset();
  };
  host.registerTool(Tool::MenuSnapshot, [menus](ToolCall& call) { return menuSnapshotTool(call, *menus); });
  host.registerTool(Tool::MenuAction, [menus](ToolCall& call) { return menuActionTool(call, *menus); });
  return menus;
}

Task<json::Object> menuSnapshotTool(ToolCall& call, MenuObservations& menus) {
  ComputerHost& host = call.host;
  Platform& platform = host.platform();
  host.invalidateObservations();
  if (!platform.accessibilityTrusted()) throw fail(TextKey::accessibilityRequired);
  RunningApp target = app(platform, call.arguments.text("app_bundle_id"));
  const std::optional<double> launchDate = target->launchDate();
  const std::int32_t pid = target->processIdentifier();
  AXElement application = platform.axApplication(pid);

  AXElement context;
  std::optional<Rect> contextFrame;
  if (call.arguments.has("window_id")) {
    const auto windowID = static_cast<std::uint32_t>(call.arguments.integer("window_id"));
    ResolvedWindow resolved = co_await axWindow(call, *target, windowID);
    contextFrame = frame(platform, resolved.axWindow);
    if (!platform.axEqual(resolved.axWindow, resolved.owner) || !contextFrame) throw fail(TextKey::menuContextDialog);
    co_await focusWindow(call, *target, launchDate, resolved.axWindow, resolved.axWindow, *contextFrame);
    context = resolved.axWindow;
  } else {
    if (!isFrontmost(platform, *target)) {
      target->activate(kActivateAllWindows);
      co_await platform.pause(kMenuActivationPause);
    }
    if (application) context = axElement(platform, application, "AXFocusedWindow");
    if (context) contextFrame = frame(platform, context);
  }
  host.checkLease(call.lease);

  AXElement root = application ? axElement(platform, application, "AXMenuBar") : nullptr;
  if (target->isTerminated() || target->launchDate() != launchDate || !isFrontmost(platform, *target) || !root)
    throw fail(TextKey::menuBarUnavailable);
  MenuTree tree = menuTree(platform, root, pid);

  MenuObservation observation;
  observation.id = newSnapshotID();
  observation.uptime = platform.uptimeSeconds();
  observation.app = target;
  observation.launchDate = launchDate;
  observation.lease = call.lease;
  observation.root = root;
  observation.context = context;
  observation.contextFrame = contextFrame;
  observation.elements = std::move(tree.elements);
  observation.nodes = tree.nodes;
  observation.pathDigests = std::move(tree.pathDigests);
  const std::string contextTitle = context ? bounded(titleOf(platform, context)) : std::string();
  host.checkLease(call.lease);
  json::Object result{
      {"menu_snapshot_id", observation.id},
      {"app_bundle_id", target->bundleIdentifier().value_or("")},
      {"pid", pid},
      {"expires_in_seconds", static_cast<std::int64_t>(kMenuObservationLifetime)},
      {"context_title", contextTitle},
      {"elements", std::move(tree.nodes)},
      {"truncated", tree.truncated},
      {"next", helperText(TextKey::nextMenuSnapshot)},
  };
  menus.current = std::move(observation);
  co_return result;
}

Task<json::Object> menuActionTool(ToolCall& call, MenuObservations& menus) {
  ComputerHost& host = call.host;
  Platform& platform = host.platform();
  // Every call uses the observation up, whatever its outcome.
  std::optional<MenuObservation> taken = std::move(menus.current);
  menus.current.reset();
  host.invalidateObservations();
  if (!taken || !call.arguments.has("menu_snapshot_id") ||
      !sameObservationID(call.arguments.text("menu_snapshot_id"), taken->id) ||
      taken->lease != std::optional<Lease>(call.lease) ||
      !(platform.uptimeSeconds() - taken->uptime <= kMenuObservationLifetime))
    throw fail(TextKey::menuStale);
  const MenuObservation& observed = *taken;
  RunningApplication& target = *observed.app;
  if (!platform.accessibilityTrusted()) throw fail(TextKey::accessibilityRequired);
  host.checkLease(call.lease);
  if (target.isTerminated() || target.launchDate() != observed.launchDate) throw fail(TextKey::menuAppRestarted);

  if (observed.context && observed.contextFrame) {
    co_await focusWindow(call, target, observed.launchDate, observed.context, observed.context, *observed.contextFrame);
  } else if (!isFrontmost(platform, target)) {
    target.activate(kActivateAllWindows);
    co_await platform.pause(kMenuActivationPause);
  }

  const std::int32_t pid = target.processIdentifier();
  AXElement application = platform.axApplication(pid);
  AXElement focusedWindow = application ? axElement(platform, application, "AXFocusedWindow") : nullptr;
  AXElement root = application ? axElement(platform, application, "AXMenuBar") : nullptr;
  const bool contextHolds =
      observed.context ? focusedWindow && platform.axEqual(focusedWindow, observed.context) : !focusedWindow;
  if (!isFrontmost(platform, target) || !contextHolds || !root || !platform.axEqual(root, observed.root))
    throw fail(TextKey::menuContextChanged);

  const auto index = static_cast<std::size_t>(call.arguments.integer("element_id") - 1);
  MenuTree fresh = menuTree(platform, observed.root, pid);
  if (index >= observed.elements.size()) throw fail(TextKey::menuElementGone);
  const AXElement& element = observed.elements[index];
  auto found = std::ranges::find_if(fresh.elements, [&](const AXElement& e) { return platform.axEqual(e, element); });
  if (found == fresh.elements.end()) throw fail(TextKey::menuElementGone);
  const auto freshIndex = static_cast<std::size_t>(found - fresh.elements.begin());
  const json::Object& freshNode = fresh.nodes[freshIndex].as_object();
  if (withoutElementID(observed.nodes[index].as_object()) != withoutElementID(freshNode) ||
      observed.pathDigests[index] != fresh.pathDigests[freshIndex])
    throw fail(TextKey::menuElementChanged);

  const std::string action(call.arguments.text("action"));
  performMenuAction(
      action, strings(freshNode.at("supported_actions")), [&] { checkMenuContext(call, observed, application); },
      [&] { return platform.axPerformAction(element, action); });
  co_return json::Object{{"action_confirmed", true}, {"next", helperText(TextKey::nextMenuAction)}};
}

void performMenuAction(std::string_view action, const std::vector<std::string>& observed,
                       const std::function<void()>& check, const std::function<std::int32_t()>& perform) {
  const bool offered =
      std::ranges::find(observed, action) != observed.end() && (action == "AXPress" || action == "AXShowMenu");
  if (!offered) throw fail(TextKey::menuActionUnsupported);
  check();
  const std::int32_t result = perform();
  if (result != kAXSuccess) throw fail(TextKey::menuActionUnconfirmed, {{"axResult", std::to_string(result)}});
}

void checkMenuContext(ToolCall& call, const MenuObservation& observation, const AXElement& application) {
  Platform& platform = call.host.platform();
  call.host.checkLease(call.lease);
  AXElement focusedWindow = application ? axElement(platform, application, "AXFocusedWindow") : nullptr;
  if (!sameProcess(platform, *observation.app, observation.launchDate)) throw fail(TextKey::menuContextInactive);
  const bool holds =
      observation.context ? focusedWindow && platform.axEqual(focusedWindow, observation.context) : !focusedWindow;
  if (!holds) throw fail(TextKey::menuContextInactive);
}

}  // namespace norvale::computer
