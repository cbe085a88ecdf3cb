#include "computer/platform/sway/sway_changes.h"

#include <string_view>

namespace norvale::computer::sway {

void addChanges(const IpcEvent& event, WindowSystem::Changes& changes) {
  std::string_view change;
  if (const json::Object* object = event.payload.if_object()) {
    if (auto it = object->find("change"); it != object->end() && it->value().is_string()) {
      change = std::string_view(it->value().get_string());
    }
  }
  changes.windowsChanged = true;
  // Only a few changes leave the focus where it was: a new title, a mark,
  // an urgency hint, a renamed workspace.
  bool focusStays = false;
  if (event.type == kIpcWindowEvent) focusStays = change == "title" || change == "mark" || change == "urgent";
  if (event.type == kIpcWorkspaceEvent) focusStays = change == "rename" || change == "urgent";
  if (!focusStays) {
    changes.activeWindowChanged = true;
    changes.focusMoved = true;
  }
}

}  // namespace norvale::computer::sway
