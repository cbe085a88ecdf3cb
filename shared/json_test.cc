#include "shared/json.h"

#include <gtest/gtest.h>

namespace norvale::json {
namespace {

TEST(JsonWrite, SortsKeysCompactlyAndEscapesSlashes) {
  auto value = parse(R"({"b":1,"a":{"z":"a/b","y":[true,null]},"c":"é\n"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*write(*value), R"({"a":{"y":[true,null],"z":"a\/b"},"b":1,"c":"é\n"})");
}

TEST(JsonWrite, RecordOrderKeepsInsertionOrder) {
  Object record{{"type", "state"}, {"id", "x"}, {"alpha", 2}};
  EXPECT_EQ(*write(record, KeyOrder::Record), R"({"type":"state","id":"x","alpha":2})");
}

TEST(JsonWrite, Numbers) {
  struct Case {
    double number;
    const char* text;
  };
  for (auto [number, text] : {Case{100.0, "100"}, Case{-0.5, "-0.5"}, Case{0.1, "0.1"}, Case{1e20, "1e+20"},
                              Case{1.0 / 3, "0.3333333333333333"}}) {
    EXPECT_EQ(*write(Value(number)), text) << number;
  }
  EXPECT_EQ(*write(Value(std::uint64_t{18446744073709551615u})), "18446744073709551615");
}

TEST(JsonWrite, NonFiniteNumberFailsTheWholeValue) {
  Object object{{"a", std::numeric_limits<double>::infinity()}};
  EXPECT_FALSE(write(object));
}

TEST(JsonWrite, ControlCharactersAreEscaped) {
  EXPECT_EQ(*write(Value(std::string("a\x01\"\\", 4))), R"("a\u0001\"\\")");
}

TEST(JsonParse, IsStrict) {
  for (const char* bad : {"", "{", "{\"a\":1,}", "// c\n{}", "{} x", "{\"a\":\"\xff\"}", "'a'", "NaN"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  EXPECT_TRUE(parse("  [1, 2.5, \"x\"] "));
  EXPECT_FALSE(parseObject("[1,2]"));
  EXPECT_TRUE(parseObject("{}"));
}

TEST(JsonParse, DeepButBoundedNesting) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_TRUE(parse(deep));
  std::string tooDeep(600, '[');
  tooDeep += std::string(600, ']');
  EXPECT_FALSE(parse(tooDeep));
}

TEST(JsonSource, FindsTheTopLevelMemberAsWritten) {
  struct Case {
    const char* text;
    std::optional<std::string_view> id;
  };
  const Case cases[] = {
      {R"({"id":123456789012345678901234567890,"x":1})", "123456789012345678901234567890"},
      {R"( { "x" : {"id":1} , "id" : 1.50 } )", "1.50"},
      {R"({"a":"\"id\":2","b":[{"id":3}],"id":-0})", "-0"},
      {R"({"\u0069d":1e2})", "1e2"},
      {R"({"id":1,"id":2})", "2"},  // the one parse keeps
      {R"({"id":"x"})", R"("x")"},
      {R"({"x":{"id":1}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(parseObject(c.text)) << c.text;
    EXPECT_EQ(memberSource(c.text, "id"), c.id) << c.text;
  }
}

TEST(JsonSource, WritesAMemberFromItsSourceText) {
  Object reply{{"result", Object{}}, {"id", 1.2345678901234568e+29}, {"a", Object{{"id", 1}}}};
  EXPECT_EQ(*write(reply, KeyOrder::Sorted, SourceMember{"id", "123456789012345678901234567890"}),
            R"({"a":{"id":1},"id":123456789012345678901234567890,"result":{}})");
}

}  // namespace
}  // namespace norvale::json
