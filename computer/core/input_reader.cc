#include "computer/core/input_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <utility>

namespace norvale::computer {

namespace {

// A message must survive being written back out; NaN and infinity cannot,
// and such a message is dropped without a reply.
bool writable(const json::Value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_: return std::isfinite(value.get_double());
    case boost::json::kind::array:
      for (const auto& v : value.get_array())
        if (!writable(v)) return false;
      return true;
    case boost::json::kind::object:
      for (const auto& m : value.get_object())
        if (!writable(m.value())) return false;
      return true;
    default: return true;
  }
}

}  // namespace

bool InputSplitter::feed(std::string_view bytes, const std::function<void(json::Object)>& message) {
  if (!lines_.append(bytes)) return false;
  while (auto line = lines_.nextLine()) {
    auto object = json::parseObject(*line);
    if (!object) return false;
    if (writable(*object)) message(std::move(*object));
  }
  return true;
}

void readInput(int fd, const InputSink& sink) {
  InputSplitter splitter;
  char buffer[kReadChunk];
  std::vector<json::Object> batch;
  auto collect = [&](json::Object message) { batch.push_back(std::move(message)); };
  auto deliver = [&] {
    if (!batch.empty()) sink.messages(std::exchange(batch, {}));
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
