// Window activation and the focus checks: whether the observed surface holds
// keyboard focus, bringing it there, and the check run before every capture
// and action.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>

namespace norvale::computer {

inline constexpr double kFocusTimeout = 0.2;
inline constexpr double kFocusDeadline = 2.0;
inline constexpr int kFocusChecks = 8;
inline constexpr double kFocusPause = 0.1;
inline constexpr std::size_t kRoleCharacters = 80;

// Why the surface did not get focus: attached to surfaceActivationFailed.
struct SurfaceFocusDiagnostics {
  bool requested = false;
  std::int32_t raiseResult = 0;
  std::string targetRole;
  std::string focusedRole;
  bool ownerVerified = false;

  json::Object json() const;
};

// Whether `element` lies on the surface: an upward walk that stops at the
// surface and refuses other windows and surfaces on the way.
bool belongsToSurface(Platform& platform, const AXElement& element, const AXElement& surface, const AXElement& owner,
                      std::int32_t pid);

// Read-only: the application is frontmost, the surface sits at `rect` and
// the focused window and element are on it.
bool windowHasFocus(Platform& platform, const RunningApplication& app, const AXElement& surface, const AXElement& owner,
                    const Rect& rect);

// The sheet, popover or menu still hangs on its owner window.
bool isAttached(Platform& platform, std::int32_t pid, const AXElement& surface, const AXElement& owner);

// Not terminated, same launch date and frontmost.
bool sameProcess(Platform& platform, const RunningApplication& app, std::optional<double> launchDate);

// Activates the application and raises the surface until it holds focus.
// Fails with selectedWindowChanged, dialogDetached, surfaceActivationFailed
// (with SurfaceFocusDiagnostics), or the lease check's failures.
Task<void> focusWindow(ToolCall& call, RunningApplication& app, std::optional<double> launchDate, AXElement surface,
                       AXElement owner, Rect rect);

// The check before a capture or an action; never changes focus. Fails with
// targetNotFront, activeSurfaceChanged or popupChanged.
void focused(Platform& platform, const RunningApplication& app, std::optional<double> launchDate,
             const AXElement& surface, const AXElement& owner, std::uint32_t windowID, const Rect& rect);

}  // namespace norvale::computer
