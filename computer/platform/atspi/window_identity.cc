#include "computer/platform/atspi/window_identity.h"

#include <algorithm>
#include <cmath>

namespace norvale::computer::atspi {
namespace {

// A scaled toolkit rounds pixels to its own units: a position by less
// than one unit, a size by as much at each of its two edges.
bool close(double a, double b, double scale) { return std::fabs(a - b) < scale; }
bool closeSize(double a, double b, double scale) { return std::fabs(a - b) < 2 * scale - 1; }

bool sameSize(const Rect& a, const Rect& b, double scale) {
  return closeSize(a.width, b.width, scale) && closeSize(a.height, b.height, scale);
}

bool sameRect(const Rect& a, const Rect& b, double scale) {
  return close(a.x, b.x, scale) && close(a.y, b.y, scale) && sameSize(a, b, scale);
}

Rect scaled(const Rect& r, double s) { return {r.x * s, r.y * s, r.width * s, r.height * s}; }

// The convention under which `reported` describes `window`, if any.
std::optional<WindowIdentity> fit(const Rect& reported, const ClientWindow& window, double scale) {
  const Rect r = scaled(reported, scale);
  WindowIdentity identity{window.id, window.title, window.frame, ExtentsConvention::Screen, scale, {}};
  // Screen extents: the frame (GTK 3), or the client window (Qt 5, and
  // Chromium with its invisible resize borders).
  if (sameRect(r, window.frame, scale) || sameRect(r, window.client, scale)) return identity;
  // A hidden window is not where its toolkit says (a window manager
  // animating a minimise moves it towards its icon): its size tells.
  if (!window.viewable && (sameSize(r, window.frame, scale) || sameSize(r, window.client, scale))) return identity;
  // Window-relative extents (GTK 4): the origin is the client window's, the
  // frame's, or lies inside even margins of the client window (resize
  // borders the toolkit draws itself).
  if (!(std::fabs(r.x) < scale && std::fabs(r.y) < scale)) return std::nullopt;
  identity.convention = ExtentsConvention::WindowRelative;
  if (sameSize(r, window.client, scale)) {
    identity.origin = {window.client.x, window.client.y};
    return identity;
  }
  if (sameSize(r, window.frame, scale)) {
    identity.origin = {window.frame.x, window.frame.y};
    return identity;
  }
  const double mx = (window.client.width - r.width) / 2, my = (window.client.height - r.height) / 2;
  if (mx > 0 && my > 0 && mx <= kMaxClientSideMargin && my <= kMaxClientSideMargin && std::fabs(mx - my) < scale) {
    identity.origin = {window.client.x + mx, window.client.y + my};
    return identity;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WindowIdentity> identifyWindow(const Rect& reported, std::string_view name,
                                             const std::vector<ClientWindow>& candidates) {
  if (!(reported.width > 0 && reported.height > 0)) return std::nullopt;
  // The smallest scale that explains the geometry: an unscaled toolkit
  // never needs a larger one.
  for (double scale : {1.0, 2.0, 3.0}) {
    std::vector<WindowIdentity> fits;
    for (const ClientWindow& window : candidates) {
      if (auto identity = fit(reported, window, scale)) fits.push_back(std::move(*identity));
    }
    if (fits.size() > 1 && !name.empty()) std::erase_if(fits, [&](const auto& f) { return f.title != name; });
    if (fits.size() == 1) return fits.front();
    if (!fits.empty()) return std::nullopt;  // the evidence fits more than one window
  }
  return std::nullopt;
}

std::optional<WindowIdentity> identifyByPlacement(const Rect& reported, std::string_view name,
                                                  const std::vector<ClientWindow>& candidates,
                                                  const PlacementOf& origin) {
  if (!(reported.width > 0 && reported.height > 0) || std::fabs(reported.x) >= 1 || std::fabs(reported.y) >= 1)
    return std::nullopt;
  std::vector<WindowIdentity> placed;
  for (const ClientWindow& window : candidates) {
    if (auto at = origin(window))
      placed.push_back(
          WindowIdentity{window.id, window.title, window.frame, ExtentsConvention::WindowRelative, 1, *at});
  }
  if (placed.size() > 1 && !name.empty()) std::erase_if(placed, [&](const auto& p) { return p.title != name; });
  if (placed.size() == 1) return placed.front();
  return std::nullopt;
}

WindowId keyboardTarget(WindowId window, const std::vector<ClientWindow>& windows) {
  std::vector<WindowId> seen{window};
  for (;;) {
    auto dialog = std::find_if(windows.begin(), windows.end(), [&](const ClientWindow& w) {
      return w.transientFor == window && (w.modal || w.dialog) && w.viewable;
    });
    // A cycle of hints ends at the last window not seen before.
    if (dialog == windows.end() || std::find(seen.begin(), seen.end(), dialog->id) != seen.end()) return window;
    window = dialog->id;
    seen.push_back(window);
  }
}

}  // namespace norvale::computer::atspi
