// Building and posting pointer events: the modifier flags of a call, the
// image-to-screen mapping of a snapshot, mouse events created or refused
// with the caller's failure text, and posting stamped with the uptime. The
// pointer tools and the drags share these.
#pragma once

#include "computer/core/arguments.h"
#include "computer/core/host_error.h"
#include "computer/observe/observations.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norvale::computer {

// The bitwise OR of the flags of "command", "shift", "option" and
// "control"; other names add nothing.
std::uint64_t mouseFlags(const std::vector<std::string>& names);

// What `point` needs to map an image point of the snapshot to the screen.
ImageMapping imageMapping(const Snapshot& snapshot);

// The uptime clock in nanoseconds, as events are stamped.
std::uint64_t uptimeNanoseconds(Platform& platform);

// A mouse event of `type` at `location`; throws `whenMissing` (an
// EVENT_FAILED text) when the platform cannot create it.
InputEvent mouseEvent(Platform& platform, EventType type, Point location, MouseButton button, FailureKey whenMissing);

// Stamps the event with the current uptime and posts it.
void postStamped(Platform& platform, InputEvent& event);

}  // namespace norvale::computer
