// Reading menus in few requests. The menu tree reads every item of a menu
// bar one after the other, and each read that libatspi's cache does not
// answer is a round trip to the application. Here the children of every
// element below a menu bar come from one request when the bar's children are
// read (the Collection interface's matches below the bar, grouped by their
// cached parents), and the action names (and child counts) of a menu's items
// are asked all at once, every request sent before the first answer is
// awaited.
#pragma once

#include <atspi/atspi.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer::atspi {

// How long what was read with a menu bar's children serves later reads.
inline constexpr double kMenuReadSeconds = 0.5;

struct PrefetchedFacts {
  std::optional<std::vector<std::string>> actions;  // AT-SPI action names, in index order
  std::optional<int> childCount;
};

struct PrefetchedBatch {
  std::vector<PrefetchedFacts> facts;  // one per element asked, in order
  bool unanswered = false;             // some request ran into its timeout
};

enum class ChildCounts { Skip, Ask };

// The action names (and child counts) of `accessibles`; a fact the
// application did not answer within `timeoutMs` stays empty.
PrefetchedBatch prefetchFacts(const std::vector<AtspiAccessible*>& accessibles, ChildCounts counts, int timeoutMs);

bool isMenuRole(AtspiRole role);

class MenuReads {
 public:
  MenuReads() = default;
  ~MenuReads();
  MenuReads(const MenuReads&) = delete;
  MenuReads& operator=(const MenuReads&) = delete;

  // The children of a menu element (menu bar, menu, menu item) whose role
  // is `role`, each a new reference, in order; none when the application
  // cannot answer them this way (they are then read one by one). Reading a
  // menu bar's children reads its whole subtree, which answers the children
  // of the elements below it for kMenuReadSeconds. The requests go out with
  // libatspi's timeout as the caller set it.
  std::optional<std::vector<AtspiAccessible*>> children(AtspiAccessible* menu, AtspiRole role);
  // Whether the children of `element` are known from the latest menu bar's
  // subtree.
  bool knowsChildrenOf(AtspiAccessible* element) const;

 private:
  std::optional<std::vector<AtspiAccessible*>> matches(AtspiAccessible* menu, bool traverse);
  bool readSubtree(AtspiAccessible* bar);
  void forgetSubtree();

  AtspiMatchRule* everything_ = nullptr;
  double subtreeAt_ = -1;
  AtspiAccessible* bar_ = nullptr;                                   // referenced
  std::map<AtspiAccessible*, std::vector<AtspiAccessible*>> below_;  // every key and value referenced once
};

}  // namespace norvale::computer::atspi
