#include "computer/platform/sim/virtual_clock.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>

namespace norvale::computer {

struct VirtualClock::Waiters {
  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> handler;
  };
  std::multimap<double, Waiter> byDeadline;
};

VirtualClock::VirtualClock() : waiters_(std::make_unique<Waiters>()) {}
VirtualClock::~VirtualClock() = default;

Task<void> VirtualClock::pause(double seconds) {
  if (!(seconds > 0)) co_return;
  double deadline = now_ + seconds;
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [this, deadline, executor](auto handler) {
        waiters_->byDeadline.emplace(deadline, Waiters::Waiter{executor, std::move(handler)});
      },
      boost::asio::use_awaitable);
}

void VirtualClock::advance(double seconds) {
  now_ += seconds;
  while (!waiters_->byDeadline.empty() && waiters_->byDeadline.begin()->first <= now_) {
    auto waiter = std::move(waiters_->byDeadline.begin()->second);
    waiters_->byDeadline.erase(waiters_->byDeadline.begin());
    boost::asio::post(waiter.executor, [handler = std::move(waiter.handler)]() mutable { std::move(handler)(); });
  }
}

std::size_t VirtualClock::waiting() const { return waiters_->byDeadline.size(); }

}  // namespace norvale::computer
