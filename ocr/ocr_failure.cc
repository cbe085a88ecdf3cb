#include "ocr/ocr_failure.h"

#include <cerrno>
#include <cstring>

namespace norvale::ocr {

OCRFailure failure(std::string code, TextKey key, TextValues values) {
  return OCRFailure{std::move(code), key, helperText(key, values)};
}

void throwErrno(const std::string& what) {
  int error = errno;
  throw PlatformError(what + ": " + std::strerror(error));
}

}  // namespace norvale::ocr
