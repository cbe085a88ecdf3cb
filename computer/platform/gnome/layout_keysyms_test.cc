#include "computer/platform/gnome/layout_keysyms.h"

#include <gtest/gtest.h>

namespace norvale::computer::gnome {
namespace {

TEST(LayoutKeysyms, WhatEachLayoutTypesOnItsFirstTwoLevels) {
  struct Case {
    const char* layout;
    char32_t character;
    bool typed;
  } cases[] = {
      {"", U'a', true},
      {"", U'A', true},
      {"", U'@', true},
      {"", U'\u00f6', false},
      {"", U'\u00e9', false},
      // evdev's keymap has a key of its own for the euro sign.
      {"", U'\u20ac', true},
      {"us", U'z', true},
      {"de+nodeadkeys", U'\u00f6', true},
      {"de+nodeadkeys", U'\u00d6', true},
      {"de+nodeadkeys", U'\u00df', true},
      // On the third level (AltGr) of the German layout: not typed.
      {"de+nodeadkeys", U'@', false},
      {"de+nodeadkeys", U'\u00e9', false},
      {"de", U'\u6f22', false},
  };
  for (const auto& c : cases) {
    auto layout = LayoutKeysyms::compile(c.layout);
    ASSERT_TRUE(layout) << c.layout;
    auto keysym = keysymFor(c.character);
    ASSERT_TRUE(keysym) << std::uint32_t(c.character);
    EXPECT_EQ(layout->holds(*keysym), c.typed) << c.layout << " U+" << std::hex << std::uint32_t(c.character);
  }
}

TEST(LayoutKeysyms, LineBreaksAndTabsAreKeysOtherControlsAreNot) {
  EXPECT_EQ(keysymFor(U'\n'), 0xff0du);
  EXPECT_EQ(keysymFor(U'\r'), 0xff0du);
  EXPECT_EQ(keysymFor(U'\t'), 0xff09u);
  for (char32_t c : {U'\0', U'\a', U'\x1b', U'\x7f', U'\x85'}) EXPECT_FALSE(keysymFor(c)) << std::uint32_t(c);
  EXPECT_EQ(keysymFor(U'\u20ac'), 0x20acu);  // EuroSign, not a Unicode keysym
}

}  // namespace
}  // namespace norvale::computer::gnome
