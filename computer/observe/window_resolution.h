// Window resolution: a window id of the shareable window list names no
// accessibility element, so `axWindow` finds the one element whose title and
// rectangle fit the window (a plain window) or, for sheets, popovers and
// menus, the surface whose rectangle coincides with it. Ambiguity or no
// evidence is refused with the counts of every attempt.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <vector>

namespace norvale::computer {

inline constexpr int kResolutionAttempts = 4;
inline constexpr double kResolutionPause = 0.1;
inline constexpr double kApplicationTimeout = 1.0;
inline constexpr int kSurfaceSearchVisits = 160;
inline constexpr std::size_t kSurfaceSearchChildren = 160;
inline constexpr int kSurfaceSearchDeepestLevel = 5;

struct AXSurface {
  AXElement element;
  AXElement owner;
  bool isSheet = false;
};

struct ResolvedWindow {
  CaptureWindow window;
  AXElement axWindow;  // the surface
  AXElement owner;     // the window element holding it (the surface itself for a plain window)
};

// What every attempt of the resolution saw: attached to its refusal.
struct WindowMatchAttempt {
  std::int64_t attempt = 0;
  std::vector<double> screenFrame;
  bool onScreen = false;
  std::int64_t axWindowsResult = 0;
  bool axWindowsListValid = false;
  std::int64_t accessibleWindows = 0;
  std::int64_t readableFrames = 0;
  std::int64_t titleMatches = 0;
  std::int64_t frameMatches = 0;
  std::int64_t exactMatches = 0;
  std::int64_t accessibleSheets = 0;
  bool sheetSearchTruncated = false;
  std::vector<std::vector<double>> titleMatchedFrameDeltas;
};

struct WindowMatchDiagnostics {
  std::uint32_t windowID = 0;
  std::vector<WindowMatchAttempt> attempts;

  json::Object json() const;
};

struct SurfaceSearch {
  bool truncated = false;
  std::vector<AXSurface> surfaces;
};

// Resolves `windowID` of `app` to its surface. Fails with
// accessibilityRequired, windowGoneOnActivation, windowNotAccessible (with
// WindowMatchDiagnostics), the window-list failures and the lease check's.
Task<ResolvedWindow> axWindow(ToolCall& call, const RunningApplication& app, std::uint32_t windowID);

// Where the surface search looks: the seeded surfaces alone (the
// application's own dialogs among its windows, none of them expanded), or
// everything below the application's plain windows and seeded surfaces.
enum class SurfaceScope { Seeds, Everything };

// The bounded breadth-first search for surfaces of `window`.
SurfaceSearch searchSurfaces(Platform& platform, const AXElementList& axWindows, std::int32_t pid,
                             const Rect& windowFrame, SurfaceScope scope = SurfaceScope::Everything);

}  // namespace norvale::computer
