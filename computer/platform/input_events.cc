#include "computer/platform/input_events.h"

namespace norvale::computer {

bool isMouseEventType(EventType type) {
  switch (type) {
    case EventType::LeftMouseDown:
    case EventType::LeftMouseUp:
    case EventType::RightMouseDown:
    case EventType::RightMouseUp:
    case EventType::MouseMoved:
    case EventType::LeftMouseDragged:
      return true;
    default:
      return false;
  }
}

InputEvent mouseEventOf(EventType type, Point location, MouseButton button) {
  InputEvent event;
  event.type = type;
  event.location = location;
  event.button = button;
  return event;
}

InputEvent keyboardEventOf(std::uint16_t keyCode, bool keyDown) {
  InputEvent event;
  event.type = keyDown ? EventType::KeyDown : EventType::KeyUp;
  event.keyCode = keyCode;
  return event;
}

InputEvent scrollWheelEventOf(std::int32_t wheel1, std::int32_t wheel2) {
  InputEvent event;
  event.type = EventType::ScrollWheel;
  event.wheel1 = wheel1;
  event.wheel2 = wheel2;
  return event;
}

}  // namespace norvale::computer
