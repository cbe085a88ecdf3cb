#include "computer/platform/atspi/atspi_cache.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace norvale::computer::atspi {
namespace {

// Accessibles made without a bus, their cached children set by hand as
// libatspi sets them from an application's answers.
struct Tree {
  std::vector<AtspiAccessible*> nodes;

  explicit Tree(int count) {
    for (int i = 0; i < count; ++i) {
      auto* a = static_cast<AtspiAccessible*>(g_object_new(ATSPI_TYPE_ACCESSIBLE, nullptr));
      a->cached_properties = ATSPI_CACHE_CHILDREN | ATSPI_CACHE_ROLE | ATSPI_CACHE_STATES;
      a->children = g_ptr_array_new();
      nodes.push_back(a);
    }
  }
  void link(int parent, int child) { g_ptr_array_add(nodes[parent]->children, nodes[child]); }
  ~Tree() {
    for (AtspiAccessible* a : nodes) {
      g_ptr_array_free(a->children, TRUE);
      a->children = nullptr;
      g_object_unref(a);
    }
  }
};

TEST(ForgetCachedTree, ForgetsEveryCachedAccessibleBelowOnceEvenInACycle) {
  struct Case {
    const char* what;
    int count;
    std::vector<std::pair<int, int>> links;
    std::vector<int> forgotten;  // the rest keep their cache
  };
  const Case cases[] = {
      {"a chain", 4, {{0, 1}, {1, 2}, {2, 3}}, {0, 1, 2, 3}},
      {"a child that names its ancestor", 3, {{0, 1}, {1, 2}, {2, 0}}, {0, 1, 2}},
      {"a child of its own", 2, {{0, 0}, {0, 1}}, {0, 1}},
      {"one child under two parents", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {0, 1, 2, 3}},
      {"what is not below stays", 3, {{0, 1}, {2, 0}}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree(c.count);
    for (auto [parent, child] : c.links) tree.link(parent, child);
    forgetCachedTree(tree.nodes[0]);
    for (int i = 0; i < c.count; ++i) {
      const bool forgotten = std::find(c.forgotten.begin(), c.forgotten.end(), i) != c.forgotten.end();
      EXPECT_EQ(tree.nodes[i]->cached_properties,
                forgotten ? ATSPI_CACHE_NONE : ATSPI_CACHE_CHILDREN | ATSPI_CACHE_ROLE | ATSPI_CACHE_STATES)
          << "node " << i;
    }
  }
}

}  // namespace
}  // namespace norvale::computer::atspi
