#include "computer/core/input_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <utility>

namespace norvale::computer {

namespace {

// A message must survive being written back out; NaN and infinity cannot,
// and such a message is dropped without a reply.
bool writable(const json::Value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_:
      return std::isfinite(value.get_double());
    case boost::json::kind::array:
      for (const auto& v : value.get_array())
        if (!writable(v)) return false;
      return true;
    case boost::json::kind::object:
      for (const auto& m : value.get_object())
        if (!writable(m.value())) return false;
      return true;
    default:
      return true;
  }
}

}  // namespace

void InputGate::enter(std::size_t count) {
  std::unique_lock lock(mutex_);
  readerWaiting_ = inFlight_ + count > capacity_;
  if (readerWaiting_) changed_.notify_all();
  changed_.wait(lock, [&] { return inFlight_ + count <= capacity_; });
  readerWaiting_ = false;
  inFlight_ += count;
}

void InputGate::leave(std::size_t count) {
  std::lock_guard lock(mutex_);
  inFlight_ -= std::min(count, inFlight_);
  changed_.notify_all();
}

bool InputGate::readerWaits(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return readerWaiting_; });
}

bool InputSplitter::feed(std::string_view bytes, const std::function<void(InputMessage)>& message) {
  if (!lines_.append(bytes)) return false;
  while (auto line = lines_.nextLine()) {
    auto object = json::parseObject(*line);
    if (!object) return false;
    if (!writable(*object)) continue;
    InputMessage input{std::move(*object), std::nullopt};
    if (const json::Value* id = input.object.if_contains("id"); id && id->is_number()) {
      if (auto text = json::memberSource(*line, "id")) input.idNumber.emplace(*text);
    }
    message(std::move(input));
  }
  return true;
}

void readInput(int fd, const InputSink& sink) {
  InputSplitter splitter;
  char buffer[kReadChunk];
  std::vector<InputMessage> batch;
  auto collect = [&](InputMessage message) { batch.push_back(std::move(message)); };
  auto deliver = [&] {
    if (batch.empty()) return;
    if (!sink.gate) return sink.messages(std::exchange(batch, {}));
    // In parts the gate can hold, each once there is room for it.
    std::size_t part = sink.gate->capacity();
    for (std::size_t at = 0; at < batch.size(); at += part) {
      std::size_t count = std::min(part, batch.size() - at);
      sink.gate->enter(count);
      sink.messages(
          std::vector<InputMessage>(std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(at)),
                                    std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(at + count))));
    }
    batch.clear();
  };
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sink.end(2);
    if (n == 0) return sink.end(0);
    bool good = splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), collect);
    // Lines before a bad one still reach the host, in order, before the end.
    deliver();
    if (!good) return sink.end(2);
  }
}

}  // namespace norvale::computer
