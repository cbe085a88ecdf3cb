// A clock for tests: time moves only when the test says so, and pauses
// complete when it has moved far enough. Nobody sleeps.
#pragma once

#include "computer/vocabulary/task.h"

#include <cstddef>
#include <map>

namespace norvale::computer {

class VirtualClock {
 public:
  double now() const { return now_; }

  // Completes once advance() has moved the clock `seconds` past now.
  Task<void> pause(double seconds);

  // Moves the clock and posts the resumption of every pause that is due, in
  // deadline order. The caller then runs the loop to let them resume.
  void advance(double seconds);

  // Number of pauses still waiting.
  std::size_t waiting() const { return waiters_.size(); }

 private:
  double now_ = 1000.0;
  // Dropping a waiter (with the clock) destroys the coroutines waiting on it.
  std::multimap<double, Resumer> waiters_;
};

}  // namespace norvale::computer
