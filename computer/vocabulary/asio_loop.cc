#include "computer/vocabulary/asio_loop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace norvale::computer {

AsioLoop::AsioLoop() : context_(std::make_unique<boost::asio::io_context>(1)) {}

// Work still queued is destroyed with the context; a Resumer in it destroys
// its chain.
AsioLoop::~AsioLoop() = default;

void AsioLoop::post(std::function<void()> work) { boost::asio::post(*context_, std::move(work)); }

void AsioLoop::postAfter(double seconds, std::function<void()> work) {
  auto timer = std::make_shared<boost::asio::steady_timer>(*context_);
  timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds > 0 ? seconds : 0)));
  timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& error) {
    if (!error) work();
  });
}

bool AsioLoop::runningHere() const { return context_->get_executor().running_in_this_thread(); }

void AsioLoop::run() {
  auto guard = boost::asio::make_work_guard(*context_);
  context_->restart();
  context_->run();
}

void AsioLoop::stop() { context_->stop(); }

void AsioLoop::poll() {
  context_->restart();
  context_->poll();
}

void AsioLoop::runUntilIdle() {
  context_->restart();
  context_->run();
}

bool AsioLoop::runOneFor(std::chrono::milliseconds limit) {
  context_->restart();
  return context_->run_one_for(limit) > 0;
}

}  // namespace norvale::computer
