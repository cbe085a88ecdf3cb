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
    ::testing::Values(TypingCase{"Ascii", U"Hello, World! ~`@#$%^&*()_+{}|:\"<>? 0123456789-=[]\\;',./",
                                 KeycodeRange::Wayland},
                      TypingCase{"NewlineAndTab", U"a\tb\nc", KeycodeRange::Wayland},
                      TypingCase{"Umlauts", U"Grüße aus Köln, Ärger über Öl ß", KeycodeRange::Wayland},
                      TypingCase{"Cjk", U"日本語のテキスト、中文", KeycodeRange::Wayland},
                      TypingCase{"EmojiWithSkinTone", U"ok 👍🏽!", KeycodeRange::Wayland},
                      TypingCase{"UmlautsForX11", U"Grüße äöü", KeycodeRange::X11},
                      TypingCase{"EmojiForX11", U"👍🏽👍🏿", KeycodeRange::X11},
                      TypingCase{"MoreNewCharactersThanSpareKeys", manyCjk(450), KeycodeRange::Wayland},
                      TypingCase{"AsManyNewCharactersAsSpareKeysForX11", manyCjk(17), KeycodeRange::X11}),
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
  const std::size_t spare = keymap.spareKeys(KeycodeRange::Wayland);
  auto chunks = keymap.plan(manyCjk(3 * spare), KeycodeRange::Wayland);
  EXPECT_EQ(chunks.size(), 3u);
  for (const TypingChunk& chunk : chunks) EXPECT_LE(chunk.strokes.size(), spare);
}

// Xwayland and GTK read keys with whatever keymap the server has when they
// get to them: a text for an X11 window must fit one keymap.
TEST(TypingKeymap, AnX11TextWithMoreNewCharactersThanSpareKeysIsRefused) {
  TypingKeymap keymap;
  const std::size_t spare = keymap.spareKeys(KeycodeRange::X11);
  EXPECT_EQ(spare, 17u) << "the US layout's keys without symbols up to keycode 255";
  std::u32string fits = manyCjk(spare) + U"abc ABC";
  std::u32string over = manyCjk(spare + 1);
  EXPECT_TRUE(keymap.typable(fits, KeycodeRange::X11));
  EXPECT_FALSE(keymap.typable(over, KeycodeRange::X11));
  EXPECT_TRUE(keymap.typable(over, KeycodeRange::Wayland));
  EXPECT_THROW(keymap.plan(over, KeycodeRange::X11), KeymapError);
  EXPECT_EQ(keymap.plan(fits + fits, KeycodeRange::X11).size(), 1u);
}

// A keymap that only adds keys leaves the keys sent before it meaning what
// they meant; one that gives a key another character does not, which
// whoever applies keymaps ahead of queued keys (Xwayland) must wait for.
TEST(TypingKeymap, ChunksSayWhenTheyGiveAKeyAnotherCharacter) {
  TypingKeymap keymap;
  auto first = keymap.plan(U"äö", KeycodeRange::X11);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].reassignsKeys) << "only added";
  auto more = keymap.plan(U"äöü", KeycodeRange::X11);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_FALSE(more[0].reassignsKeys) << "ä and ö keep their keys, ü is added";
  auto many = keymap.plan(manyCjk(keymap.spareKeys(KeycodeRange::X11)), KeycodeRange::X11);
  ASSERT_EQ(many.size(), 1u);
  EXPECT_TRUE(many[0].reassignsKeys) << "ä, ö and ü gave their keys away";
  // A native client's text in two chunks: the second takes keys of the first.
  auto chunked = keymap.plan(manyCjk(keymap.spareKeys(KeycodeRange::Wayland) + 1), KeycodeRange::Wayland);
  ASSERT_EQ(chunked.size(), 2u);
  EXPECT_TRUE(chunked[1].reassignsKeys);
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
