// Why a hit test refused the target point: attached to hitUnavailable and
// hitOtherWindow by the target checks of the actions. It lives with the
// observation tools, below the actions, so that every action can raise it.
#pragma once

#include "shared/json.h"

#include <cstdint>
#include <string>

namespace norvale::computer {

struct HitTargetDiagnostics {
  std::int32_t result = 0;  // the accessibility result of the hit test
  std::string resolution;   // how the element found was related to the window
  std::int64_t ancestors = 0;

  json::Object json() const {
    return {{"ax_hit_result", result}, {"window_resolution", resolution}, {"ancestors_checked", ancestors}};
  }
};

}  // namespace norvale::computer
