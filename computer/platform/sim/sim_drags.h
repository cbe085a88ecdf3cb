// Dragging on the simulated desktop. A left button pressed on a draggable
// element carries it with the pointer: its frame follows every dragged
// event. Released over a drop target of another window, the element moves
// into that target (its children); released anywhere else, it stays where
// the pointer left it. Built in C++ here or from a scene's "draggable" and
// "drop_target" (README.md); windows in front of others cover their path.
#pragma once

#include "computer/platform/sim/sim_desktop.h"

#include <memory>
#include <optional>
#include <vector>

namespace norvale::computer {

class SimDragging {
 public:
  // Follows the pointer events posted to `desktop`, which keeps it.
  static std::shared_ptr<SimDragging> attach(SimDesktop& desktop);

  void makeDraggable(int element);
  void makeDropTarget(int element);

  struct Drop {
    int element = 0;
    int target = 0;  // 0: released where no drop target was
    Point at;
    bool operator==(const Drop&) const = default;
  };
  // Every finished drag, in order.
  const std::vector<Drop>& drops() const { return drops_; }
  // The element being carried, or 0.
  int carried() const { return carried_; }

 private:
  explicit SimDragging(SimDesktop& desktop) : desktop_(desktop) {}
  void posted(const InputEvent& event);
  int draggableAt(Point point) const;
  int dropTargetAt(Point point) const;

  SimDesktop& desktop_;
  std::vector<int> draggable_;
  std::vector<int> dropTargets_;
  int carried_ = 0;
  Point grabbed_;
  std::vector<Drop> drops_;
};

}  // namespace norvale::computer
