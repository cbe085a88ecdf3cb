// One background thread of the Linux backend that runs jobs one after the
// other. Jobs reach the main thread only by posting; a job hands every
// callback it holds over to such a post, so nothing of the main thread is
// destroyed on this thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace norvale::audio {

class Worker {
 public:
  Worker();
  // Lets the running job end, drops the queued ones and joins the thread.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace norvale::audio
