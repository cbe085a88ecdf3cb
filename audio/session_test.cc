// The session in-process on the fake platform: the loop is driven by hand
// and time moves only on the fake's virtual clock.
#include "audio/session.h"

#include "audio/platform/fake_platform.h"
#include "audio/protocol.h"
#include "audio/text_keys.h"
#include "shared/json.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace norvale::audio {
namespace {

constexpr std::string_view kScript = R"("supportedLocales":["en-US"],"installedLocales":["en-US"],
  "voices":["en-GB"],"microphone":"authorized")";

class Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    textCatalog([] {
      TextCatalog texts;
      for (std::string_view key : audioTextKeys()) texts.set(std::string(key), std::string(key) + " {detail}");
      return std::optional<TextCatalog>(std::move(texts));
    });
  }

  // `members` are added to the common script.
  void start(std::string_view members = "") {
    std::string script = "{" + std::string(kScript) + (members.empty() ? "" : ",") + std::string(members) + "}";
    platform_ = std::make_unique<FakePlatform>(script, [this](std::string_view line) { log_.emplace_back(line); });
    loop_.setIdleHook([this] { return platform_->virtualClock().fireNext(); });
    session_ = std::make_unique<AudioSession>(
        loop_, *platform_, [this](std::string_view line) { out_.push_back(boost::json::parse(line).as_object()); });
    loop_.runUntilIdle();
    ASSERT_EQ(take().size(), 1u);  // the first capabilities
  }

  void TearDown() override {
    if (!session_) return;
    bool ended = false;
    session_->shutdown([&ended] { ended = true; });
    loop_.runUntilIdle();
    EXPECT_TRUE(ended);
    session_.reset();
  }

  void send(std::string_view line) {
    session_->receive(InputLine{.text = std::string(line)});
    loop_.runUntilIdle();
  }

  void advance(double seconds) {
    platform_->virtualClock().allow(seconds);
    loop_.runUntilIdle();
  }

  std::vector<boost::json::object> take() { return std::exchange(out_, {}); }

  static std::string phaseOf(const boost::json::object& line) {
    const boost::json::object& holder = line.contains("event") ? line.at("event").as_object() : line;
    return std::string(holder.at("state").at("phase").as_string());
  }
  static std::string errorOf(const boost::json::object& line) {
    const boost::json::object& holder = line.contains("event") ? line.at("event").as_object() : line;
    return std::string(holder.at("state").at("error").as_string());
  }

  // Sends "startListening" and runs it up to its reply.
  void listen() {
    send(R"({"id":"l","method":"startListening","locale":"en-US","mode":"dictation"})");
    std::vector<boost::json::object> lines = take();
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back().at("id"), "l");
    ASSERT_EQ(phaseOf(lines.back()), "listening");
  }

  HelperLoop loop_;
  std::unique_ptr<FakePlatform> platform_;
  std::unique_ptr<AudioSession> session_;
  std::vector<boost::json::object> out_;
  std::vector<std::string> log_;
};

TEST_F(Session, SpeechCutOffByTheSoundServiceIsAFailureNotAnEnd) {
  start(R"("speechSeconds":1,"speechError":"The sound server went away.")");
  send(R"({"id":"s","method":"speak","locale":"en-GB","text":"Hello"})");
  ASSERT_EQ(take().size(), 2u);  // "speaking" event and reply
  advance(1);
  std::vector<boost::json::object> lines = take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(phaseOf(lines[0]), "error");
  EXPECT_EQ(errorOf(lines[0]), "nativeFailure The sound server went away.");
}

TEST_F(Session, LostCaptureEndsDictationWithInputLost) {
  start(R"("captureLostAfter":2)");
  listen();
  advance(2);
  std::vector<boost::json::object> lines = take();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].at("event").at("state").at("preparationStage"), "cleaning-up");
  EXPECT_EQ(phaseOf(lines[2]), "error");
  EXPECT_EQ(errorOf(lines[2]), "inputLost {detail}");
  EXPECT_NE(std::find(log_.begin(), log_.end(), "capture lost"), log_.end());
  advance(5);
  EXPECT_TRUE(take().empty());  // reported once
}

TEST_F(Session, MicrophoneFormatFailuresAndNoMicrophone) {
  struct Case {
    std::string_view script;
    std::string_view code;
  } cases[] = {
      {R"("formatError":"The sound server did not answer.")", code::nativeAudio},
      {R"("microphoneFormat":{"sampleRate":0,"channels":0})", code::microphoneUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    start(c.script);
    send(R"({"id":"l","method":"startListening","locale":"en-US","mode":"dictation"})");
    std::vector<boost::json::object> lines = take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().at("error").at("code").as_string(), c.code);
    TearDown();
  }
}

TEST_F(Session, AnswersWhileTheSoundServiceTakesItsTime) {
  start(R"("delays":{"inputFormat":5})");
  send(R"({"id":"l","method":"startListening","locale":"en-US","mode":"dictation"})");
  take();
  send(R"({"id":"s","method":"status"})");
  std::vector<boost::json::object> lines = take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].at("id"), "s");
  EXPECT_EQ(phaseOf(lines[0]), "preparing");
  send("not json");
  EXPECT_EQ(take().at(0).at("error").at("code"), "INVALID_COMMAND");
  advance(5);
  EXPECT_EQ(take().back().at("id"), "l");
}

TEST_F(Session, PrepareLoadsTheModelAndReportsWhenItCannot) {
  start();
  send(R"({"id":"p","method":"prepare","locale":"en-US"})");
  EXPECT_EQ(take().back().at("id"), "p");
  EXPECT_NE(std::find(log_.begin(), log_.end(), "loadModel en-US"), log_.end());
  TearDown();
  start(R"("modelError":"The speech model could not be loaded.")");
  send(R"({"id":"p","method":"prepare","locale":"en-US"})");
  std::vector<boost::json::object> lines = take();
  EXPECT_EQ(lines.back().at("error").at("code"), "NATIVE_AUDIO");
  EXPECT_EQ(lines.back().at("error").at("message"), "nativeFailure The speech model could not be loaded.");
}

TEST_F(Session, ShutdownWaitsForTheModelLoadToComeBack) {
  start(R"("delays":{"loadModel":3})");
  send(R"({"id":"p","method":"prepare","locale":"en-US"})");
  bool ended = false;
  session_->shutdown([&ended] { ended = true; });
  loop_.runUntilIdle();
  EXPECT_FALSE(ended);
  EXPECT_EQ(take().back().at("error").at("code"), "AUDIO_CANCELLED");
  advance(3);
  EXPECT_TRUE(ended);
  session_.reset();
}

}  // namespace
}  // namespace norvale::audio
