#include "computer/platform/sway/typing_keymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>

namespace norvale::computer::sway {
namespace {

// What a client does with the uploaded keymap: compiles it on its own and
// reads each stroke through an xkb state holding exactly its modifiers.
std::u32string typedBy(const std::vector<TypingChunk>& chunks) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                      xkb_context_unref);
  std::u32string typed;
  for (const TypingChunk& chunk : chunks) {
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_string(context.get(), chunk.keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!keymap) {
      ADD_FAILURE() << "a chunk's keymap does not compile";
      return typed;
    }
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), xkb_state_unref);
    for (const KeyStroke& stroke : chunk.strokes) {
      xkb_state_update_mask(state.get(), stroke.modifiers, 0, 0, 0, 0, 0);
      xkb_keysym_t keysym = xkb_state_key_get_one_sym(state.get(), stroke.keycode);
      if (keysym == XKB_KEY_Return) {
        typed.push_back(U'\n');
      } else {
        typed.push_back(static_cast<char32_t>(xkb_keysym_to_utf32(keysym)));
      }
    }
  }
  return typed;
}

std::size_t strokeCount(const std::vector<TypingChunk>& chunks) {
  std::size_t count = 0;
  for (const TypingChunk& chunk : chunks) count += chunk.strokes.size();
  return count;
}

// Distinct CJK characters, more than the spare keys of either range.
std::u32string manyCjk(std::size_t count) {
  std::u32string text;
  for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char32_t>(0x4e00 + i));
  return text;
}

struct TypingCase {
  const char* name;
  std::u32string text;
  KeycodeRange range;
};

class TypingKeymapTest : public ::testing::TestWithParam<TypingCase> {};

TEST_P(TypingKeymapTest, EveryCharacterIsTypedExactlyInOrder) {
  TypingKeymap keymap;
  const TypingCase& c = GetParam();
  ASSERT_TRUE(keymap.untypable(c.text).empty());
  auto chunks = keymap.plan(c.text, c.range);
  EXPECT_EQ(typedBy(chunks), c.text);
  EXPECT_EQ(strokeCount(chunks), c.text.size());
  for (const TypingChunk& chunk : chunks) {
    for (const KeyStroke& stroke : chunk.strokes) {
      if (c.range == KeycodeRange::X11) {
        EXPECT_LE(stroke.keycode, 255u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypingKeymapTest,
    ::testing::Values(
        TypingCase{"Ascii", U"Hello, World! ~`@#$%^&*()_+{}|:\"<>? 0123456789-=[]\\;',./", KeycodeRange::Wayland},
        TypingCase{"NewlineAndTab", U"a\tb\nc", KeycodeRange::Wayland},
        TypingCase{"Umlauts", U"Grüße aus Köln, Ärger über Öl ß", KeycodeRange::Wayland},
        TypingCase{"Cjk", U"日本語のテキスト、中文", KeycodeRange::Wayland},
        TypingCase{"EmojiWithSkinTone", U"ok 👍🏽!", KeycodeRange::Wayland},
        TypingCase{"UmlautsForX11", U"Grüße äöü", KeycodeRange::X11},
        TypingCase{"EmojiForX11", U"👍🏽👍🏿", KeycodeRange::X11},
        TypingCase{"MoreNewCharactersThanSpareKeys", manyCjk(450), KeycodeRange::Wayland},
        TypingCase{"MoreNewCharactersThanSpareKeysForX11", manyCjk(60), KeycodeRange::X11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypingKeymap, AsciiNeedsNoOtherKeymapThanTheBase) {
  TypingKeymap keymap;
  const std::string base = keymap.text();
  auto chunks = keymap.plan(U"plain text", KeycodeRange::Wayland);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].keymap, base);
}

TEST(TypingKeymap, PlacedCharactersStayForTheNextText) {
  TypingKeymap keymap;
  auto first = keymap.plan(U"äöü", KeycodeRange::Wayland);
  auto second = keymap.plan(U"üöä a", KeycodeRange::Wayland);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].keymap, second[0].keymap);
  EXPECT_EQ(keymap.text(), second[0].keymap);
}

TEST(TypingKeymap, ManyNewCharactersAreSplitIntoChunksThatEachFitTheSpareKeys) {
  TypingKeymap keymap;
  auto chunks = keymap.plan(manyCjk(60), KeycodeRange::X11);
  EXPECT_GE(chunks.size(), 60 / keymap.spareKeys(KeycodeRange::X11));
  for (const TypingChunk& chunk : chunks) EXPECT_LE(chunk.strokes.size(), keymap.spareKeys(KeycodeRange::X11));
}

TEST(TypingKeymap, UntypableCharactersAreNamedAndRefuseTheWholePlan) {
  TypingKeymap keymap;
  // Controls other than newline and tab, and noncharacters, have no keysym.
  const std::u32string text = U"ok\x01 \x7f\x01 \U0010ffff é";
  EXPECT_EQ(keymap.untypable(text), std::u32string(U"\x01\x7f\U0010ffff"));
  EXPECT_THROW(keymap.plan(text, KeycodeRange::Wayland), KeymapError);
  EXPECT_EQ(keymap.untypable(std::u32string(1, static_cast<char32_t>(0xd800))).size(), 1u);
  EXPECT_EQ(keymap.untypable(std::u32string(1, static_cast<char32_t>(0x110000))).size(), 1u);
}

TEST(TypingKeymap, NamedKeysAndModifiersComeFromTheBaseLayout) {
  TypingKeymap keymap;
  auto enter = keymap.baseStroke(XKB_KEY_Return, KeycodeRange::X11);
  ASSERT_TRUE(enter);
  EXPECT_EQ(enter->keycode, 36u);  // evdev KEY_ENTER (28) + 8
  EXPECT_EQ(enter->modifiers, 0u);
  auto capitalA = keymap.baseStroke(XKB_KEY_A, KeycodeRange::X11);
  ASSERT_TRUE(capitalA);
  EXPECT_EQ(capitalA->modifiers, keymap.modifierMask("Shift"));
  EXPECT_NE(keymap.modifierMask("Control"), 0u);
  EXPECT_EQ(keymap.modifierMask("NoSuchModifier"), 0u);
  EXPECT_FALSE(keymap.baseStroke(XKB_KEY_adiaeresis, KeycodeRange::Wayland));
}

}  // namespace
}  // namespace norvale::computer::sway
