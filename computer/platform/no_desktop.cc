#include "computer/platform/no_desktop.h"

#include "computer/vocabulary/clocks.h"

namespace norvale::computer {

double NoDesktop::uptimeSeconds() { return monotonicSeconds(); }

Task<void> NoDesktop::pause(double seconds) { return pauseOnSteadyTimer(seconds); }

double NoDesktop::wallClockSeconds() { return realtimeSeconds(); }

Task<RunningApp> NoDesktop::openApplication(std::string) {
  throw PlatformError("no desktop backend");
  co_return nullptr;
}

HeldFile NoDesktop::holdFile(std::string_view, std::string_view) { throw PlatformError("no desktop backend"); }

Task<void> NoDesktop::openFile(HeldFile, std::string) {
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
