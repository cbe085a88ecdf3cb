#include "computer/core/host_error.h"

#include "computer/core/test_texts.h"

#include <gtest/gtest.h>

#include <set>

namespace norvale::computer {
namespace {

// Diagnostics of a kind the host knows nothing about.
struct ProbeDiagnostics {
  int probe = 0;
  json::Object json() const { return {{"probe", probe}}; }
};

class HostErrorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadTestTexts(); }
};

TEST_F(HostErrorTest, TheKeyAloneGivesTheCode) {
  struct Case {
    HostError error;
    const char* code;
  };
  const Case cases[] = {
      {fail(TextKey::hostBusy), "HOST_BUSY"},
      {fail(TextKey::approvalUnreadable), "INVALID_STATE"},
      {fail(TextKey::integerInvalid, {{"name", "x"}}), "INVALID_ARGUMENTS"},
      {fail(TextKey::appNotUnique), "APP_NOT_RUNNING"},
      {fail({TextKey::appNotUnique, ErrorCode::APP_AMBIGUOUS}), "APP_AMBIGUOUS"},
      {fail(TextKey::menuActionUnconfirmed), "MENU_ACTION_UNCONFIRMED"},
      {fail(TextKey::dragPathObscured), "TARGET_OBSCURED"},
      {nativeError(), "NATIVE_ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.code, c.code) << c.error.message;
  EXPECT_EQ(fail(TextKey::integerInvalid, {{"name", "x"}}).message, "integerInvalid:x");
}

TEST_F(HostErrorTest, EveryCodeNamesAFailureTextAndTextsWithoutCodeAreNoFailures) {
  std::set<std::string_view> paired;
  for (std::size_t i = 0; i < computerTextKeys().size(); ++i)
    paired.insert(errorCodeName(errorCodeOf(static_cast<TextKey>(i))));
  for (const auto& alternative : kFailureKeyAlternatives) paired.insert(errorCodeName(alternative.code));
  for (auto code = static_cast<int>(ErrorCode::none) + 1; code <= static_cast<int>(ErrorCode::FILE_SCOPE); ++code)
    EXPECT_TRUE(paired.contains(errorCodeName(static_cast<ErrorCode>(code)))) << code;
  EXPECT_EQ(errorCodeOf(TextKey::serverInstructions), ErrorCode::none);
  EXPECT_EQ(errorCodeOf(TextKey::toolClick), ErrorCode::none);
  EXPECT_EQ(errorCodeOf(TextKey::nextEvent), ErrorCode::none);
}

TEST_F(HostErrorTest, ErrorObjectCarriesDiagnosticsOfAnyKind) {
  auto error = fail(TextKey::hitOtherWindow, {}, ProbeDiagnostics{7});
  EXPECT_EQ(*json::write(errorObject(error)),
            R"({"diagnostics":{"probe":7},"error":"TARGET_OBSCURED","message":"hitOtherWindow"})");
  ASSERT_NE(error.diagnostics->as<ProbeDiagnostics>(), nullptr);
  EXPECT_EQ(error.diagnostics->as<ProbeDiagnostics>()->probe, 7);
  EXPECT_EQ(*json::write(errorObject(fail(TextKey::hostBusy))), R"({"error":"HOST_BUSY","message":"hostBusy"})");
}

TEST_F(HostErrorTest, AnInterruptionKeepsTheCodeAndDiagnosticsOfItsCause) {
  auto cause = fail(TextKey::keyboardForegroundLost, {}, ProbeDiagnostics{3});
  auto error = interruptedBy(cause, TextKey::typingInterrupted, {{"count", "7"}});
  EXPECT_EQ(error.code, "WINDOW_CHANGED");
  EXPECT_EQ(error.message, "typingInterrupted:7");
  ASSERT_TRUE(error.diagnostics);
  EXPECT_EQ(error.diagnostics->as<ProbeDiagnostics>()->probe, 3);
  EXPECT_EQ(fail(TextKey::typingInterrupted).code, "INPUT_INTERRUPTED");
}

}  // namespace
}  // namespace norvale::computer
