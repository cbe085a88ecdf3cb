// The speech helper's main thread: the loop every task of the helper runs on.
#pragma once

#include "audio/platform/speech_platform.h"

#include <functional>
#include <memory>

namespace norvale::audio {

// Work posted from any thread runs on the thread that calls run(), one
// handler at a time.
class HelperLoop : public MainThread {
 public:
  HelperLoop();
  ~HelperLoop() override;
  HelperLoop(const HelperLoop&) = delete;
  HelperLoop& operator=(const HelperLoop&) = delete;

  // Work posted after finish() is dropped: what it would touch may be gone.
  void post(std::function<void()> work) override;

  // Called whenever nothing is ready to run; returns true when it started
  // something. The fake platform's virtual clock moves here, so its timers
  // fire only once every ready task has gone as far as it can.
  void setIdleHook(std::function<bool()> hook);

  // A Clock on the real monotonic time, with timers on this loop.
  Clock& steadyClock();

  // Runs handlers until finish() is called.
  void run();
  void finish();
  // Runs every ready handler and idle-hook step, then returns. For tests and
  // the fuzz target, which drive the loop by hand.
  void runUntilIdle();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvale::audio
