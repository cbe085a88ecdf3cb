// StandardError: unbuffered text output to file descriptor 2, so a start-up
// failure is out before the process exits.
#pragma once

#include <string_view>

namespace norvale {

// Writes all of `text` to standard error at once (retrying short writes).
void writeStandardError(std::string_view text);

// Writes `line` followed by one line feed.
void writeStandardErrorLine(std::string_view line);

// Writes all of `bytes` to a descriptor, retrying on EINTR and short writes.
// Returns false when the descriptor refuses (closed pipe, error).
bool writeAll(int fd, std::string_view bytes);

}  // namespace norvale
