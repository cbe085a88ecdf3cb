// A clock for tests: time moves only when the test says so, and pauses
// complete when it has moved far enough. Nobody sleeps.
#pragma once

#include "computer/core/task.h"

#include <memory>

namespace norvale::computer {

class VirtualClock {
 public:
  VirtualClock();
  ~VirtualClock();

  double now() const { return now_; }

  // Completes once advance() has moved the clock `seconds` past now.
  Task<void> pause(double seconds);

  // Moves the clock and posts the completion of every pause that is due, in
  // deadline order. The caller then runs the loop to let them resume.
  void advance(double seconds);

  // Number of pauses still waiting.
  std::size_t waiting() const;

 private:
  struct Waiters;
  double now_ = 1000.0;
  std::unique_ptr<Waiters> waiters_;
};

}  // namespace norvale::computer
