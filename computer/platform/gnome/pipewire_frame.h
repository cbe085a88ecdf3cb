// One video frame of a PipeWire node, read into memory: what mutter's
// window screen cast sends. A stream is connected for the one frame and
// dropped after it, so the frame is never older than the request; the
// connection to PipeWire is kept from one frame to the next.
#pragma once

#include "computer/vocabulary/geometry.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer::gnome {

// 8-bit RGBA, rows top to bottom, no padding; `crop` is the part the
// producer marked as valid (the whole frame when it marked none).
struct VideoFrame {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> rgba;
  Rect crop;
};

// A frame wider or taller than this is refused (8192 x 8192 is 256 MiB in RGBA).
inline constexpr std::int64_t kMaxFrameSide = 8192;

// Converts one row of a PipeWire video format to RGBA; false for a format
// this code does not read. `format` is an spa_video_format value.
bool convertRow(std::uint32_t format, const std::uint8_t* from, std::uint8_t* to, std::int64_t pixels);

// Connects to the session's PipeWire, links a stream to `node` and returns
// its first complete frame; none within `deadline`, with `error` saying why
// (PipeWire gone, the node refused or ended, no frame in time, a frame of
// a format or size not taken). `stalled`, when given, is called (on this
// thread) with the time left each time the stream has run for
// kStallInterval without a frame: a producer that sends frames on change
// only may need a push. It must return within the time left.
inline constexpr std::chrono::milliseconds kStallInterval{100};
using Stalled = std::function<void(std::chrono::milliseconds left)>;
std::optional<VideoFrame> takeFrame(std::uint32_t node, std::chrono::milliseconds deadline, std::string& error,
                                    const Stalled& stalled = nullptr);

}  // namespace norvale::computer::gnome
