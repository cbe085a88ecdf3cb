// Captures begun and collected later, for platforms and window systems that
// read the pixels at once: the image is taken when the capture begins.
#include "computer/platform/platform.h"
#include "computer/platform/window_system.h"

#include <utility>

namespace norvale::computer {

namespace {

class TakenCapture : public Platform::PendingCapture {
 public:
  explicit TakenCapture(Image image) : image_(std::move(image)) {}
  bool ready() const override { return true; }
  Image take() override { return std::move(image_); }

 private:
  Image image_;
};

class ReadPixels : public WindowSystem::PendingPixels {
 public:
  explicit ReadPixels(std::optional<Image> pixels) : pixels_(std::move(pixels)) {}
  bool ready() const override { return true; }
  std::optional<Image> take() override { return std::move(pixels_); }

 private:
  std::optional<Image> pixels_;
};

}  // namespace

Task<std::unique_ptr<Platform::PendingCapture>> Platform::beginCapture(const CaptureWindow& window,
                                                                       CaptureConfiguration configuration, WhenDrawn) {
  Image image = co_await captureWindow(window, configuration);
  co_return std::make_unique<TakenCapture>(std::move(image));
}

std::unique_ptr<WindowSystem::PendingPixels> WindowSystem::beginWindowPixels(WindowId window, std::int64_t width,
                                                                             std::int64_t height, ChildWindows children,
                                                                             Platform::WhenDrawn) {
  return readPixels(windowPixels(window, width, height, children));
}

std::unique_ptr<WindowSystem::PendingPixels> WindowSystem::readPixels(std::optional<Image> pixels) {
  return std::make_unique<ReadPixels>(std::move(pixels));
}

}  // namespace norvale::computer
