// The Asio side of HelperLoop, for the few files that start tasks on it.
#pragma once

#include "audio/loop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <map>

namespace norvale::audio {

class SteadyClock : public Clock {
 public:
  explicit SteadyClock(boost::asio::io_context& context) : context_(context) {}
  double now() const override;
  TimerId after(double seconds, std::function<void()> work) override;
  void cancel(TimerId id) override;

 private:
  boost::asio::io_context& context_;
  TimerId next_ = 0;
  std::map<TimerId, std::shared_ptr<boost::asio::steady_timer>> timers_;
};

struct HelperLoop::Impl {
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
      boost::asio::make_work_guard(context);
  std::function<bool()> idleHook;
  SteadyClock clock{context};
  bool finished = false;
};

}  // namespace norvale::audio
