#include "computer/act/event_result.h"

#include "computer/core/text_keys.h"

namespace norvale::computer {

json::Object eventResult(const Snapshot& snapshot) {
  return {{"event_sent", true},
          {"app_bundle_id", snapshot.app->bundleIdentifier().value_or("")},
          {"window_id", snapshot.windowID},
          {"next", helperText(TextKey::nextEvent)}};
}

}  // namespace norvale::computer
