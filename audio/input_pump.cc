#include "audio/input_pump.h"

#include <cmath>

namespace norvale::audio {

bool isSound(const float* interleaved, int frames, int channels) {
  if (!interleaved || frames <= 0 || channels <= 0) return false;
  float sum = 0;
  for (int i = 0; i < frames; ++i) {
    float sample = interleaved[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels)];
    sum += sample * sample;
  }
  return std::sqrt(sum / static_cast<float>(frames)) > kSoundThreshold;
}

InputPump::InputPump(std::unique_ptr<AudioConverter> converter, std::shared_ptr<InputStream> stream, int channels,
                     std::function<void()> onSound, std::function<void()> onFailure)
    : converter_(std::move(converter)),
      stream_(std::move(stream)),
      channels_(channels),
      onSound_(std::move(onSound)),
      onFailure_(std::move(onFailure)) {}

void InputPump::accept(const float* interleaved, int frames) {
  std::lock_guard lock(lock_);
  if (stopped_) return;
  if (isSound(interleaved, frames, channels_)) onSound_();
  std::vector<float> converted;
  if (!converter_->convert(interleaved, frames, converted)) {
    onFailure_();
    return;
  }
  if (converted.empty()) return;
  if (!stream_->yield(std::move(converted))) onFailure_();
}

void InputPump::stop() {
  std::lock_guard lock(lock_);
  stopped_ = true;
  stream_->finish();
}

}  // namespace norvale::audio
