#include "computer/observe/focus.h"

#include "computer/core/host_error.h"
#include "computer/observe/ax_readers.h"
#include "shared/text_bounds.h"

#include <vector>

namespace norvale::computer {

// "focus_verified" is always false: these diagnostics only ever go with a
// failed focus verification.
json::Object SurfaceFocusDiagnostics::json() const {
  return {
      {"activation_requested", requested}, {"ax_raise_result", raiseResult},      {"focus_verified", false},
      {"target_role", targetRole},         {"focused_surface_role", focusedRole}, {"owner_verified", ownerVerified}};
}

namespace {

bool sameLaunch(const RunningApplication& app, std::optional<double> launchDate) {
  return !app.isTerminated() && app.launchDate() == launchDate;
}

}  // namespace

bool isAttached(Platform& platform, std::int32_t pid, const AXElement& surface, const AXElement& owner) {
  if (!isSurfaceRole(roleOf(platform, surface))) return false;
  if (text(platform, owner, "AXRole") != "AXWindow") return false;
  if (pidOf(platform, owner) != pid) return false;
  AXElement attached = axElement(platform, surface, "AXWindow");
  if (attached && !platform.axEqual(attached, owner)) return false;
  return walksUpTo(platform, surface, owner, pid);
}

bool belongsToSurface(Platform& platform, const AXElement& element, const AXElement& surface, const AXElement& owner,
                      std::int32_t pid) {
  AXElement extra = platform.axEqual(owner, surface) ? nullptr : owner;
  bool belongs = false;
  walkParents(platform, element, [&](const AXElement& current, int) {
    if (pidOf(platform, current) != pid) return Walk::Stop;
    if (namesAnotherElement(platform, current, "AXWindow", surface, extra)) return Walk::Stop;
    if (platform.axEqual(current, surface)) {
      belongs = true;
      return Walk::Stop;
    }
    std::string role = roleOf(platform, current);
    if (role == "AXWindow" || isSurfaceRole(role)) return Walk::Stop;
    if (namesAnotherElement(platform, current, "AXTopLevelUIElement", surface, extra)) return Walk::Stop;
    return Walk::Up;
  });
  return belongs;
}

bool windowHasFocus(Platform& platform, const RunningApplication& app, const AXElement& surface, const AXElement& owner,
                    const Rect& rect) {
  const std::int32_t pid = app.processIdentifier();
  if (platform.frontmostProcessID() != pid) return false;
  AXElement application = platform.axApplication(pid);
  if (!application) return false;
  platform.axSetMessagingTimeout(application, kFocusTimeout);
  platform.axSetMessagingTimeout(surface, kFocusTimeout);
  auto surfaceRect = frame(platform, surface);
  if (!surfaceRect || !sameRect(*surfaceRect, rect)) return false;
  const bool plain = platform.axEqual(surface, owner);
  if (!plain && !isAttached(platform, pid, surface, owner)) return false;

  AXElement focusedWindow = axElement(platform, application, "AXFocusedWindow");
  AXElement focusedElement = axElement(platform, application, "AXFocusedUIElement");
  if (focusedWindow && focusedElement && belongsToSurface(platform, focusedElement, surface, owner, pid)) {
    if (platform.axEqual(focusedWindow, surface)) return true;
    if (!plain && (platform.axEqual(focusedWindow, owner) || (isSurfaceRole(roleOf(platform, focusedWindow)) &&
                                                              walksUpTo(platform, surface, focusedWindow, pid))))
      return true;
  }
  if (isPopupRole(roleOf(platform, surface))) {
    AXElement again = axElement(platform, application, "AXFocusedWindow");
    if (again && platform.axEqual(again, owner)) {
      AXElement element = axElement(platform, application, "AXFocusedUIElement");
      if (element) return belongsToSurface(platform, element, owner, owner, pid);
    }
  }
  return false;
}

bool sameProcess(Platform& platform, const RunningApplication& app, std::optional<double> launchDate) {
  if (!sameLaunch(app, launchDate)) return false;
  return platform.frontmostProcessID() == app.processIdentifier();
}

Task<void> focusWindow(ToolCall& call, RunningApplication& app, std::optional<double> launchDate, AXElement surface,
                       AXElement owner, Rect rect) {
  Platform& platform = call.host.platform();
  const std::int32_t pid = app.processIdentifier();
  platform.axSetMessagingTimeout(surface, kFocusTimeout);
  platform.axSetMessagingTimeout(owner, kFocusTimeout);
  const double start = platform.uptimeSeconds();
  const bool plain = platform.axEqual(surface, owner);

  // The surface must still be the observed one before every look at focus.
  auto stillThere = [&] {
    call.host.checkLease(call.lease);
    if (!sameLaunch(app, launchDate)) throw fail(TextKey::selectedWindowChanged);
    auto current = frame(platform, surface);
    if (!current || !sameRect(*current, rect)) throw fail(TextKey::selectedWindowChanged);
    if (!plain && !isAttached(platform, pid, surface, owner)) throw fail(TextKey::dialogDetached);
  };

  stillThere();
  if (windowHasFocus(platform, app, surface, owner, rect)) co_return;
  const bool requested = app.activate(kActivateAllWindows);
  stillThere();
  if (windowHasFocus(platform, app, surface, owner, rect)) co_return;
  if (!plain) platform.axPerformAction(owner, "AXRaise");
  const std::int32_t raiseResult = platform.axPerformAction(surface, "AXRaise");

  for (int check = 0; check < kFocusChecks; ++check) {
    if (platform.uptimeSeconds() >= start + kFocusDeadline) break;
    stillThere();
    if (windowHasFocus(platform, app, surface, owner, rect)) co_return;
    if (check == kFocusChecks - 1) break;
    if (platform.uptimeSeconds() < start + kFocusDeadline) co_await platform.pause(kFocusPause);
  }

  AXElement application = platform.axApplication(pid);
  std::string focusedRole;
  if (application) {
    platform.axSetMessagingTimeout(application, kFocusTimeout);
    if (AXElement window = axElement(platform, application, "AXFocusedWindow"))
      focusedRole = prefixCharacters(roleOf(platform, window), kRoleCharacters);
  }
  throw fail(
      TextKey::surfaceActivationFailed, {},
      SurfaceFocusDiagnostics{requested, raiseResult, prefixCharacters(roleOf(platform, surface), kRoleCharacters),
                              focusedRole, plain || isAttached(platform, pid, surface, owner)});
}

void focused(Platform& platform, const RunningApplication& app, std::optional<double> launchDate,
             const AXElement& surface, const AXElement& owner, std::uint32_t windowID, const Rect& rect) {
  if (!sameProcess(platform, app, launchDate)) throw fail(TextKey::targetNotFront);
  if (!windowHasFocus(platform, app, surface, owner, rect)) throw fail(TextKey::activeSurfaceChanged);
  if (!isPopupRole(roleOf(platform, surface))) return;
  for (const WindowInfo& entry : platform.windowInfo(windowID)) {
    if (entry.number != windowID) continue;
    if (entry.ownerPID == app.processIdentifier() && entry.onScreen == true && entry.bounds &&
        sameRect(*entry.bounds, rect))
      return;
    break;
  }
  throw fail(TextKey::popupChanged);
}

}  // namespace norvale::computer
