#include "audio/input_reader.h"

#include "audio/protocol.h"

namespace norvale::audio {

// The buffer may hold a whole accepted line plus one chunk read after it.
InputLines::InputLines(std::size_t chunkLimit) : chunkLimit_(chunkLimit), buffer_(kMaxLineBytes + chunkLimit) {}

void InputLines::feed(std::string_view bytes, const Deliver& deliver) {
  while (bytes.size() > chunkLimit_) {
    feed(bytes.substr(0, chunkLimit_), deliver);
    bytes.remove_prefix(chunkLimit_);
  }
  if (skipping_) {
    std::size_t feedAt = bytes.find('\n');
    if (feedAt == std::string_view::npos) return;
    skipping_ = false;
    deliver(InputLine{.overlong = true});
    bytes.remove_prefix(feedAt + 1);
  }
  buffer_.append(bytes);
  while (std::optional<std::string> line = buffer_.nextLine()) {
    if (line->size() > kMaxLineBytes) {
      deliver(InputLine{.overlong = true});
    } else {
      deliver(InputLine{.text = std::move(*line)});
    }
  }
  if (buffer_.pending() > kMaxLineBytes) {
    // Too long already: its bytes are dropped up to its line feed.
    buffer_ = LineBuffer(kMaxLineBytes + chunkLimit_);
    skipping_ = true;
  }
}

void InputLines::end(const Deliver& deliver) {
  if (skipping_) {
    skipping_ = false;
    deliver(InputLine{.overlong = true});
    return;
  }
  if (buffer_.pending() == 0) return;
  buffer_.append("\n");
  if (std::optional<std::string> line = buffer_.nextLine()) deliver(InputLine{.text = std::move(*line)});
}

}  // namespace norvale::audio
