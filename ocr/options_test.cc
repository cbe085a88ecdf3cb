#include "ocr/options.h"

#include "ocr/test_support.h"

#include <gmock/gmock.h>

namespace norvale::ocr {
namespace {

using ::testing::ElementsAre;

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { loadTestTexts(); }
};

struct RefusedCase {
  std::vector<std::string> arguments;
  std::string code;
  TextKey key;
};

TEST_F(OptionsTest, RefusesBadCommandLinesInTheOrderOfTheChecks) {
  const RefusedCase cases[] = {
      {{}, "invalid_input", TextKey::inputRequired},
      {{"--input", "/a.png", "--pages"}, "invalid_arguments", TextKey::argumentsUsage},
      {{"--input", "/a.png", "--input", "/b.png"}, "invalid_arguments", TextKey::argumentUnknown},
      {{"--input", "/a.png", "--colour", "red"}, "invalid_arguments", TextKey::argumentUnknown},
      {{"--input", ""}, "invalid_arguments", TextKey::argumentUnknown},
      // An unknown option is found before a missing input.
      {{"--max-pages", "0", "--bogus", "x"}, "invalid_arguments", TextKey::argumentUnknown},
      {{"--input", "a.png"}, "invalid_input", TextKey::inputRequired},
      {{"--input", std::string("/a\0b", 4)}, "invalid_input", TextKey::inputRequired},
      // The input is checked before the maximum, the maximum before languages.
      {{"--input", "a.png", "--max-pages", "0"}, "invalid_input", TextKey::inputRequired},
      {{"--input", "/a", "--max-pages", "0"}, "invalid_arguments", TextKey::maxPagesRange},
      {{"--input", "/a", "--max-pages", "51"}, "invalid_arguments", TextKey::maxPagesRange},
      {{"--input", "/a", "--max-pages", "x"}, "invalid_arguments", TextKey::maxPagesRange},
      {{"--input", "/a", "--max-pages", "99999999999999999999"}, "invalid_arguments", TextKey::maxPagesRange},
      {{"--input", "/a", "--max-pages", " 5"}, "invalid_arguments", TextKey::maxPagesRange},
      {{"--input", "/a", "--max-pages", "0", "--languages", "en"}, "invalid_arguments", TextKey::maxPagesRange},
      {{"--input", "/a", "--languages", "en"}, "invalid_languages", TextKey::languagesInvalid},
      {{"--input", "/a", "--languages", ",,"}, "invalid_languages", TextKey::languagesInvalid},
      {{"--input", "/a", "--languages", "de-DE,en US"}, "invalid_languages", TextKey::languagesInvalid},
      {{"--input", "/a", "--languages", "deut-DE"}, "invalid_languages", TextKey::languagesInvalid},
      {{"--input", "/a", "--languages", "de-ABCDEFGHIJKLMNOPQ"}, "invalid_languages", TextKey::languagesInvalid},
      {{"--input", "/a", "--languages", "a1-DE"}, "invalid_languages", TextKey::languagesInvalid},
      {{"--input", "/a", "--languages", "de-DE,de-CH,de-AT,en-US,en-GB,fr-FR,fr-CH,it-IT,it-CH"},
       "invalid_languages",
       TextKey::languagesInvalid},
      // Languages are checked before the page list.
      {{"--input", "/a", "--languages", "en", "--pages", "0"}, "invalid_languages", TextKey::languagesInvalid},
      {{"--input", "/a", "--pages", "0"}, "invalid_pages", TextKey::pagesSyntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    OCRFailure refusal = failureOf([&] { options(c.arguments); });
    EXPECT_EQ(refusal.code, c.code);
    EXPECT_EQ(refusal.key, c.key);
    EXPECT_EQ(refusal.message, helperText(c.key));
  }
}

TEST_F(OptionsTest, DefaultsAndAcceptedForms) {
  Options plain = options(std::vector<std::string>{"--input", "/tmp/a.pdf"});
  EXPECT_EQ(plain.input, "/tmp/a.pdf");
  EXPECT_FALSE(plain.requestedPages);
  EXPECT_THAT(plain.languages, ElementsAre("de-DE", "en-US"));
  EXPECT_EQ(plain.maximumPages, 20);

  Options full = options(std::vector<std::string>{"--max-pages", "+7", "--languages", "de-DE,,en_US,", "--pages",
                                                  "3,1-2,2", "--input", "/x/./y/../z.png"});
  EXPECT_EQ(full.input, "/x/z.png");
  EXPECT_EQ(full.maximumPages, 7);
  EXPECT_THAT(full.languages, ElementsAre("de-DE", "en_US"));
  EXPECT_THAT(*full.requestedPages, ElementsAre(1, 2, 3));

  EXPECT_EQ(options(std::vector<std::string>{"--input", "/a", "--max-pages", "50"}).maximumPages, 50);
  EXPECT_EQ(options(std::vector<std::string>{"--input", "/a", "--max-pages", "1"}).maximumPages, 1);
}

TEST(StandardisedPath, RemovesDotSegmentsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b.png", "/a/b.png"},
      {"/a/./b.png", "/a/b.png"},
      {"/a/../b.png", "/b.png"},
      {"/../../b.png", "/b.png"},
      {"/", "/"},
      {"/a/..", "/"},
      {"/a/b/.", "/a/b/"},
      {"/a//b", "/a//b"},
      {"/a/..b/c", "/a/..b/c"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(standardisedPath(given), expected) << given;
}

TEST_F(OptionsTest, PageListsAtEveryBoundary) {
  struct Case {
    std::string text;
    std::vector<int> pages;  // empty: refused
    TextKey key = TextKey::pagesSyntax;
  };
  std::vector<int> oneToFifty;
  for (int i = 1; i <= 50; ++i) oneToFifty.push_back(i);
  const Case cases[] = {
      {"3,1-2,2", {1, 2, 3}},
      {"1-50", oneToFifty},
      {"1-50,50", oneToFifty},
      {"+2", {2}},
      {"+1-+2", {1, 2}},
      {"100000", {100000}},
      {"1-51", {}, TextKey::pagesSyntax},
      {"1-50,51", {}, TextKey::pagesTooMany},
      {"1-30,31-51", {}, TextKey::pagesTooMany},
      {"0", {}},
      {"100001", {}},
      {"5-3", {}},
      {"1-2-3", {}},
      {"1,,2", {}},
      {"1,", {}},
      {",1", {}},
      {"", {}},
      {"3-", {}},
      {"-3", {}},
      {" 1", {}},
      {"1 ", {}},
      {"x", {}},
      {"99999999999999999999", {}},
      {"99990-100001", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.pages.empty()) {
      EXPECT_EQ(parsePages(c.text), c.pages);
      continue;
    }
    OCRFailure refusal = failureOf([&] { parsePages(c.text); });
    EXPECT_EQ(refusal.code, "invalid_pages");
    EXPECT_EQ(refusal.key, c.key);
  }
  auto top = parsePages("99951-100000");
  EXPECT_EQ(top.size(), 50u);
  EXPECT_EQ(top.back(), 100000);
}

TEST(ParseInteger, SignsDigitsAndOverflow) {
  EXPECT_EQ(parseInteger("+7"), 7);
  EXPECT_EQ(parseInteger("-7"), -7);
  EXPECT_EQ(parseInteger("007"), 7);
  EXPECT_EQ(parseInteger("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseInteger("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "-", "9223372036854775808", "1.0", "1e3", "0x10", "++1", "\xd9\xa3"}) {
    EXPECT_FALSE(parseInteger(bad)) << bad;
  }
}

}  // namespace
}  // namespace norvale::ocr
