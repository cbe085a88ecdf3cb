#include "computer/act/target_checks.h"

#include "computer/core/arguments.h"
#include "computer/core/host_error.h"
#include "computer/core/tool_catalogue.h"
#include "computer/observe/ax_readers.h"
#include "computer/observe/element_snapshot.h"
#include "computer/observe/focus.h"
#include "computer/observe/hit_target_diagnostics.h"

#include <algorithm>
#include <string>
#include <vector>

namespace norvale::computer {

namespace {

constexpr std::string_view kPasswordRole = "AXSecureTextField";

// Roles that end every upward walk: another surface stands in the way.
bool isForeignSurfaceRole(std::string_view role) { return role == "AXWindow" || isSurfaceRole(role); }

// The overlap of two rectangles, normalised; none when they do not meet.
std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  const double minX = std::max(a.minX(), b.minX()), maxX = std::min(a.maxX(), b.maxX());
  const double minY = std::max(a.minY(), b.minY()), maxY = std::min(a.maxY(), b.maxY());
  if (!(maxX >= minX && maxY >= minY)) return std::nullopt;
  return Rect{minX, minY, maxX - minX, maxY - minY};
}

// Whether the snapshot observes a dialog attached to its window (a sheet).
bool observesDialog(Platform& platform, const Snapshot& snapshot) {
  return !platform.axEqual(snapshot.axWindow, snapshot.axOwnerWindow);
}

bool observesPopup(Platform& platform, const Snapshot& snapshot) {
  return isPopupRole(roleOf(platform, snapshot.axWindow));
}

// Why a window the server named is not one the snapshot's events may reach;
// none when it is.
std::optional<std::string> foreignReceiver(Platform& platform, const Snapshot& snapshot, const InputWindow& window,
                                           bool ownUnlisted) {
  if (window.windowID && *window.windowID == snapshot.windowID) return std::nullopt;
  if (window.processID != snapshot.app->processIdentifier()) return "different_process";
  if (window.windowID) {
    if (window.attachedTo == snapshot.windowID) return std::nullopt;
    return "different_window";
  }
  if (ownUnlisted || observesPopup(platform, snapshot)) return std::nullopt;
  return "different_surface";
}

}  // namespace

std::string_view fieldActionName(FieldAction action) {
  return action == FieldAction::SetValue ? "set_value" : "select_text";
}

void focusedOn(Platform& platform, const Snapshot& snapshot) {
  focused(platform, *snapshot.app, snapshot.launchDate, snapshot.axWindow, snapshot.axOwnerWindow, snapshot.windowID,
          snapshot.frame);
}

void secureInput(Platform& platform, const Snapshot& snapshot) {
  if (platform.secureEventInputEnabled()) throw fail(TextKey::inputProtected);
  const std::int32_t pid = snapshot.app->processIdentifier();
  AXElement application = platform.axApplication(pid);
  if (isPopupRole(roleOf(platform, snapshot.axWindow))) {
    AXElement focusedElement = application ? axElement(platform, application, "AXFocusedUIElement") : nullptr;
    if (!focusedElement || !belongsToSurface(platform, focusedElement, snapshot.axWindow, snapshot.axOwnerWindow, pid))
      throw fail(TextKey::popupKeyboardFocus);
  }
  AXElement focusedElement = application ? axElement(platform, application, "AXFocusedUIElement") : nullptr;
  if (!focusedElement) return;
  if (roleOf(platform, focusedElement) == kPasswordRole ||
      text(platform, focusedElement, "AXSubrole").value_or("") == kPasswordRole)
    throw fail(TextKey::passwordField);
}

AXElement hitTarget(Platform& platform, const Snapshot& snapshot, Point point) {
  AXResult<AXElement> hit = platform.axElementAtPosition(static_cast<float>(point.x), static_cast<float>(point.y));
  if (!hit.ok() || !hit.value)
    throw fail(TextKey::hitUnavailable, {}, HitTargetDiagnostics{hit.error, "hit_unavailable", 0});

  const AXElement& surface = snapshot.axWindow;
  const AXElement owner = platform.axEqual(snapshot.axOwnerWindow, surface) ? nullptr : snapshot.axOwnerWindow;
  const std::int32_t pid = snapshot.app->processIdentifier();
  auto rejected = [](std::string resolution, int steps) {
    return fail(TextKey::hitOtherWindow, {}, HitTargetDiagnostics{0, std::move(resolution), steps});
  };
  const WalkResult walk = walkParents(platform, hit.value, [&](const AXElement& current, int steps) {
    if (pidOf(platform, current) != pid) throw rejected("different_process", steps);
    if (namesAnotherElement(platform, current, "AXWindow", surface, owner)) throw rejected("different_window", steps);
    if (platform.axEqual(current, surface)) return Walk::Stop;
    if (isForeignSurfaceRole(roleOf(platform, current))) throw rejected("different_surface", steps);
    if (namesAnotherElement(platform, current, "AXTopLevelUIElement", surface, owner))
      throw rejected("different_surface", steps);
    return Walk::Up;
  });
  if (walk.end == WalkEnd::NoParent) throw rejected("unresolved_window", walk.steps);
  if (walk.end == WalkEnd::Limit) throw rejected("ancestor_limit", walk.steps);
  return hit.value;
}

void pointerReceiver(Platform& platform, const Snapshot& snapshot, Point point, PointerGrab grab) {
  auto rejected = [](std::string resolution) {
    return fail(TextKey::hitOtherWindow, {}, HitTargetDiagnostics{0, std::move(resolution), 0});
  };
  // An open menu or popover grabs the pointer itself; any other grab takes
  // the events away.
  if (grab == PointerGrab::Refused && platform.pointerGrabbed() && !observesPopup(platform, snapshot))
    throw rejected("different_surface");
  std::optional<InputWindow> window = platform.pointerWindowAt(point);
  if (!window) throw fail(TextKey::hitUnavailable, {}, HitTargetDiagnostics{0, "hit_unavailable", 0});
  if (auto why = foreignReceiver(platform, snapshot, *window, grab == PointerGrab::Expected)) throw rejected(*why);
}

void keyboardReceiver(Platform& platform, const Snapshot& snapshot) {
  std::optional<InputWindow> focus = platform.keyboardFocusWindow();
  if (!focus) throw fail(TextKey::keyboardForegroundLost);
  const bool ownWindow = focus->windowID && *focus->windowID == snapshot.windowID;
  const bool ownProcess = focus->processID == snapshot.app->processIdentifier();
  // An observed dialog takes the keys in its own window, an observed menu or
  // popover in one of the application's unlisted windows; any other window,
  // a dialog in front of an observed window included, takes them away.
  const bool observedDialog =
      focus->windowID && focus->attachedTo == snapshot.windowID && ownProcess && observesDialog(platform, snapshot);
  const bool observedPopup = !focus->windowID && ownProcess && observesPopup(platform, snapshot);
  if (!ownWindow && !observedDialog && !observedPopup) throw fail(TextKey::keyboardForegroundLost);
  // An open menu or popover grabs the keyboard itself; any other grab takes
  // the keys away.
  if (platform.keyboardGrabbed() && !observesPopup(platform, snapshot)) throw fail(TextKey::keyboardForegroundLost);
}

AXElement checkedField(ToolCall& call, const Snapshot& snapshot, FieldAction action) {
  Platform& platform = call.host.platform();
  const std::int64_t id = call.arguments.integer("element_id");
  if (static_cast<std::size_t>(id - 1) >= snapshot.elements.size()) throw fail(TextKey::elementNotInSnapshot);
  AXElement field = snapshot.elements[static_cast<std::size_t>(id - 1)];
  platform.axSetMessagingTimeout(field, kFieldTimeout);

  call.host.checkLease(call.lease);
  focusedOn(platform, snapshot);
  secureInput(platform, snapshot);

  const std::int32_t pid = snapshot.app->processIdentifier();
  if (!belongsToSurface(platform, field, snapshot.axWindow, snapshot.axOwnerWindow, pid))
    throw fail(TextKey::fieldNotSettable);
  const std::vector<std::string> capabilities = fieldCapabilities(platform, field);
  if (std::find(capabilities.begin(), capabilities.end(), fieldActionName(action)) == capabilities.end())
    throw fail(TextKey::fieldNotSettable);
  std::optional<Rect> rect = frame(platform, field);
  if (!rect) throw fail(TextKey::fieldNotSettable);

  std::optional<Rect> visible = intersection(*rect, snapshot.frame);
  if (!visible || !(visible->width > kMinVisibleFieldSize) || !(visible->height > kMinVisibleFieldSize))
    throw fail(TextKey::fieldNotVisible);
  AXElement hit =
      hitTarget(platform, snapshot, Point{visible->x + visible->width / 2, visible->y + visible->height / 2});
  if (!walksUpTo(platform, hit, field, pid, Surfaces::Stop)) throw fail(TextKey::fieldObscured);

  if (action == FieldAction::SelectText) {
    AXElement application = platform.axApplication(pid);
    AXElement focusedElement = application ? axElement(platform, application, "AXFocusedUIElement") : nullptr;
    if (!focusedElement || !walksUpTo(platform, focusedElement, field, pid, Surfaces::Stop))
      throw fail(TextKey::fieldNotFocused);
  }
  call.host.checkLease(call.lease);
  return field;
}

void keyboardForegroundCheck(Platform& platform, const Snapshot& snapshot) {
  if (!sameProcess(platform, *snapshot.app, snapshot.launchDate)) throw fail(TextKey::keyboardForegroundLost);
  // Another window of the same application in front would take the keys
  // until the next typing check; where the platform names the key window
  // cheaply, a plain window's snapshot must still be it.
  if (platform.axEqual(snapshot.axWindow, snapshot.axOwnerWindow)) {
    std::optional<std::uint32_t> keyWindow = platform.keyboardWindow();
    if (keyWindow && *keyWindow != snapshot.windowID) throw fail(TextKey::keyboardForegroundLost);
  }
  keyboardReceiver(platform, snapshot);
  if (platform.secureEventInputEnabled()) throw fail(TextKey::typingProtected);
}

void dragHit(Platform& platform, const Snapshot& source, const Snapshot& target, Point point, PointerGrab grab) {
  for (const Snapshot* snapshot : {&source, &target}) {
    if (!snapshot->frame.contains(point)) continue;
    try {
      hitTarget(platform, *snapshot, point);
      pointerReceiver(platform, *snapshot, point, grab);
      return;
    } catch (const HostError&) {
      // Not on this surface; the other one may still hold the point.
    }
  }
  throw fail(TextKey::dragPathObscured);
}

void dragFocus(Platform& platform, const Snapshot& source, const Snapshot& target) {
  for (const Snapshot* snapshot : {&source, &target})
    if (windowHasFocus(platform, *snapshot->app, snapshot->axWindow, snapshot->axOwnerWindow, snapshot->frame)) return;
  throw fail(TextKey::dragFocusChanged);
}

void pointerCheck(ToolCall& call, const Snapshot& snapshot, Point point, PointerGrab grab) {
  Platform& platform = call.host.platform();
  call.host.checkLease(call.lease);
  focusedOn(platform, snapshot);
  hitTarget(platform, snapshot, point);
  pointerReceiver(platform, snapshot, point, grab);
}

void typingCheck(ToolCall& call, const Snapshot& snapshot) {
  Platform& platform = call.host.platform();
  call.host.checkLease(call.lease);
  focusedOn(platform, snapshot);
  secureInput(platform, snapshot);
}

void planPointCheck(ToolCall& call, const Snapshot& source, const Snapshot& target, Point point, PointerGrab grab) {
  Platform& platform = call.host.platform();
  validateWindowIdentity(call, source, ContentCheck::Skip);
  validateWindowIdentity(call, target, ContentCheck::Skip);
  dragFocus(platform, source, target);
  dragHit(platform, source, target, point, grab);
}

void planEndCheck(ToolCall& call, const Snapshot& source, const Snapshot& target, Point last) {
  Platform& platform = call.host.platform();
  validateWindowIdentity(call, source, ContentCheck::Skip);
  validateWindowIdentity(call, target, ContentCheck::Skip);
  dragFocus(platform, source, target);
  hitTarget(platform, target, last);
  pointerReceiver(platform, target, last, PointerGrab::Expected);
}

}  // namespace norvale::computer
