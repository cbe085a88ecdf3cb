// The fake platform's virtual clock: it moves only up to the time the test
// allowed, and only while the helper has nothing else to do (see
// HelperLoop::setIdleHook).
#pragma once

#include "audio/platform/speech_platform.h"

#include <functional>
#include <vector>

namespace norvale::audio {

class VirtualClock : public Clock {
 public:
  double now() const override { return now_; }
  TimerId after(double seconds, std::function<void()> work) override;
  void cancel(TimerId timer) override;
  // Lets time run `seconds` further.
  void allow(double seconds) { limit_ += seconds; }
  // Lets time run without limit.
  void runFreely();
  // Fires the earliest timer due by the allowed time; false when none is.
  bool fireNext();

 private:
  struct Timer {
    double at;
    TimerId id;
    std::function<void()> work;
  };
  double now_ = 0;
  double limit_ = 0;
  TimerId next_ = 0;
  std::vector<Timer> timers_;
};

}  // namespace norvale::audio
