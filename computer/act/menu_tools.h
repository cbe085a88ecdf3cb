// The menu tools: "menu_snapshot" reads an application's menu bar into one
// stored MenuObservation; "menu_action" re-reads the menu, checks that the
// item, the application and its focused window are still what was observed,
// and performs one accessibility action on the item.
#pragma once

#include "computer/act/menu_tree.h"
#include "computer/core/computer_host.h"
#include "computer/observe/observations.h"
#include "computer/platform/platform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer {

inline constexpr double kMenuObservationLifetime = 30;
inline constexpr double kMenuActivationPause = 0.12;

struct MenuObservation {
  std::string id;  // the "menu_snapshot_id"
  double uptime = 0;
  RunningApp app;
  std::optional<double> launchDate;
  std::optional<Lease> lease;
  AXElement root;     // the application's "AXMenuBar"
  AXElement context;  // the window the menus belong to; null without one
  std::optional<Rect> contextFrame;
  AXElementList elements;
  json::Array nodes;
  std::vector<std::string> pathDigests;
};

// The host's one menu observation.
struct MenuObservations {
  std::optional<MenuObservation> current;
};

// Registers "menu_snapshot" and "menu_action". The menu observation is
// dropped with the window observations (every invalidation of the host, a
// new snapshot, an action on a snapshot).
std::shared_ptr<MenuObservations> registerMenuTools(ComputerHost& host, Observations& observations);

Task<json::Object> menuSnapshotTool(ToolCall& call, MenuObservations& menus);
Task<json::Object> menuActionTool(ToolCall& call, MenuObservations& menus);

// Runs `check`, then `perform`, when `action` is among `observed` (and is
// "AXPress" or "AXShowMenu"). Fails with menuActionUnsupported before
// anything else when it is not, and with menuActionUnconfirmed when
// `perform` answers an accessibility error.
void performMenuAction(std::string_view action, const std::vector<std::string>& observed,
                       const std::function<void()>& check, const std::function<std::int32_t()>& perform);

// The check just before a menu action: the lease, the same process in front,
// and the focused window still the observed context (or still none). Fails
// with menuContextInactive or the lease check's failure.
void checkMenuContext(ToolCall& call, const MenuObservation& observation, const AXElement& application);

}  // namespace norvale::computer
