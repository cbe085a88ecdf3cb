#include "computer/act/pointer_events.h"

#include <cmath>

namespace norvale::computer {

std::uint64_t mouseFlags(const std::vector<std::string>& names) {
  std::uint64_t flags = 0;
  for (const std::string& name : names) {
    if (name == "command") flags |= kEventFlagCommand;
    if (name == "shift") flags |= kEventFlagShift;
    if (name == "option") flags |= kEventFlagAlternate;
    if (name == "control") flags |= kEventFlagControl;
  }
  return flags;
}

ImageMapping imageMapping(const Snapshot& snapshot) {
  return ImageMapping{static_cast<double>(snapshot.width), static_cast<double>(snapshot.height), snapshot.imageFrame,
                      snapshot.frame};
}

std::uint64_t uptimeNanoseconds(Platform& platform) {
  const double nanoseconds = std::floor(platform.uptimeSeconds() * 1e9);
  return nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0;
}

InputEvent mouseEvent(Platform& platform, EventType type, Point location, MouseButton button, FailureKey whenMissing) {
  std::optional<InputEvent> event = platform.createMouseEvent(type, location, button);
  if (!event) throw fail(whenMissing);
  return *event;
}

void postStamped(Platform& platform, InputEvent& event) {
  event.timestampNanoseconds = uptimeNanoseconds(platform);
  platform.postEvent(event);
}

}  // namespace norvale::computer
