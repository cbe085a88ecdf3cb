#include "computer/platform/atspi/atspi_cache.h"

#include <atspi/atspi.h>

#include <unordered_set>
#include <vector>

namespace norvale::computer::atspi {

void forgetCachedTree(AtspiAccessible* a) {
  std::unordered_set<AtspiAccessible*> seen;
  std::vector<AtspiAccessible*> pending{a};
  while (!pending.empty()) {
    AtspiAccessible* current = pending.back();
    pending.pop_back();
    if (!current || !seen.insert(current).second) continue;
    current->cached_properties = ATSPI_CACHE_NONE;
    if (!current->children) continue;
    for (guint i = 0; i < current->children->len; ++i)
      pending.push_back(static_cast<AtspiAccessible*>(g_ptr_array_index(current->children, i)));
  }
}

}  // namespace norvale::computer::atspi
