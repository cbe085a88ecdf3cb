#include "computer/platform/sway/sway_delivery.h"

#include <algorithm>

namespace norvale::computer::sway {
namespace {

bool overlaps(const Rect& a, const Rect& b) {
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

}  // namespace

const SwayWindow* windowAt(const SwayDesktop& desktop, Point point) {
  for (const SwayWindow& window : desktop.windows) {
    if (window.shown && window.frame.contains(point)) return &window;
  }
  return nullptr;
}

const SwayWindow* keyboardWindow(const SwayDesktop& desktop) { return desktop.focused(); }

std::optional<std::string> captureRefusal(const SwayDesktop& desktop, std::int64_t conId,
                                          const std::vector<std::int64_t>& allowedInFront) {
  const SwayWindow* window = desktop.window(conId);
  if (window == nullptr) return "the window is gone";
  if (!window->shown) return "the window is not shown";
  const SwayOutput* output = nullptr;
  for (const SwayOutput& candidate : desktop.outputs) {
    if (candidate.name == window->output) output = &candidate;
  }
  const Rect& frame = window->frame;
  if (output == nullptr || frame.minX() < output->rect.minX() || frame.minY() < output->rect.minY() ||
      frame.maxX() > output->rect.maxX() || frame.maxY() > output->rect.maxY()) {
    return "the window reaches outside its output";
  }
  // Windows are opaque rectangles in sway's drawing: whatever lies over the
  // frame, in front of the window, shows in a copy of the output.
  for (const SwayWindow& other : desktop.windows) {
    if (&other == window) break;
    if (!other.shown || !overlaps(other.frame, frame)) continue;
    if (std::find(allowedInFront.begin(), allowedInFront.end(), other.conId) != allowedInFront.end()) continue;
    return "another window covers part of the window";
  }
  return std::nullopt;
}

}  // namespace norvale::computer::sway
