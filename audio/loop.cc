#include "audio/loop_impl.h"

#include <boost/asio/post.hpp>

#include <chrono>

namespace norvale::audio {

namespace asio = boost::asio;

double SteadyClock::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Clock::TimerId SteadyClock::after(double seconds, std::function<void()> work) {
  TimerId id = ++next_;
  auto timer = std::make_shared<asio::steady_timer>(context_);
  timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(0.0, seconds))));
  timers_[id] = timer;
  timer->async_wait([this, id, timer, work = std::move(work)](const boost::system::error_code& error) {
    timers_.erase(id);
    if (!error) work();
  });
  return id;
}

void SteadyClock::cancel(TimerId id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  found->second->cancel();
  timers_.erase(found);
}

HelperLoop::HelperLoop() : impl_(std::make_unique<Impl>()) {}

HelperLoop::~HelperLoop() {
  // Tasks still waiting are destroyed through the loop; let those
  // destructions run before the loop itself goes. Posted work is dropped by
  // then (see post).
  impl_->finished = true;
  impl_->context.restart();
  while (impl_->context.poll() > 0) {
  }
}

void HelperLoop::post(std::function<void()> work) {
  Impl* impl = impl_.get();
  asio::post(impl->context, [impl, work = std::move(work)] {
    if (!impl->finished) work();
  });
}

void HelperLoop::setIdleHook(std::function<bool()> hook) { impl_->idleHook = std::move(hook); }
Clock& HelperLoop::steadyClock() { return impl_->clock; }
void HelperLoop::finish() { impl_->finished = true; }

void HelperLoop::runUntilIdle() {
  for (;;) {
    if (impl_->context.poll() > 0) continue;
    if (impl_->idleHook && impl_->idleHook()) continue;
    return;
  }
}

void HelperLoop::run() {
  while (!impl_->finished) {
    if (impl_->context.poll() > 0) continue;
    if (impl_->finished) break;
    if (impl_->idleHook && impl_->idleHook()) continue;
    impl_->context.run_one();
  }
}

}  // namespace norvale::audio
