// Splits the helper's standard input into lines, keeping memory bounded: a
// line longer than the helper accepts is reported without its bytes.
#pragma once

#include "shared/line_buffer.h"

#include <functional>
#include <string>
#include <string_view>

namespace norvale::audio {

// One input line as the reader delivers it: the bytes without the line feed,
// or the mark that the line was longer than kMaxLineBytes.
struct InputLine {
  std::string text;
  bool overlong = false;
};

class InputLines {
 public:
  using Deliver = std::function<void(InputLine)>;
  // `chunkLimit` is the most bytes one feed() call passes.
  explicit InputLines(std::size_t chunkLimit);
  void feed(std::string_view bytes, const Deliver& deliver);
  // The end of input: a last line without a line feed is delivered too.
  void end(const Deliver& deliver);

 private:
  std::size_t chunkLimit_;
  LineBuffer buffer_;
  bool skipping_ = false;  // inside an overlong line, until its line feed
};

}  // namespace norvale::audio
