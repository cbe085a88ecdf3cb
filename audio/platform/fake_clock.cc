#include "audio/platform/fake_clock.h"

#include <algorithm>
#include <limits>

namespace norvale::audio {

Clock::TimerId VirtualClock::after(double seconds, std::function<void()> work) {
  TimerId id = ++next_;
  timers_.push_back(Timer{now_ + std::max(0.0, seconds), id, std::move(work)});
  return id;
}

void VirtualClock::cancel(TimerId timer) {
  std::erase_if(timers_, [timer](const Timer& t) { return t.id == timer; });
}

void VirtualClock::runFreely() { limit_ = std::numeric_limits<double>::infinity(); }

bool VirtualClock::fireNext() {
  auto earliest = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
    return a.at < b.at || (a.at == b.at && a.id < b.id);
  });
  if (earliest == timers_.end() || earliest->at > limit_) {
    if (limit_ != std::numeric_limits<double>::infinity()) now_ = std::max(now_, limit_);
    return false;
  }
  now_ = std::max(now_, earliest->at);
  std::function<void()> work = std::move(earliest->work);
  timers_.erase(earliest);
  work();
  return true;
}

}  // namespace norvale::audio
