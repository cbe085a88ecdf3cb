// The failure codes of the computer host: an enumeration whose case names are
// the wire codes, and their wire spelling.
#pragma once

#include "computer/core/error_code_list.h"

#include <string_view>

namespace norvale::computer {

enum class ErrorCode {
  none,  // the key of a text that is no failure message
#define NORVALE_ERROR_CODE_CASE(code) code,
  NORVALE_COMPUTER_ERROR_CODES(NORVALE_ERROR_CODE_CASE)
#undef NORVALE_ERROR_CODE_CASE
};

// The wire spelling: the case name; empty for none.
constexpr std::string_view errorCodeName(ErrorCode code) {
  constexpr std::string_view kNames[] = {"",
#define NORVALE_ERROR_CODE_NAME(code) #code,
                                         NORVALE_COMPUTER_ERROR_CODES(NORVALE_ERROR_CODE_NAME)
#undef NORVALE_ERROR_CODE_NAME
  };
  return kNames[static_cast<std::size_t>(code)];
}

}  // namespace norvale::computer
