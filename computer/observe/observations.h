// The snapshot tool and the observation store: a snapshot records what was
// observed of one window (image geometry, surface, element list and digest)
// under a fresh id; actions take it out of the store and re-check the live
// window against it before they touch anything.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvale::computer {

inline constexpr std::size_t kStoredSnapshots = 2;
inline constexpr double kSnapshotLifetime = 30;
inline constexpr double kBackgroundActivationPause = 0.12;

struct Snapshot {
  std::string id;
  double uptime = 0;
  RunningApp app;
  std::optional<double> launchDate;
  std::uint32_t windowID = 0;
  Rect frame;
  Rect imageFrame;
  std::string title;
  AXElement axWindow;
  AXElement axOwnerWindow;
  std::string axDigest;
  AXElementList elements;
  // The surface holds a password field: keys go one at a time, each checked.
  bool holdsSecureField = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<Lease> lease;
};

// At most two snapshots, oldest first; ids compare ignoring case.
class WindowObservations {
 public:
  void insert(std::string id, Snapshot snapshot);
  // Empties the store, then answers the snapshots of `ids` in order, or none
  // when the list is empty, longer than two, repeats an id or names one that
  // was not stored.
  std::optional<std::vector<Snapshot>> consume(const std::vector<std::string>& ids);
  void clear() { values_.clear(); }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<std::pair<std::string, Snapshot>> values_;
};

// The host's observations as the window tools see them. The action tools
// hang the drop of their own observations (menu, drag plan) here.
struct Observations {
  WindowObservations snapshots;
  std::function<void()> dropMenuAndDragPlan = [] {};
};

// Registers "list_apps", "launch_app", "list_windows" and "snapshot" and
// makes every invalidation of the host empty the store.
std::shared_ptr<Observations> registerObservationTools(ComputerHost& host);

Task<json::Object> snapshotTool(ToolCall& call, Observations& observations);

// Takes the snapshot named by "snapshot_id" out of the store and re-checks
// the live window against it (lease, age, process, frame, focus, content).
Task<Snapshot> checkedSnapshot(ToolCall& call, Observations& observations);

enum class ContentCheck { Skip, Compare };

// The identity checks of a stored snapshot without activating anything.
void validateWindowIdentity(ToolCall& call, const Snapshot& snapshot, ContentCheck content);

// A random UUID in upper-case text form.
std::string newSnapshotID();
// Whether two observation ids name the same observation: UUID texts compare
// without regard to letter case.
bool sameObservationID(std::string_view a, std::string_view b);
// Epoch seconds as ISO 8601 in UTC with whole seconds: "2026-12-12T13:49:54Z".
std::string iso8601(double epochSeconds);

}  // namespace norvale::computer
