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
  EXPECT_EQ(utf16("a\xFF"
                  "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf8(std::u16string{u'a', 0xD800, u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8(std::u16string{0xDE00}), "\xEF\xBF\xBD");
}

TEST(Utf16, OnlyTheMiddleOfAPairSplitsIt) {
  const std::u16string text = utf16(
      "a\xF0\x9F\x98\x80"
      "b");  // a, 😀, b
  for (std::size_t at = 0; at <= text.size() + 1; ++at) EXPECT_EQ(splitsSurrogatePair(text, at), at == 2) << at;
}

TEST(Utf16, CodePointsRefuseALoneSurrogate) {
  struct Case {
    std::u16string text;
    std::optional<std::u32string> expected;
  };
  const Case cases[] = {
      {u"", U""},
      {u"Grüße", U"Grüße"},
      {u"日本", U"日本"},
      {u"👍🏽", U"👍🏽"},                            // two pairs, two code points
      {std::u16string{0xd83d}, std::nullopt},                // a high surrogate at the end
      {std::u16string{0xdc4d, u'a'}, std::nullopt},          // a low surrogate first
      {std::u16string{0xd83d, u'a', 0xdc4d}, std::nullopt},  // a pair split by another unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.size()));
    EXPECT_EQ(codePoints(c.text), c.expected);
  }
}

TEST(Utf16, OffsetsCountAPairAsOnePoint) {
  const std::u16string text = utf16(
      "a\xF0\x9F\x98\x80"
      "b\xC3\xA9");  // a, 😀, b, é: 5 units, 4 points
  struct Case {
    std::size_t points, units;
  };
  // Points to units: past the end counts to the end.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{4, 5}, Case{9, 5}})
    EXPECT_EQ(unitsBefore(text, c.points), c.units) << c.points;
  // Units to points: the middle of the pair counts the pair whole.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{2, 3}, Case{3, 4}, Case{4, 5}, Case{4, 9}})
    EXPECT_EQ(pointsBefore(text, c.units), c.points) << c.units;
}

}  // namespace
}  // namespace norvale
