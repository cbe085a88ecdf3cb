#include "audio/platform/speech_platform.h"

namespace norvale::audio {

bool InputStream::yield(std::vector<float> samples) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return true;
    if (queue_.size() >= kCapacity) return false;
    queue_.push_back(std::move(samples));
  }
  changed_.notify_all();
  return true;
}

void InputStream::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

std::optional<std::vector<float>> InputStream::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return finished_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  std::vector<float> samples = std::move(queue_.front());
  queue_.pop_front();
  return samples;
}

std::optional<std::vector<float>> InputStream::poll(bool& ended) {
  std::lock_guard lock(mutex_);
  ended = finished_ && queue_.empty();
  if (queue_.empty()) return std::nullopt;
  std::vector<float> samples = std::move(queue_.front());
  queue_.pop_front();
  return samples;
}

}  // namespace norvale::audio
