#include "computer/platform/sim/sim_drags.h"

#include <algorithm>

namespace norvale::computer {

std::shared_ptr<SimDragging> SimDragging::attach(SimDesktop& desktop) {
  std::shared_ptr<SimDragging> dragging(new SimDragging(desktop));
  // The desktop keeps it as long as it posts events.
  desktop.eventListeners.push_back([dragging](const InputEvent& event) { dragging->posted(event); });
  return dragging;
}

void SimDragging::makeDraggable(int element) { draggable_.push_back(element); }
void SimDragging::makeDropTarget(int element) { dropTargets_.push_back(element); }

namespace {

void moveBy(SimDesktop& desktop, int id, double dx, double dy, int depth = 0) {
  SimElement& element = desktop.element(id);
  if (element.frame) {
    element.frame->x += dx;
    element.frame->y += dy;
  }
  if (depth < 64)
    for (int child : element.children) moveBy(desktop, child, dx, dy, depth + 1);
}

// The nearest "AXWindow" above the element, looked up without a read the
// host could observe.
const SimElement* enclosingWindow(SimDesktop& desktop, const SimElement& element) {
  int current = element.parent;
  for (int steps = 0; current && steps < 256; ++steps) {
    const SimElement& above = desktop.element(current);
    auto role = above.attributes.find("AXRole");
    if (role != above.attributes.end() && std::holds_alternative<std::string>(role->second) &&
        std::get<std::string>(role->second) == "AXWindow")
      return &above;
    current = above.parent;
  }
  return nullptr;
}

// The last of `candidates` (the topmost) that lies in the front window at
// the point, or 0.
int topmostAt(SimDesktop& desktop, const std::vector<int>& candidates, Point point, int except) {
  for (const WindowInfo& window : desktop.onScreenWindowInfo()) {
    if (!window.bounds || !window.bounds->contains(point)) continue;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      if (*it == except) continue;
      const SimElement& element = desktop.element(*it);
      if (element.gone || element.pid != window.ownerPID || !element.frame || !element.frame->contains(point)) continue;
      const SimElement* windowElement = enclosingWindow(desktop, element);
      if (windowElement && windowElement->frame && *windowElement->frame == *window.bounds) return *it;
    }
    return 0;  // only the front window at the point takes the pointer
  }
  return 0;
}

}  // namespace

int SimDragging::draggableAt(Point point) const { return topmostAt(desktop_, draggable_, point, 0); }
int SimDragging::dropTargetAt(Point point) const { return topmostAt(desktop_, dropTargets_, point, carried_); }

void SimDragging::posted(const InputEvent& event) {
  switch (event.type) {
    case EventType::LeftMouseDown:
      carried_ = draggableAt(event.location);
      grabbed_ = event.location;
      break;
    case EventType::LeftMouseDragged:
    case EventType::LeftMouseUp:
      if (!carried_) break;
      moveBy(desktop_, carried_, event.location.x - grabbed_.x, event.location.y - grabbed_.y);
      grabbed_ = event.location;
      if (event.type == EventType::LeftMouseUp) {
        Drop drop{carried_, dropTargetAt(event.location), event.location};
        SimElement& element = desktop_.element(carried_);
        if (drop.target && drop.target != element.parent) {
          if (element.parent) std::erase(desktop_.element(element.parent).children, carried_);
          element.parent = drop.target;
          desktop_.element(drop.target).children.push_back(carried_);
        }
        drops_.push_back(drop);
        carried_ = 0;
      }
      break;
    default:
      break;
  }
}

}  // namespace norvale::computer
