#include "shared/utf16.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, é, €, 😀
  EXPECT_EQ(utf16(text), (std::u16string{u'a', u'\u00E9', u'\u20AC', 0xD83D, 0xDE00}));
  EXPECT_EQ(utf8(utf16(text)), text);
  EXPECT_EQ(utf16(""), u"");
}

TEST(Utf16, BrokenInputBecomesTheReplacementCharacter) {
  EXPECT_EQ(utf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8(std::u16string{0xDE00}), "\xEF\xBF\xBD");
}

TEST(Utf16, OnlyTheMiddleOfAPairSplitsIt) {
  const std::u16string text = utf16("a\xF0\x9F\x98\x80" "b");  // a, 😀, b
  for (std::size_t at = 0; at <= text.size() + 1; ++at) EXPECT_EQ(splitsSurrogatePair(text, at), at == 2) << at;
}

}  // namespace
}  // namespace norvale
