#include "shared/well_formed_text.h"

#include <gmock/gmock.h>

namespace norvale {
namespace {

TEST(WellFormedTextTest, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/plain/path.png", "/plain/path.png"},
      {"/Gr\xC3\xBC\xC3\x9F"
       "e/\xE2\x82\xAC\xF0\x9F\x98\x80.pdf",
       "/Gr\xC3\xBC\xC3\x9F"
       "e/\xE2\x82\xAC\xF0\x9F\x98\x80.pdf"},
      {"/a\xFF"
       "b",
       "/a" + r + "b"},                                // never a UTF-8 byte
      {"/\xE9t\xE9.png", "/" + r + "t" + r + ".png"},  // Latin-1 names
      {"\x80\xBF", r + r},                             // lone continuation bytes
      {"\xC0\xAF", r + r},                             // overlong form of "/"
      {"\xED\xA0\x80", r + r + r},                     // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},             // above U+10FFFF
      {"\xE2\x82", r},                                 // cut short at the end
      {"\xE2\x82x", r + "x"},                          // cut short before ASCII
      {"\xF0\x9F\x98", r},
  };
  for (const auto& c : cases) EXPECT_EQ(wellFormedText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace norvale
