// The menu tree: a bounded breadth-first reading of an application's menu
// bar as a flat list of nodes for the assistant, the elements behind them
// and a digest of each node's full path, so a later action can tell an item
// that is still there from one that changed.
#pragma once

#include "computer/platform/platform.h"
#include "shared/json.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer {

inline constexpr std::size_t kMaxMenuNodes = 512;
inline constexpr double kMenuWalkBudget = 3.0;
inline constexpr std::size_t kMaxMenuChildren = 512;
inline constexpr std::size_t kDeepestExpandedMenuPath = 11;  // titles
inline constexpr int kMaxMenuParentSteps = 16;
inline constexpr std::size_t kMaxMenuTitleBytes = 65536;
inline constexpr double kMenuMessagingTimeout = 0.1;
inline constexpr std::size_t kMenuTitleCharacters = 200;

struct MenuTree {
  json::Array nodes;                     // "element_id", "role", "title", "path", "enabled", "supported_actions"
  AXElementList elements;                // the accepted elements, in node order
  std::vector<std::string> pathDigests;  // menuPathDigest of each node's full path
  bool truncated = false;                // stopped at 512 nodes or at the time budget
};

// Reads the menu tree below `root` (the application's "AXMenuBar") of process
// `pid`. Elements that are not menu elements of that process below the root
// are skipped silently. Fails with menuTitleUnsafe for a title longer than
// 65536 bytes, and with MenuPathUnserialisable for a path that is not text.
MenuTree menuTree(Platform& platform, const AXElement& root, std::int32_t pid);

// The actions offered for a node: those of "AXPress" and "AXShowMenu" (in
// this order) among `actions`, for an enabled element of a role that may
// offer actions; otherwise none.
std::vector<std::string> observedMenuActions(std::string_view role, bool enabled,
                                             const std::optional<std::vector<std::string>>& actions);

// A path that is no text (ill-formed UTF-8) cannot be written as JSON.
class MenuPathUnserialisable : public std::runtime_error {
 public:
  MenuPathUnserialisable() : std::runtime_error("a menu path is not valid UTF-8") {}
};

// SHA-256 of the path written as a compact JSON array of strings (slashes
// escaped), as 64 lower-case hexadecimal digits. Throws
// MenuPathUnserialisable.
std::string menuPathDigest(const std::vector<std::string>& path);

}  // namespace norvale::computer
