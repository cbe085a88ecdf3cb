// Input events as every desktop builds them: the fields an event of each
// kind carries. A backend decides only whether it can create one at all.
#pragma once

#include "computer/platform/platform.h"

#include <cstdint>

namespace norvale::computer {

// Whether `type` is a pointer event a desktop creates: the buttons going
// down or up, a move, a drag with the left button.
bool isMouseEventType(EventType type);

InputEvent mouseEventOf(EventType type, Point location, MouseButton button);
InputEvent keyboardEventOf(std::uint16_t keyCode, bool keyDown);
InputEvent scrollWheelEventOf(std::int32_t wheel1, std::int32_t wheel2);

}  // namespace norvale::computer
