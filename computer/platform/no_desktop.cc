#include "computer/platform/no_desktop.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <ctime>

namespace norvale::computer {

double monotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double realtimeSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Task<void> pauseOnSteadyTimer(double seconds) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds > 0 ? seconds : 0)));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

double NoDesktop::uptimeSeconds() { return monotonicSeconds(); }

Task<void> NoDesktop::pause(double seconds) { return pauseOnSteadyTimer(seconds); }

double NoDesktop::wallClockSeconds() { return realtimeSeconds(); }

Task<RunningApp> NoDesktop::openApplication(std::string) {
  throw PlatformError("no desktop backend");
  co_return nullptr;
}

Task<void> NoDesktop::openFile(std::string, std::string) {
  throw PlatformError("no desktop backend");
  co_return;
}

Task<std::vector<CaptureWindow>> NoDesktop::shareableWindows() {
  throw PlatformError("no desktop backend");
  co_return std::vector<CaptureWindow>{};
}

Task<Image> NoDesktop::captureWindow(const CaptureWindow&, CaptureConfiguration) {
  throw PlatformError("no desktop backend");
  co_return Image{};
}

}  // namespace norvale::computer
