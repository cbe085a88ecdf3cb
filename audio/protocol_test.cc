#include "audio/protocol.h"

#include <gtest/gtest.h>

namespace norvale::audio {
namespace {

TEST(DecodeCommand, ReadsMembersAndIgnoresUnknownOnes) {
  auto command = decodeCommand(R"({"id":"a","method":"speak","locale":"en_GB","text":"Hi","mode":null,"x":[1]})");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->id, "a");
  EXPECT_EQ(command->method, "speak");
  EXPECT_EQ(command->locale, "en_GB");
  EXPECT_EQ(command->text, "Hi");
  EXPECT_FALSE(command->mode);
  EXPECT_FALSE(command->path);
}

TEST(DecodeCommand, RefusesUnreadableLines) {
  std::string id160(160, 'i'), id161(161, 'i');
  struct Case {
    std::string line;
    bool readable;
  } cases[] = {
      {R"({"id":"","method":"status"})", true},
      {R"({"id":")" + id160 + R"(","method":"status"})", true},
      {R"({"id":")" + id161 + R"(","method":"status"})", false},
      {R"({"id":1,"method":"status"})", false},
      {R"({"id":"a"})", false},
      {R"({"id":null,"method":"status"})", false},
      {R"({"id":"a","method":null})", false},
      {R"({"id":"a","method":"speak","text":5})", false},
      {R"({"id":"a","method":"speak","locale":true})", false},
      {R"({"id":"a","method":"transcribeFile","path":{}})", false},
      {R"(["id","method"])", false},
      {R"({"id":"a","method":"status"} x)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeCommand(c.line).has_value(), c.readable) << c.line;
}

TEST(DecodeCommand, LineLimitIsOneMillionBytes) {
  auto padded = [](std::size_t total) {
    std::string head = R"({"id":"a","method":"status","pad":")";
    return head + std::string(total - head.size() - 2, 'x') + "\"}";
  };
  EXPECT_TRUE(decodeCommand(padded(kMaxLineBytes)));
  EXPECT_FALSE(decodeCommand(padded(kMaxLineBytes + 1)));
}

TEST(Locale, SyntaxAndNormalisation) {
  struct Case {
    std::string locale;
    bool valid;
  } cases[] = {
      {"en", true},       {"en-US", true},         {"en_US", true},    {"zh-Hant-TW", true},
      {"deu-CH", true},   {"de-12345678", true},   {"english", false}, {"e", false},
      {"de-DE-x", false}, {"de-123456789", false}, {"de--DE", false},  {"de-", false},
      {"1e-DE", false},   {"de DE", false},        {"", false},        {"de-É", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidLocale(c.locale), c.valid) << c.locale;

  std::string eighty = "ab";
  while (eighty.size() + 3 <= 80) eighty += "-cd";
  eighty += std::string(80 - eighty.size(), 'e');  // lengthens the last subtag
  ASSERT_EQ(eighty.size(), 80u);
  EXPECT_TRUE(isValidLocale(eighty));
  EXPECT_FALSE(isValidLocale(eighty.substr(0, 77) + "-xyz"));  // 81 bytes
  EXPECT_EQ(normalizedLocale("zh_Hant_TW"), "zh-Hant-TW");
}

TEST(SpeechText, BlankOversizedAndNulAreRefused) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"Hello", true},
      {"  Hello\n", true},
      {" \n\t\r ", false},
      {"\xC2\xA0\xE3\x80\x80", false},  // no-break space, ideographic space
      {"", false},
      {std::string("a\0b", 3), false},
      {std::string(kMaxSpeechTextBytes, 'a'), true},
      {std::string(kMaxSpeechTextBytes + 1, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidSpeechText(c.text), c.valid) << c.text.substr(0, 20);
  EXPECT_EQ(trimmed("\xE2\x80\x83 a b\n\xC2\xA0"), "a b");
}

TEST(RecognitionTranscript, InterimResultsAreReplacedAndFinalsAppended) {
  RecognitionTranscript transcript;
  std::vector<std::string> texts;
  for (auto [text, isFinal] : std::vector<std::pair<std::string, bool>>{{"hello", false},
                                                                        {"hello world", false},
                                                                        {" hello world\n", true},
                                                                        {"how", false},
                                                                        {"  ", true},
                                                                        {"are you", true}}) {
    transcript.accept(text, isFinal);
    texts.push_back(transcript.text());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"hello", "hello world", "hello world", "hello world how", "hello world",
                                             "hello world are you"}));
}

TEST(EncodeReply, RecordOrderWithAbsentMembersLeftOut) {
  AudioState state;
  state.phase = Phase::preparing;
  state.preparationStage = PreparationStage::checkingLocale;
  state.availableLocales = {"en-US"};
  EXPECT_EQ(*encodeReply(Reply{.id = "1", .state = state}),
            R"({"id":"1","state":{"supported":false,"capabilitiesReady":false,"phase":"preparing",)"
            R"("preparationStage":"checking-locale","locale":"de-DE","availableLocales":["en-US"],)"
            R"("installedLocales":[],"microphonePermission":"notDetermined","transcript":"","mode":"dictation"}})");
  EXPECT_EQ(*encodeReply(Reply{.error = Failure{"INVALID_COMMAND", "a/b"}}),
            R"({"error":{"code":"INVALID_COMMAND","message":"a\/b"}})");
  EXPECT_EQ(*encodeReply(Reply{
                .event = AudioEvent{.type = "transcript", .transcript = Transcript{"t", "hi", "en-US", "file", true}}}),
            R"({"event":{"type":"transcript","transcript":{"id":"t","text":"hi","locale":"en-US",)"
            R"("source":"file","final":true}}})");
}

}  // namespace
}  // namespace norvale::audio
