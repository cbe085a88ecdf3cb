#include "audio/platform/espeak_voices.h"

#include <gtest/gtest.h>

namespace norvale::audio {
namespace {

const std::vector<InstalledVoice> kVoices = {
    {"German", {"de"}},
    {"English (Great Britain)", {"en-gb", "en"}},
    {"English (America)", {"en-us", "en"}},
    {"Swiss German dialect", {"gsw"}},
    {"Chinese (Mandarin)", {"cmn", "zh-cmn", "zh"}},
};

TEST(ChooseVoice, ExactTagThenLanguageAloneThenNone) {
  struct Case {
    const char* locale;
    std::optional<std::string> voice;
  } cases[] = {
      {"en-GB", "English (Great Britain)"},
      {"en_US", "English (America)"},
      {"EN-us", "English (America)"},
      {"de-CH", "German"},
      {"de-DE", "German"},
      {"de", "German"},
      {"en-AU", "English (Great Britain)"},  // "en" alone: the first voice that lists it
      {"zh-Hant-TW", "Chinese (Mandarin)"},
      {"fr-FR", std::nullopt},
      {"gs", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<Voice> voice = chooseVoice(kVoices, c.locale);
    EXPECT_EQ(voice ? std::optional(voice->name) : std::nullopt, c.voice) << c.locale;
  }
}

TEST(EspeakLanguages, DecodesPriorityPrefixedList) {
  const char list[] =
      "\x05"
      "en-gb\0"
      "\x02"
      "en\0"
      "\0";
  EXPECT_EQ(espeakLanguages(list), (std::vector<std::string>{"en-gb", "en"}));
  EXPECT_TRUE(espeakLanguages(nullptr).empty());
}

}  // namespace
}  // namespace norvale::audio
