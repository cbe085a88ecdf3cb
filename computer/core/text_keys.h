// Helper texts of the computer host: the key enumeration and the lookup.
#pragma once

#include "computer/core/text_key_list.h"
#include "shared/text_catalog.h"

#include <span>
#include <string>
#include <string_view>

namespace norvale::computer {

enum class TextKey {
#define NORVALE_TEXT_KEY_CASE(name) name,
  NORVALE_COMPUTER_TEXT_KEYS(NORVALE_TEXT_KEY_CASE)
#undef NORVALE_TEXT_KEY_CASE
};

// The raw value of a key: the name used in the text files.
std::string_view textKeyName(TextKey key);

// Every key, in enumeration order.
std::span<const std::string_view> computerTextKeys();

// The key's text with its {name} placeholders substituted. Only valid once
// start-up has loaded the catalog.
std::string helperText(TextKey key, TextValues values = {});

}  // namespace norvale::computer
