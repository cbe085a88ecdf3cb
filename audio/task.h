// Tasks of the helper's main thread: Asio coroutines, and the await of one
// platform completion. Only the files that run tasks include this.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace norvale::audio {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

// Awaits one platform completion: `start` gets the callback that resumes the
// awaiting task with the result.
template <typename T, typename Start>
Task<T> completion(Start start) {
  namespace asio = boost::asio;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [start = std::move(start)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        // Resuming is always posted, never nested inside whoever completes:
        // the awaiting task may not run inside another task's step.
        start([shared](T value) {
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared, value = std::move(value)]() mutable { std::move (*shared)(std::move(value)); });
        });
      },
      asio::use_awaitable);
}

}  // namespace norvale::audio
