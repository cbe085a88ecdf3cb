// The bridge from the capture thread to the analyzer: every captured buffer
// is tested for sound, converted and queued, all under one lock, so nothing
// is queued once capture has stopped. A full queue is lost input, never a
// blocked capture thread.
#pragma once

#include "audio/platform/speech_platform.h"

#include <functional>
#include <memory>
#include <mutex>

namespace norvale::audio {

inline constexpr int kCaptureFrames = 2048;
inline constexpr float kSoundThreshold = 0.012f;

// True when the root mean square of channel 0 is above the threshold.
bool isSound(const float* interleaved, int frames, int channels);

class InputPump {
 public:
  // `onSound` and `onFailure` are called on the capture thread.
  InputPump(std::unique_ptr<AudioConverter> converter, std::shared_ptr<InputStream> stream, int channels,
            std::function<void()> onSound, std::function<void()> onFailure);

  // One captured buffer; called on the capture thread.
  void accept(const float* interleaved, int frames);

  // Ends the stream; later buffers are ignored.
  void stop();

 private:
  std::mutex lock_;
  std::unique_ptr<AudioConverter> converter_;
  std::shared_ptr<InputStream> stream_;
  int channels_;
  std::function<void()> onSound_;
  std::function<void()> onFailure_;
  bool stopped_ = false;
};

}  // namespace norvale::audio
