#include "computer/platform/linux/virtual_keys.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace norvale::computer::linux_desktop {
namespace {

// The host's key table names keys by US-keyboard virtual key codes, whose
// numbering follows the keyboard's layout, not the alphabet.
TEST(VirtualKeys, EachCodeStandsForItsKeyAndGapsForNone) {
  struct Case {
    std::uint16_t code;
    std::optional<std::uint32_t> keysym;
  };
  const Case cases[] = {
      {0, XKB_KEY_a},         {1, XKB_KEY_s},          {11, XKB_KEY_b},      {36, XKB_KEY_Return},
      {48, XKB_KEY_Tab},      {51, XKB_KEY_BackSpace}, {53, XKB_KEY_Escape}, {55, XKB_KEY_Super_L},
      {76, XKB_KEY_KP_Enter}, {117, XKB_KEY_Delete},   {122, XKB_KEY_F1},    {123, XKB_KEY_Left},
      {126, XKB_KEY_Up},      {10, std::nullopt},      {52, std::nullopt},   {127, std::nullopt},
      {0xffff, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(keysymForVirtualKey(c.code), c.keysym) << "virtual key " << c.code;
}

}  // namespace
}  // namespace norvale::computer::linux_desktop
