// The two kinds of error a recognition run ends with: a refusal of the
// helper's own (OCRFailure, exit status 2) and anything the platform reports
// (PlatformError, "recognition_failed", exit status 1).
#pragma once

#include "ocr/text_keys.h"

#include <stdexcept>
#include <string>

namespace norvale::ocr {

struct OCRFailure {
  std::string code;  // lower snake case, e.g. "invalid_pages"
  TextKey key;
  std::string message;  // the key's helper text, substituted
};

// Builds the failure with its text. The catalog must be loaded.
OCRFailure failure(std::string code, TextKey key, TextValues values = {});

// A platform error with the platform's own description of it.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The description of the current errno, prefixed with what was being done.
[[noreturn]] void throwErrno(const std::string& what);

}  // namespace norvale::ocr
