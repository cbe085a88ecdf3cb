#include "computer/platform/sway/sway_window_system.h"

#include <gtest/gtest.h>

namespace norvale::computer::sway {
namespace {

TEST(SwayWindowSystem, Utf16BecomesCodePointsAndALoneSurrogateNothing) {
  struct Case {
    std::u16string text;
    std::optional<std::u32string> expected;
  };
  const Case cases[] = {
      {u"", U""},
      {u"Grüße", U"Grüße"},
      {u"日本", U"日本"},
      {u"👍🏽", U"👍🏽"},                                   // two pairs, two code points
      {std::u16string{0xd83d}, std::nullopt},              // a high surrogate at the end
      {std::u16string{0xdc4d, u'a'}, std::nullopt},        // a low surrogate first
      {std::u16string{0xd83d, u'a', 0xdc4d}, std::nullopt},  // a pair split by another unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.size()));
    EXPECT_EQ(codePoints(c.text), c.expected);
  }
}

}  // namespace
}  // namespace norvale::computer::sway
