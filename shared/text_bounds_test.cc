#include "shared/text_bounds.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(Bounded, CutsAtFiveHundredCharactersNotBytes) {
  EXPECT_EQ(bounded(std::string(600, 'a')), std::string(500, 'a'));
  EXPECT_EQ(boundedOptional(std::nullopt), "");
  std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one cluster
  std::string many;
  for (int i = 0; i < 501; ++i) many += family;
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += family;
  EXPECT_EQ(bounded(many), expected);
  EXPECT_EQ(countCharacters(family), 1u);
  EXPECT_EQ(countCharacters("e\xCC\x81"
                            "a\r\n"),
            3u);  // e + combining acute, a, CR LF
}

TEST(Utf16Length, CountsSurrogatePairsAsTwo) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xC3\xA9"), 1u);
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u);
}

}  // namespace
}  // namespace norvale
