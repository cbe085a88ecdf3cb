#include "computer/core/text_keys.h"

namespace norvale::computer {

namespace {
constexpr std::string_view kKeyNames[] = {
#define NORVALE_TEXT_KEY_NAME(name, code) #name,
    NORVALE_COMPUTER_TEXT_KEYS(NORVALE_TEXT_KEY_NAME)
#undef NORVALE_TEXT_KEY_NAME
};
static_assert(std::size(kKeyNames) == 157);
}  // namespace

std::string_view textKeyName(TextKey key) { return kKeyNames[static_cast<std::size_t>(key)]; }

std::span<const std::string_view> computerTextKeys() { return kKeyNames; }

std::string helperText(TextKey key, TextValues values) { return catalogText(textKeyName(key), values); }

std::string_view optionalTextKeyName(OptionalTextKey key) {
  switch (key) {
    case OptionalTextKey::logInAgain:
      return "logInAgain";
    case OptionalTextKey::kwinTrustPending:
      return "kwinTrustPending";
    case OptionalTextKey::kwinDesktopFileNotInstalled:
      return "kwinDesktopFileNotInstalled";
  }
  return "";
}

std::optional<std::string> optionalHelperText(OptionalTextKey key, TextValues values) {
  return catalogTextIfPresent(optionalTextKeyName(key), values);
}

}  // namespace norvale::computer
