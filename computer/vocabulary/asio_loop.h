// The Loop of the program and of the tests: a single-threaded Boost.Asio
// io_context. Only files that run the loop include this header; Asio itself
// stays in asio_loop.cc and in the few files that use context().
#pragma once

#include "computer/vocabulary/task.h"

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace norvale::computer {

class AsioLoop final : public Loop {
 public:
  AsioLoop();
  ~AsioLoop() override;
  AsioLoop(const AsioLoop&) = delete;
  AsioLoop& operator=(const AsioLoop&) = delete;

  void post(std::function<void()> work) override;
  void postAfter(double seconds, std::function<void()> work) override;
  bool runningHere() const override;

  // Starts `task` on this loop (see spawn).
  void spawn(Task<void> task) { computer::spawn(*this, std::move(task)); }

  // Runs until stop(), even when there is nothing to do.
  void run();
  void stop();
  // Runs everything that is ready now, then returns.
  void poll();
  // Runs until nothing is left to do: no work queued, no timer or exchange
  // pending.
  void runUntilIdle();
  // Runs what is ready, waiting at most `limit` for something to be; returns
  // whether anything ran.
  bool runOneFor(std::chrono::milliseconds limit);

  boost::asio::io_context& context() { return *context_; }

 private:
  std::unique_ptr<boost::asio::io_context> context_;
};

}  // namespace norvale::computer
