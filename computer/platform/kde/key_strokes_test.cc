#include "computer/platform/kde/key_strokes.h"

#include <gtest/gtest.h>

namespace norvale::computer::kde {
namespace {

struct Case {
  const char* layout;
  char32_t character;
  std::optional<KeyStroke> stroke;  // evdev code, Shift, AltGr
};

TEST(KdeKeyStrokes, ACharacterIsTypedByTheKeyOfTheCurrentLayoutThatProducesIt) {
  const Case cases[] = {
      {"us", U'a', KeyStroke{30, false, false}},
      {"us", U'A', KeyStroke{30, true, false}},
      {"us", U'@', KeyStroke{3, true, false}},
      {"us", U' ', KeyStroke{57, false, false}},
      {"us", U'\n', KeyStroke{28, false, false}},
      {"us", U'\t', KeyStroke{15, false, false}},
      {"us", U'ä', std::nullopt},  // the US layout has no umlauts
      {"us", U'€', std::nullopt},
      {"de", U'z', KeyStroke{21, false, false}},  // QWERTZ
      {"de", U'ä', KeyStroke{40, false, false}},
      {"de", U'Ü', KeyStroke{26, true, false}},
      {"de", U'ß', KeyStroke{12, false, false}},
      {"de", U'@', KeyStroke{16, false, true}},  // AltGr+Q
      {"de", U'€', KeyStroke{18, false, true}},  // AltGr+E
      {"de", U'中', std::nullopt},
      {"de", U'\x07', std::nullopt},  // a control character types nothing
  };
  for (const Case& c : cases) {
    auto keys = KeyStrokes::fromNames(c.layout);
    ASSERT_TRUE(keys) << c.layout;
    auto keysym = KeyStrokes::keysymFor(c.character);
    auto stroke = keysym ? keys->strokeFor(*keysym) : std::nullopt;
    EXPECT_EQ(stroke, c.stroke) << c.layout << " U+" << std::hex << std::uint32_t(c.character);
  }
}

TEST(KdeKeyStrokes, TheUntypableCharactersOfATextAreNamedEachOnceInOrder) {
  auto us = KeyStrokes::fromNames("us");
  auto de = KeyStrokes::fromNames("de");
  ASSERT_TRUE(us && de);
  EXPECT_EQ(us->untypable(U"Grüße, 中文 ä"), U"üß中文ä");
  EXPECT_EQ(de->untypable(U"Grüße, 中文 ä"), U"中文");
  EXPECT_EQ(de->untypable(U"Hello\tWorld\n"), U"");
  EXPECT_EQ(de->levelThreeKey(), std::optional<std::uint32_t>(100));  // right Alt
}

TEST(KdeKeyStrokes, AKeymapKWinSentIsReadAtItsGroupAndABrokenOneIsNone) {
  EXPECT_FALSE(KeyStrokes::fromKeymap("xkb_keymap { nonsense", 0));
  EXPECT_FALSE(KeyStrokes::fromNames("no-such-layout-here"));
}

}  // namespace
}  // namespace norvale::computer::kde
