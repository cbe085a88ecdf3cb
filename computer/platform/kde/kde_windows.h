// What KWin's plasma window management says about the windows, as one value
// read at one moment, and the questions the host asks of it: the windows
// front to back, the one at a point, the one with the keyboard, and whether
// another window lies over a rectangle. Pure: nothing here talks to KWin.
//
// KWin lists the windows it manages (with server-side decorations in their
// geometry, client-side shadows outside it), never popups or its own
// surfaces; a menu open in a window belongs to that window's application.
#pragma once

#include "computer/vocabulary/geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer::kde {

// The state flags of org_kde_plasma_window_management.
enum KdeWindowState : std::uint32_t {
  kStateActive = 1u << 0,
  kStateMinimized = 1u << 1,
  kStateKeepAbove = 1u << 4,
  kStateKeepBelow = 1u << 5,
};

struct KdeWindow {
  std::string uuid;      // KWin's internal id, "{…}": what ScreenShot2 takes
  std::uint32_t id = 0;  // the host's id, handed out once per window
  std::optional<std::int32_t> pid;
  std::string title;
  std::string appId;
  std::string resourceName;
  std::optional<std::uint32_t> parent;  // the host id of the window it is transient for
  Rect geometry;                        // on screen, decorations included
  std::uint32_t state = 0;
  bool ready = false;  // KWin sent its initial state

  bool active() const { return (state & kStateActive) != 0; }
  bool minimized() const { return (state & kStateMinimized) != 0; }
  // On screen now: mapped, told, not minimised, with an area.
  bool shown() const { return ready && !minimized() && geometry.width > 0 && geometry.height > 0; }
};

struct KdeDesktop {
  std::vector<KdeWindow> frontToBack;

  const KdeWindow* window(std::uint32_t id) const;
  // The window KWin made active; none when no window is.
  const KdeWindow* active() const;
};

// KWin's stacking order (bottom to top, as its event lists it) applied to
// the windows: listed ones front to back first, then those it left out
// (just mapped, not yet stacked) behind them.
std::vector<KdeWindow> stacked(std::vector<KdeWindow> windows, const std::vector<std::string>& bottomToTop);

// The shown window a pointer event at `point` reaches: the frontmost whose
// geometry holds it. None over the background.
const KdeWindow* windowAt(const KdeDesktop& desktop, Point point);

// Why the window's rectangle would not be only its own now: gone, not
// shown, or another shown window (other than `allowedInFront`) lying over
// part of it. None when nothing covers it.
std::optional<std::string> coverRefusal(const KdeDesktop& desktop, std::uint32_t id,
                                        const std::vector<std::uint32_t>& allowedInFront = {});

// The uuids of a stacking_order_uuid_changed event (";"-separated), at
// most `limit` of them.
std::vector<std::string> splitUuids(const std::string& list, std::size_t limit = 4096);

}  // namespace norvale::computer::kde
