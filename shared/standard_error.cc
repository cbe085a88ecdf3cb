#include "shared/standard_error.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace norvale {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void writeStandardError(std::string_view text) { writeAll(2, text); }

void writeStandardErrorLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  writeAll(2, text);
}

}  // namespace norvale
