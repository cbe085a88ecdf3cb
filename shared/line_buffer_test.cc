#include "shared/line_buffer.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(LineBuffer, SplitsLinesAcrossAndWithinAppends) {
  LineBuffer buffer(100);
  ASSERT_TRUE(buffer.append("{\"a\":1}\n{\"b\""));
  EXPECT_EQ(buffer.nextLine(), "{\"a\":1}");
  EXPECT_EQ(buffer.nextLine(), std::nullopt);
  ASSERT_TRUE(buffer.append(":2}\n\nlast"));
  EXPECT_EQ(buffer.nextLine(), "{\"b\":2}");
  EXPECT_EQ(buffer.nextLine(), "");
  EXPECT_EQ(buffer.nextLine(), std::nullopt);  // "last" has no line feed yet
  EXPECT_EQ(buffer.pending(), 4u);
}

TEST(LineBuffer, LimitCountsUnconsumedBytesAfterTheAppend) {
  LineBuffer buffer(8);
  EXPECT_TRUE(buffer.append("12345678"));
  EXPECT_FALSE(buffer.append("9"));
  LineBuffer other(8);
  EXPECT_TRUE(other.append("1234\n"));
  EXPECT_EQ(other.nextLine(), "1234");
  EXPECT_TRUE(other.append("abcdefgh"));  // the consumed line no longer counts
}

}  // namespace
}  // namespace norvale
