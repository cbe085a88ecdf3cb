// Mutter's own screen cast (org.gnome.Mutter.ScreenCast): a stream of one
// window's surface, nothing of any window over or under it, answered to
// session clients without a prompt. Each capture starts a stream for the
// window, takes its first frame through PipeWire and stops the stream.
#pragma once

#include "computer/platform/gnome/pipewire_frame.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace norvale::computer::gnome {

class MutterScreenCast {
 public:
  // Null without a session bus.
  static std::unique_ptr<MutterScreenCast> connect();
  ~MutterScreenCast();
  MutterScreenCast(const MutterScreenCast&) = delete;
  MutterScreenCast& operator=(const MutterScreenCast&) = delete;

  // Whether mutter's screen cast answers on the bus.
  bool available();
  // The window's surface (`window`: mutter's window id) with its client-side
  // shadow, as one frame; `crop` marks the surface inside the frame. None
  // within `deadline`, with the reason in lastError().
  // `stalled` is called while the stream runs without a frame (takeFrame).
  std::optional<VideoFrame> windowFrame(std::uint64_t window, std::chrono::milliseconds deadline,
                                        const Stalled& stalled = nullptr);
  const std::string& lastError() const { return lastError_; }

 private:
  explicit MutterScreenCast(GDBusConnection* connection) : connection_(connection) {}
  GDBusConnection* connection_;
  std::string lastError_;
};

}  // namespace norvale::computer::gnome
