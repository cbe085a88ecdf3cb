// The coroutine type of the computer host. Every operation that waits (a
// pause, a platform completion, the origin request) is a Task and is awaited
// with co_await on the main-thread loop, which keeps receiving meanwhile.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace norvale::computer {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace norvale::computer
