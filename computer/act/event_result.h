// The answer of every tool that posted input events: which application and
// window got them, and the hint to look again before the next action.
#pragma once

#include "computer/observe/observations.h"
#include "shared/json.h"

namespace norvale::computer {

// {"event_sent": true, "app_bundle_id", "window_id", "next"}.
json::Object eventResult(const Snapshot& snapshot);

}  // namespace norvale::computer
