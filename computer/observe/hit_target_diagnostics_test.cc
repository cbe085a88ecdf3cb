#include "computer/observe/hit_target_diagnostics.h"

#include <gtest/gtest.h>

namespace norvale::computer {
namespace {

TEST(HitTargetDiagnosticsTest, WritesItsThreeMembers) {
  EXPECT_EQ(*json::write(HitTargetDiagnostics{-25202, "ancestor", 3}.json()),
            R"({"ancestors_checked":3,"ax_hit_result":-25202,"window_resolution":"ancestor"})");
}

}  // namespace
}  // namespace norvale::computer
