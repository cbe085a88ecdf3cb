// The reader of standard input: 16 KiB reads, lines split at line feeds, each
// line parsed as a strict JSON object. It never touches host state; it hands
// each object (or the end of the session) to callbacks that post to the main
// thread.
#pragma once

#include "shared/json.h"
#include "shared/line_buffer.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer {

inline constexpr std::size_t kReadChunk = 16384;
inline constexpr std::size_t kMaxPendingInput = 262144;
// How many messages may wait for the main thread. Past this the reader stops
// reading, so a parent that writes faster than the host answers (or reads
// nothing back) finds the pipe full instead of the host's memory growing.
inline constexpr std::size_t kMaxMessagesInFlight = 64;

// One line read: the object, and the source text of its "id" when that is a
// number, so that the reply echoes the id exactly as it arrived (a double
// would round 123456789012345678901234567890).
struct InputMessage {
  json::Object object;
  std::optional<std::string> idNumber;
};

// The hand-over between the reader thread and the main thread: the reader
// takes room for the messages it posts, the main thread gives it back once
// the host has received them.
class InputGate {
 public:
  explicit InputGate(std::size_t capacity = kMaxMessagesInFlight) : capacity_(capacity) {}

  std::size_t capacity() const { return capacity_; }
  // Reader: waits until `count` (at most the capacity) more messages may wait.
  void enter(std::size_t count);
  // Main thread: `count` messages reached the host.
  void leave(std::size_t count);
  // Whether the reader waits for room, waiting at most `limit` for it to.
  bool readerWaits(std::chrono::milliseconds limit);

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t inFlight_ = 0;
  bool readerWaiting_ = false;
};

struct InputSink {
  // The messages of one read, in order; called only when there are some, so
  // the main thread is woken once per read rather than once per line. With a
  // gate, a call holds at most its capacity, and the receiver leaves the gate
  // for each message once it has handed it on.
  std::function<void(std::vector<InputMessage>)> messages;
  std::function<void(int)> end;  // shutdown code: 0 at end of input, 2 on errors
  InputGate* gate = nullptr;
};

// Reads `fd` until end of input, a read error, an over-long or bad line.
// Each stops the reader and reports its shutdown code once.
void readInput(int fd, const InputSink& sink);

// Splits and parses what arrived; used by readInput and the fuzz target.
// Returns false when the input must stop (over-long pending bytes, a line that
// is not a JSON object).
class InputSplitter {
 public:
  bool feed(std::string_view bytes, const std::function<void(InputMessage)>& message);

 private:
  LineBuffer lines_{kMaxPendingInput};
};

}  // namespace norvale::computer
