// The window list and window capture of the simulated desktop.
#include "computer/platform/sim/sim_desktop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvale::computer {

// --- Window list and capture -------------------------------------------------

Task<std::vector<CaptureWindow>> SimDesktop::shareableWindows() {
  if (windowListFails) throw PlatformError("the window list could not be fetched");
  std::vector<CaptureWindow> result;
  for (const SimWindow& w : windows_) {
    if (!w.shareable || !w.managed) continue;
    std::optional<std::int32_t> owner;
    if (w.pid && apps_.count(w.pid) && !apps_.at(w.pid).terminated) owner = w.pid;
    result.push_back(CaptureWindow{w.windowID, w.title, w.frame, w.onScreen, owner});
  }
  co_return result;
}

ContentFilter SimDesktop::contentFilter(const CaptureWindow& window) {
  Rect frame = window.frame;
  for (const SimWindow& w : windows_)
    if (w.windowID == window.windowID) frame = w.frame;
  Rect content = screenContentRect ? frame : Rect{0, 0, frame.width, frame.height};
  return ContentFilter{content, scale};
}

Task<Image> SimDesktop::captureWindow(const CaptureWindow& requested, CaptureConfiguration configuration) {
  co_return drawWindow(requested, configuration);
}

namespace {

class DrawnElsewhere : public Platform::PendingCapture {
 public:
  DrawnElsewhere(std::function<Image()> draw, Platform::WhenDrawn whenDrawn)
      : draw_(std::move(draw)), whenDrawn_(std::move(whenDrawn)) {}
  bool ready() const override { return false; }
  Image take() override {
    Image image = draw_();
    if (whenDrawn_) whenDrawn_(image);
    return image;
  }

 private:
  std::function<Image()> draw_;
  Platform::WhenDrawn whenDrawn_;
};

}  // namespace

Task<std::unique_ptr<Platform::PendingCapture>> SimDesktop::beginCapture(const CaptureWindow& window,
                                                                         CaptureConfiguration configuration,
                                                                         WhenDrawn whenDrawn) {
  if (!capturesDrawnElsewhere) co_return co_await Platform::beginCapture(window, configuration, std::move(whenDrawn));
  co_return std::make_unique<DrawnElsewhere>(
      [this, window, configuration] { return drawWindow(window, configuration); }, std::move(whenDrawn));
}

Image SimDesktop::drawWindow(const CaptureWindow& requested, CaptureConfiguration configuration) {
  const SimWindow* found = nullptr;
  for (const SimWindow& w : windows_)
    if (w.windowID == requested.windowID) found = &w;
  if (!screenCapture || !found || found->captureFails || configuration.width < 1 || configuration.height < 1 ||
      configuration.width > 16384 || configuration.height > 16384)
    throw PlatformError("the window could not be captured");
  // What the image shows is fixed when the capture starts.
  const SimWindow window = *found;
  std::vector<SimWindow> children;
  if (configuration.childWindows == ChildWindows::Include)
    for (const SimWindow& w : windows_)
      if (w.parentWindow == window.windowID && w.onScreen) children.push_back(w);
  if (window.duringCapture) window.duringCapture();

  Image image;
  image.width = configuration.width + window.captureWidthDelta;
  image.height = configuration.height;
  if (image.width < 1) throw PlatformError("the window could not be captured");
  image.rgba.resize(static_cast<std::size_t>(image.width * image.height) * 4);
  double sx = window.frame.width / static_cast<double>(configuration.width);
  double sy = window.frame.height / static_cast<double>(configuration.height);
  // Column positions are the same on every row; only child windows need a
  // per-pixel look.
  std::vector<double> columnX(static_cast<std::size_t>(image.width));
  for (std::int64_t column = 0; column < image.width; ++column)
    columnX[static_cast<std::size_t>(column)] = window.frame.x + (static_cast<double>(column) + 0.5) * sx;
  std::uint8_t* out = image.rgba.data();
  for (std::int64_t row = 0; row < image.height; ++row) {
    double y = window.frame.y + (static_cast<double>(row) + 0.5) * sy;
    std::uint32_t dark = pixelAt(window.windowID, {0, 0});
    std::uint32_t light = pixelAt(window.windowID, {16, 0});
    long ty = static_cast<long>(std::floor(y / 16));
    for (std::int64_t column = 0; column < image.width; ++column) {
      double x = columnX[static_cast<std::size_t>(column)];
      std::uint32_t colour;
      const SimWindow* child = nullptr;
      for (const SimWindow& c : children)
        if (c.frame.contains({x, y})) child = &c;
      if (child) {
        colour = pixelAt(child->windowID, {x, y});
      } else {
        long tx = static_cast<long>(std::floor(x / 16));
        colour = ((tx + ty) & 1) ? light : dark;
      }
      std::memcpy(out, &colour, 4);
      out += 4;
    }
  }
  return image;
}

std::vector<WindowInfo> SimDesktop::windowInfo(std::uint32_t windowID) {
  std::vector<WindowInfo> result;
  for (const SimWindow& w : windows_)
    if (w.windowID == windowID && w.managed) result.push_back(WindowInfo{w.windowID, w.pid, w.onScreen, w.frame});
  return result;
}

std::vector<WindowInfo> SimDesktop::onScreenWindowInfo() {
  std::vector<WindowInfo> result;
  for (const SimWindow& w : windows_)
    if (w.onScreen && w.managed) result.push_back(WindowInfo{w.windowID, w.pid, true, w.frame});
  return result;
}

}  // namespace norvale::computer
