#include "computer/act/field_tools.h"

#include "computer/act/act_test_support.h"

#include <gmock/gmock.h>

namespace norvale::computer {
namespace {

std::string range(std::string_view text, std::int64_t start, std::int64_t end) {
  try {
    AXRange r = selectionRange(text, start, end);
    return std::to_string(r.location) + "+" + std::to_string(r.length);
  } catch (const HostError& error) {
    return error.code + " " + error.message;
  }
}

class SelectionRange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadTestTexts(); }
};

TEST_F(SelectionRange, BoundariesInUtf16UnitsThatSplitNoPair) {
  const std::string emoji = "a\U0001F600b";  // a, two surrogates, b: 4 units
  struct Case {
    std::string text;
    std::int64_t start, end;
    const char* expected;
  };
  const Case cases[] = {
      {"abc", 2, 2, "2+0"},
      {"abc", 0, 3, "0+3"},
      {"", 0, 0, "0+0"},
      {"abc", 2, 1, "INVALID_TEXT_RANGE selectionRangeInvalid"},
      {"abc", 3, 4, "INVALID_TEXT_RANGE selectionRangeInvalid"},
      {"abc", 0, 1000000, "INVALID_TEXT_RANGE selectionRangeInvalid"},
      {emoji, 1, 3, "1+2"},
      {emoji, 0, 4, "0+4"},
      {emoji, 2, 3, "INVALID_TEXT_RANGE selectionRangeInvalid"},
      {emoji, 1, 2, "INVALID_TEXT_RANGE selectionRangeInvalid"},
      {"\u00e9t\u00e9", 1, 3, "1+2"},  // precomposed letters are one unit each
  };
  for (const Case& c : cases) EXPECT_EQ(range(c.text, c.start, c.end), c.expected) << c.text << " " << c.start;
}

class FieldWriteTest : public ToolTest {
 protected:
  FieldWriteTest() {
    host->onInvalidate([this] { ++invalidations; });
  }
  SimElement& field() { return desktop.element(scene.field); }
  std::string value() { return std::get<std::string>(field().attributes.at("AXValue")); }
  json::Object setting(const std::string& text, json::Value id = 3) {
    return {{"snapshot_id", snapshot()}, {"element_id", id}, {"value", text}};
  }
  json::Object selecting(std::int64_t start, std::int64_t end) {
    return {{"snapshot_id", snapshot()}, {"element_id", 3}, {"start", start}, {"end", end}};
  }
  int invalidations = 0;
};

TEST_F(FieldWriteTest, AFieldThatTakesTheValueIsConfirmedAtOnce) {
  std::string line = call("set_value", setting("world"));
  EXPECT_EQ(json::write(resultOf(line)),
            R"({"attribute":"AXValue","attribute_applied":true,"element_id":3,"next":"nextSetValue"})");
  EXPECT_EQ(value(), "world");
  EXPECT_TRUE(desktop.pauses.empty());
  EXPECT_TRUE(desktop.postedEvents.empty());
}

TEST_F(FieldWriteTest, AnEmptyValueIsAValue) {
  EXPECT_EQ(failureOf(call("set_value", setting(""))), "ok");
  EXPECT_EQ(value(), "");
}

TEST_F(FieldWriteTest, ALateFieldIsConfirmedByALaterReadBack) {
  field().writeDelay = 0.05;
  EXPECT_EQ(failureOf(call("set_value", setting("world"))), "ok");
  EXPECT_EQ(desktop.pauses, std::vector<double>(3, kReadBackPause));
}

TEST_F(FieldWriteTest, UnconfirmedWritesNameTheirAccessibilityResult) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* failure;
    const char* after;
  };
  const Case cases[] = {
      {"a field that never applies", [&] { field().ignoresWrites = true; },
       "FIELD_WRITE_UNCONFIRMED fieldWriteUnconfirmed:0", "hello"},
      {"a field that reformats", [&] { field().reformat = SimReformat::Grouping; },
       "FIELD_WRITE_UNCONFIRMED fieldWriteUnconfirmed:0", "1,234,567"},
      {"a write that fails", [&] { field().readErrors["set:AXValue"] = kAXErrorCannotComplete; },
       "FIELD_WRITE_UNCONFIRMED fieldWriteUnconfirmed:-25204", "hello"},
      {"later than five read-backs", [&] { field().writeDelay = 0.081; },
       "FIELD_WRITE_UNCONFIRMED fieldWriteUnconfirmed:0", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Object arguments = setting("1234567");
    c.arrange();
    EXPECT_EQ(failureOf(call("set_value", arguments)), c.failure);
    EXPECT_EQ(desktop.pauses, std::vector<double>(4, kReadBackPause));
    EXPECT_EQ(value(), c.after);
    field().ignoresWrites = false;
    field().reformat = SimReformat::None;
    field().readErrors.clear();
    field().writeDelay = 0;
    field().pendingWrites.clear();
    field().attributes["AXValue"] = std::string("hello");
  }
}

TEST_F(FieldWriteTest, InterruptionsWhileConfirming) {
  struct Case {
    const char* name;
    std::function<void(int)> duringPause;
    bool dropsObservations;
  };
  const Case cases[] = {
      {"a cancellation", [&](int) { cancel(); }, true},
      {"another lease", [&](int) { changeLease(); }, true},
      {"an unreadable lease", [&](int) { folder.write("lease.json", "{"); }, false},
      {"a failed pause", [&](int) { throw PlatformError("gone"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Object arguments = setting("world");
    field().writeDelay = 1;
    invalidations = 0;
    desktop.duringPause = [&](int number, double) { c.duringPause(number); };
    EXPECT_EQ(failureOf(call("set_value", arguments)), "INPUT_INTERRUPTED fieldActionInterrupted");
    EXPECT_EQ(invalidations > 0, c.dropsObservations);
    EXPECT_EQ(desktop.pauses.size(), 1u);
    desktop.duringPause = nullptr;
    folder.write("lease.json", leaseJson());
    lease = host->activeLease();
    field().writeDelay = 0;
    field().pendingWrites.clear();
  }
}

TEST_F(FieldWriteTest, ALeaseChangeDropsEveryObservation) {
  json::Object arguments = setting("world");
  std::string other = snapshot();  // stored beside the one the call uses
  arguments["snapshot_id"] = snapshot();
  field().writeDelay = 1;
  desktop.duringPause = [&](int, double) { changeLease(); };
  invalidations = 0;
  EXPECT_EQ(failureOf(call("set_value", arguments)), "INPUT_INTERRUPTED fieldActionInterrupted");
  EXPECT_GE(invalidations, 1);
  EXPECT_EQ(observations->snapshots.size(), 0u);
}

TEST_F(FieldWriteTest, NothingIsWrittenWhenTheChecksFail) {
  json::Object arguments = setting("world");
  desktop.focus(scene.password);
  EXPECT_EQ(failureOf(call("set_value", arguments)), "PROTECTED_INPUT inputProtected");
  arguments = setting("world", 9);
  EXPECT_EQ(failureOf(call("set_value", arguments)), "INVALID_ELEMENT elementNotInSnapshot");
  EXPECT_EQ(value(), "hello");
}

TEST_F(FieldWriteTest, SelectingPlacesTheInsertionPoint) {
  field().attributes["AXValue"] = std::string("abc");
  std::string line = call("select_text", selecting(2, 2));
  EXPECT_EQ(json::write(resultOf(line)),
            R"({"attribute":"AXSelectedTextRange","attribute_applied":true,"element_id":3,"end":2,)"
            R"("next":"nextSelectText","start":2})");
  EXPECT_EQ(field().attributes.at("AXSelectedTextRange"), SimValue(AXRange{2, 0}));
}

TEST_F(FieldWriteTest, SelectingAroundAnEmojiButNotInsideIt) {
  field().attributes["AXValue"] = std::string("a\U0001F600b");
  EXPECT_EQ(failureOf(call("select_text", selecting(1, 3))), "ok");
  EXPECT_EQ(field().attributes.at("AXSelectedTextRange"), SimValue(AXRange{1, 2}));
  EXPECT_EQ(failureOf(call("select_text", selecting(2, 4))), "INVALID_TEXT_RANGE selectionRangeInvalid");
  EXPECT_EQ(failureOf(call("select_text", selecting(0, 5))), "INVALID_TEXT_RANGE selectionRangeInvalid");
  EXPECT_EQ(failureOf(call("select_text", selecting(3, 1))), "INVALID_TEXT_RANGE selectionRangeInvalid");
  EXPECT_EQ(field().attributes.at("AXSelectedTextRange"), SimValue(AXRange{1, 2}));
}

TEST_F(FieldWriteTest, TypingDuringTheSelectionLeavesItUnconfirmed) {
  json::Object arguments = selecting(1, 3);
  field().writeDelay = 0.03;
  desktop.duringPause = [&](int, double) { field().attributes["AXValue"] = value() + "!"; };
  EXPECT_EQ(failureOf(call("select_text", arguments)), "FIELD_WRITE_UNCONFIRMED fieldWriteUnconfirmed:0");
}

TEST_F(FieldWriteTest, SelectingNeedsTheTextOfTheField) {
  json::Object arguments = selecting(0, 1);
  // The field stops answering once the checks are through (its hit test is
  // the last thing they look at before the final lease check).
  const int hitsBefore = desktop.hitTests;
  desktop.beforeRead = [&](int element, std::string_view attribute) {
    if (element == scene.field && attribute == "AXValue" && desktop.hitTests > hitsBefore)
      field().readErrors["AXValue"] = kAXErrorCannotComplete;
  };
  EXPECT_EQ(failureOf(call("select_text", arguments)), "FIELD_NOT_SETTABLE fieldTextUnavailable");
  EXPECT_EQ(field().attributes.at("AXSelectedTextRange"), SimValue(AXRange{5, 0}));
}

TEST_F(FieldWriteTest, SelectingNeedsFocusInTheField) {
  json::Object arguments = selecting(0, 1);
  desktop.focus(scene.button);
  EXPECT_EQ(failureOf(call("select_text", arguments)), "FIELD_NOT_FOCUSED fieldNotFocused");
}

}  // namespace
}  // namespace norvale::computer
