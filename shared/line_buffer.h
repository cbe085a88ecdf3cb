// Splits a byte stream into lines at line feeds, holding at most a fixed number
// of unconsumed bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

class LineBuffer {
 public:
  explicit LineBuffer(std::size_t pendingLimit) : limit_(pendingLimit) {}

  // Appends bytes read from the stream. Returns false when the unconsumed
  // bytes, counted after the append and before any line is taken, exceed the
  // limit; that bounds the length of a single line.
  bool append(std::string_view bytes);

  // The next complete line without its line feed, if one is pending. A final
  // line without a line feed is never returned.
  std::optional<std::string> nextLine();

  std::size_t pending() const { return data_.size() - start_; }

 private:
  std::size_t limit_;
  std::string data_;
  std::size_t start_ = 0;    // first unconsumed byte
  std::size_t scanned_ = 0;  // bytes after start_ known to hold no line feed
};

}  // namespace norvale
