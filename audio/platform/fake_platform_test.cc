#include "audio/platform/fake_platform.h"

#include <gtest/gtest.h>

namespace norvale::audio {
namespace {

TEST(FakeScript, RefusesUnknownKeysAndWrongTypesNamingThem) {
  struct Case {
    const char* script;
    const char* reason;
  } cases[] = {
      {R"({"voice":["en"]})", "script: unknown key \"voice\""},
      {R"({"voices":"en"})", "script: \"voices\" must be an array"},
      {R"({"voices":[1]})", "script: \"voices\" must hold strings only"},
      {R"({"speechSeconds":"2"})", "script: \"speechSeconds\" must be a number"},
      {R"({"refusePause":1})", "script: \"refusePause\" must be true or false"},
      {R"({"installError":false})", "script: \"installError\" must be a string"},
      {R"({"microphone":"yes"})", "script: \"microphone\" is no microphone status"},
      {R"({"microphoneAfterRequest":"maybe"})", "script: \"microphoneAfterRequest\" is no microphone status"},
      {R"({"fileResults":[{"text":"a","at":"1"}]})", "fileResults entry: \"at\" must be a number"},
      {R"({"micResults":[{"text":"a","late":1}]})", "micResults entry: unknown key \"late\""},
      {R"({"fileResults":[{"final":true}]})", "fileResults entry: \"text\" is missing"},
      {R"({"microphoneFormat":{"sampleRate":48000}})", "microphoneFormat: \"channels\" is missing"},
      {R"({"sounds":[{"from":0,"to":1}]})", "sound: \"level\" is missing"},
      {R"({"delays":{"speak":1}})", "delays: unknown key \"speak\""},
      {R"({"delays":{"finalize":"1"}})", "delays: \"finalize\" must be a number"},
      {R"({"audioFiles":{"/a.wav":"4"}})", "audio file \"/a.wav\" must be a number"},
      {R"([])", "the script is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      FakePlatform platform(c.script, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const FakeScriptError& error) {
      EXPECT_EQ(error.reason, c.reason);
    }
  }
}

TEST(FakeScript, AcceptsEveryDocumentedMember) {
  FakePlatform platform(R"({"recognition":true,"supportedLocales":["en-US"],"installedLocales":[],
    "installable":["en-US"],"installError":"x","microphone":"denied","voices":["en"],"speechSeconds":1,
    "speechError":"gone","refusePause":false,"refuseResume":false,"audioFiles":{"/a.wav":1},
    "fileResults":[{"text":"a","final":true,"at":1}],"analysisSeconds":2,"microphoneAfterRequest":"authorized",
    "microphoneFormat":null,"analyzerFormat":{"sampleRate":16000,"channels":1},"formatError":"x",
    "converter":true,"engineError":"x","captureLostAfter":1,"sounds":[{"from":0,"to":1,"level":0.5}],
    "micResults":[],"analyzerStalls":false,"modelError":"x","delays":{"loadModel":null,"inputFormat":1}})",
                        nullptr);
  EXPECT_EQ(platform.microphone().authorizationStatus(), MicrophoneStatus::Denied);
}

}  // namespace
}  // namespace norvale::audio
