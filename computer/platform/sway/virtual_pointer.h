// VirtualPointer: a pointer of the compositor's seat
// (zwlr_virtual_pointer_manager_v1) that moves to absolute points of the
// layout, presses buttons and turns the wheel. Every call returns once the
// compositor has handled it, so that whoever checks where the next event
// lands sees the effect of this one. Every wait is bounded; a compositor
// that stops answering or goes away is an error, and the pointer is not used
// again after one.
#pragma once

#include "computer/platform/sway/wayland_connection.h"
#include "computer/vocabulary/geometry.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace norvale::computer::sway {

enum class PointerButton : std::uint32_t {
  Left = 0x110,  // linux/input-event-codes.h: BTN_LEFT
  Right = 0x111,
  Middle = 0x112,
};

enum class ButtonState { Pressed, Released };

class VirtualPointer {
 public:
  // Throws WaylandError (NoCompositor also when the compositor offers no
  // virtual pointers).
  static std::unique_ptr<VirtualPointer> connect(const std::string& display,
                                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // Moves to `point` of the layout whose bounding box (all outputs) is
  // `layout`. Throws PlatformError for a point outside it, WaylandError.
  void moveTo(Point point, const Rect& layout);
  void button(PointerButton button, ButtonState state);
  // Wheel steps: positive scrolls down (vertical) or right (horizontal).
  void scroll(std::int32_t verticalSteps, std::int32_t horizontalSteps);

  bool broken() const { return connection_->broken(); }

  struct Objects;

 private:
  VirtualPointer(std::unique_ptr<WaylandConnection> connection, std::unique_ptr<Objects> objects);
  void frame(const std::string& what);

  std::unique_ptr<WaylandConnection> connection_;
  std::unique_ptr<Objects> objects_;
};

}  // namespace norvale::computer::sway
