#include "shared/line_buffer.h"

#include <cstring>

namespace norvale {

bool LineBuffer::append(std::string_view bytes) {
  if (start_ > 0 && start_ * 2 >= data_.size()) {
    data_.erase(0, start_);
    start_ = 0;
  }
  data_.append(bytes);
  return pending() <= limit_;
}

std::optional<std::string> LineBuffer::nextLine() {
  const char* begin = data_.data() + start_ + scanned_;
  std::size_t remaining = data_.size() - start_ - scanned_;
  const void* found = std::memchr(begin, '\n', remaining);
  if (!found) {
    scanned_ = pending();
    return std::nullopt;
  }
  std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - data_.data());
  std::string line = data_.substr(start_, end - start_);
  start_ = end + 1;
  scanned_ = 0;
  if (start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  }
  return line;
}

}  // namespace norvale
