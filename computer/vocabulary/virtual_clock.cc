#include "computer/vocabulary/virtual_clock.h"

namespace norvale::computer {

Task<void> VirtualClock::pause(double seconds) {
  if (!(seconds > 0)) co_return;
  double deadline = now_ + seconds;
  co_await suspendWith([this, deadline](Resumer resumer) { waiters_.emplace(deadline, std::move(resumer)); });
}

void VirtualClock::advance(double seconds) {
  now_ += seconds;
  while (!waiters_.empty() && waiters_.begin()->first <= now_) {
    Resumer resumer = std::move(waiters_.begin()->second);
    waiters_.erase(waiters_.begin());
    std::move(resumer).resume();
  }
}

}  // namespace norvale::computer
