// The reader of standard input: 16 KiB reads, lines split at line feeds, each
// line parsed as a strict JSON object. It never touches host state; it hands
// each object (or the end of the session) to callbacks that post to the main
// thread.
#pragma once

#include "shared/json.h"
#include "shared/line_buffer.h"

#include <functional>
#include <vector>

namespace norvale::computer {

inline constexpr std::size_t kReadChunk = 16384;
inline constexpr std::size_t kMaxPendingInput = 262144;

struct InputSink {
  // The messages of one read, in order; called only when there are some, so
  // the main thread is woken once per read rather than once per line.
  std::function<void(std::vector<json::Object>)> messages;
  std::function<void(int)> end;  // shutdown code: 0 at end of input, 2 on errors
};

// Reads `fd` until end of input, a read error, an over-long or bad line.
// Each stops the reader and reports its shutdown code once.
void readInput(int fd, const InputSink& sink);

// Splits and parses what arrived; used by readInput and the fuzz target.
// Returns false when the input must stop (over-long pending bytes, a line that
// is not a JSON object).
class InputSplitter {
 public:
  bool feed(std::string_view bytes, const std::function<void(json::Object)>& message);

 private:
  LineBuffer lines_{kMaxPendingInput};
};

}  // namespace norvale::computer
