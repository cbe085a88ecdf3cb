// ScreenCopy: a Wayland connection of its own that copies one rectangle of
// one of sway's outputs into shared memory through
// zwlr_screencopy_manager_v1. What is copied is what the output shows there,
// other windows over the rectangle included: whoever asks must know that
// nothing covers it.
//
// Every wait on the compositor is bounded by the time limit; a compositor
// that stops answering or goes away is an error, and the connection is not
// used again after one.
#pragma once

#include "computer/platform/platform.h"
#include "computer/platform/sway/sway_tree.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvale::computer::sway {

// 8-bit RGBA pixels, rows top to bottom, no padding.
struct RgbaImage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class CaptureFault {
  NoCompositor,  // no Wayland socket, or it lacks wl_shm or the screencopy manager
  Timeout,       // the compositor did not answer within the time limit
  Closed,        // the connection broke (the compositor went away) or a protocol error
  BadRegion,     // the rectangle is empty, not whole, or not inside the output
  NoOutput,      // no output of that name
  Failed,        // the compositor refused the copy, or offered no buffer we can read
};

class CaptureError : public PlatformError {
 public:
  CaptureError(CaptureFault fault, const std::string& what) : PlatformError(what), fault_(fault) {}
  CaptureFault fault() const { return fault_; }

 private:
  CaptureFault fault_;
};

class ScreenCopy {
 public:
  // Connects to `display` (a WAYLAND_DISPLAY value: a socket name in
  // $XDG_RUNTIME_DIR or an absolute path) and binds what capture needs.
  // Throws CaptureError.
  static std::unique_ptr<ScreenCopy> connect(const std::string& display,
                                             std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  ~ScreenCopy();
  ScreenCopy(const ScreenCopy&) = delete;
  ScreenCopy& operator=(const ScreenCopy&) = delete;

  // The pixels of `region` (layout coordinates) of `output`, as the output
  // shows them now, at the output's scale. Throws CaptureError.
  RgbaImage capture(const SwayOutput& output, const Rect& region);

  struct State;  // the Wayland objects, shared with the listeners

 private:
  explicit ScreenCopy(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace norvale::computer::sway
