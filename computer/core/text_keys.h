// Helper texts of the computer host: the key enumeration, the lookup, and
// the failure code each key carries.
#pragma once

#include "computer/core/error_codes.h"
#include "computer/core/text_key_list.h"
#include "shared/text_catalog.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvale::computer {

enum class TextKey {
#define NORVALE_TEXT_KEY_CASE(name, code) name,
  NORVALE_COMPUTER_TEXT_KEYS(NORVALE_TEXT_KEY_CASE)
#undef NORVALE_TEXT_KEY_CASE
};

// The failure code of a key's text; ErrorCode::none for texts that are no
// failure message.
constexpr ErrorCode errorCodeOf(TextKey key) {
  constexpr ErrorCode kCodes[] = {
#define NORVALE_TEXT_KEY_CODE(name, code) ErrorCode::code,
      NORVALE_COMPUTER_TEXT_KEYS(NORVALE_TEXT_KEY_CODE)
#undef NORVALE_TEXT_KEY_CODE
  };
  return kCodes[static_cast<std::size_t>(key)];
}

// The raw value of a key: the name used in the text files.
std::string_view textKeyName(TextKey key);

// Every key, in enumeration order.
std::span<const std::string_view> computerTextKeys();

// The key's text with its {name} placeholders substituted. Only valid once
// start-up has loaded the catalog.
std::string helperText(TextKey key, TextValues values = {});

// Texts the host's own files carry beyond the required keys, for what only
// some desktops need to say. A catalog without them still loads; the host
// then says nothing more.
enum class OptionalTextKey {
  // Access was installed for the person but takes effect at the next log-in.
  logInAgain,
  // KDE: the desktop file is installed and KDE's service cache rebuilt, but
  // KWin did not trust the host within the request's wait.
  kwinTrustPending,
  // KDE: the desktop file could not be installed or the cache not rebuilt.
  kwinDesktopFileNotInstalled,
};
std::string_view optionalTextKeyName(OptionalTextKey key);
std::optional<std::string> optionalHelperText(OptionalTextKey key, TextValues values = {});

}  // namespace norvale::computer
