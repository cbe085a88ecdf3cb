#include "computer/platform/sway/screencopy.h"

#include "computer/platform/sway/wayland_connection.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace norvale::computer::sway {
namespace {

using Clock = std::chrono::steady_clock;

// Larger than any output's pixels at any scale; a buffer beyond it is refused.
constexpr std::int64_t kMaxBufferBytes = 512ll * 1024 * 1024;
constexpr std::int64_t kMaxSide = 32768;

[[noreturn]] void fail(CaptureFault fault, const std::string& what) {
  throw CaptureError(fault, "screen copy: " + what);
}

}  // namespace

struct ScreenCopy::State {
  struct Output {
    wl_output* proxy = nullptr;
    std::string name;
  };
  // What the compositor said about the frame being copied.
  struct Frame {
    bool bufferOffered = false;
    std::uint32_t format = 0;
    std::uint32_t width = 0, height = 0, stride = 0;
    bool buffersDone = false;
    bool yInvert = false;
    bool ready = false;
    bool failed = false;
  };

  std::unique_ptr<WaylandConnection> connection;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::uint32_t managerVersion = 0;
  std::vector<Output> outputs;
  Frame frame;

  ~State() {
    for (Output& output : outputs) {
      if (output.proxy != nullptr) wl_output_destroy(output.proxy);
    }
    if (manager != nullptr) zwlr_screencopy_manager_v1_destroy(manager);
    if (shm != nullptr) wl_shm_destroy(shm);
  }

  // The connection's waits, with its faults told as a capture's.
  template <typename Wait>
  void waitFor(Wait&& wait) {
    try {
      wait();
    } catch (const WaylandError& error) {
      fail(error.fault() == WaylandFault::Timeout  ? CaptureFault::Timeout
           : error.fault() == WaylandFault::Closed ? CaptureFault::Closed
                                                   : CaptureFault::NoCompositor,
           error.what());
    }
  }
  void dispatchUntil(const std::function<bool()>& done, Clock::time_point deadline, const std::string& what) {
    waitFor([&] { connection->dispatchUntil(done, deadline, what); });
  }
  void roundtrip(const std::string& what) {
    waitFor([&] { connection->roundtrip(what); });
  }
};

namespace {

void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    const char*, const char*, std::int32_t) {}
void outputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, std::int32_t) {}
void outputName(void* data, wl_output*, const char* name) {
  static_cast<ScreenCopy::State::Output*>(data)->name = name != nullptr ? std::string(name).substr(0, 500) : "";
}
void outputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone,
                                            outputScale,    outputName, outputDescription};

ScreenCopy::State::Frame& frameOf(void* data) { return static_cast<ScreenCopy::State*>(data)->frame; }

void frameBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                 std::uint32_t stride) {
  auto& frame = frameOf(data);
  bool readable = format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
  if (readable && !frame.bufferOffered) {
    frame.bufferOffered = true;
    frame.format = format;
    frame.width = width;
    frame.height = height;
    frame.stride = stride;
  }
}
void frameFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  frameOf(data).yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void frameReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  frameOf(data).ready = true;
}
void frameFailed(void* data, zwlr_screencopy_frame_v1*) { frameOf(data).failed = true; }
void frameDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void frameDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void frameBuffersDone(void* data, zwlr_screencopy_frame_v1*) { frameOf(data).buffersDone = true; }
const zwlr_screencopy_frame_v1_listener kFrameListener = {frameBuffer, frameFlags,  frameReady,      frameFailed,
                                                          frameDamage, frameDmabuf, frameBuffersDone};

// Shared memory for one copy, released on every path.
struct ShmBuffer {
  int fd = -1;
  void* data = MAP_FAILED;
  std::size_t size = 0;
  wl_shm_pool* pool = nullptr;
  wl_buffer* buffer = nullptr;
  ~ShmBuffer() {
    if (buffer != nullptr) wl_buffer_destroy(buffer);
    if (pool != nullptr) wl_shm_pool_destroy(pool);
    if (data != MAP_FAILED) ::munmap(data, size);
    if (fd >= 0) ::close(fd);
  }
};

struct FrameProxy {
  zwlr_screencopy_frame_v1* proxy = nullptr;
  ~FrameProxy() {
    if (proxy != nullptr) zwlr_screencopy_frame_v1_destroy(proxy);
  }
};

bool whole(double value) { return std::isfinite(value) && std::floor(value) == value; }

}  // namespace

ScreenCopy::ScreenCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScreenCopy::~ScreenCopy() = default;

std::unique_ptr<ScreenCopy> ScreenCopy::connect(const std::string& display, std::chrono::milliseconds timeout) {
  auto state = std::make_unique<State>();
  state->waitFor([&] { state->connection = WaylandConnection::connect(display, timeout); });
  WaylandConnection& connection = *state->connection;
  state->shm = static_cast<wl_shm*>(connection.bind(wl_shm_interface, 1));
  state->manager = static_cast<zwlr_screencopy_manager_v1*>(
      connection.bind(zwlr_screencopy_manager_v1_interface, 3, &state->managerVersion));
  if (state->shm == nullptr || state->manager == nullptr) {
    fail(CaptureFault::NoCompositor, "the compositor offers no wl_shm or zwlr_screencopy_manager_v1");
  }
  for (const WaylandConnection::Global& global : connection.globals()) {
    if (global.interface != wl_output_interface.name || state->outputs.size() >= 64) continue;
    // Version 4 brings the output's name, the one sway's IPC uses.
    auto* proxy = static_cast<wl_output*>(connection.bind(global, wl_output_interface, 4));
    state->outputs.push_back({proxy, ""});
  }
  for (State::Output& output : state->outputs) wl_output_add_listener(output.proxy, &kOutputListener, &output);
  state->roundtrip("describing the outputs");
  return std::unique_ptr<ScreenCopy>(new ScreenCopy(std::move(state)));
}

RgbaImage ScreenCopy::capture(const SwayOutput& output, const Rect& region) {
  State& state = *state_;
  if (state.connection->broken()) fail(CaptureFault::Closed, "the connection failed before");
  double x = region.x - output.rect.x, y = region.y - output.rect.y;
  if (!whole(x) || !whole(y) || !whole(region.width) || !whole(region.height) || region.width <= 0 ||
      region.height <= 0 || x < 0 || y < 0 || x + region.width > output.rect.width ||
      y + region.height > output.rect.height) {
    fail(CaptureFault::BadRegion, "the region is not a whole, non-empty part of output " + output.name);
  }
  State::Output* target = nullptr;
  for (State::Output& candidate : state.outputs) {
    if (candidate.name == output.name) target = &candidate;
  }
  if (target == nullptr) fail(CaptureFault::NoOutput, "no output named " + output.name);

  state.frame = {};
  FrameProxy frame{zwlr_screencopy_manager_v1_capture_output_region(
      state.manager, 0, target->proxy, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
      static_cast<std::int32_t>(region.width), static_cast<std::int32_t>(region.height))};
  zwlr_screencopy_frame_v1_add_listener(frame.proxy, &kFrameListener, &state);
  auto deadline = Clock::now() + state.connection->timeout();
  // Before version 3 the buffer event alone says what to allocate.
  bool announcedEnd = state.managerVersion >= 3;
  state.dispatchUntil(
      [&] { return state.frame.failed || (announcedEnd ? state.frame.buffersDone : state.frame.bufferOffered); },
      deadline, "offering a buffer");
  const State::Frame offer = state.frame;
  if (offer.failed) fail(CaptureFault::Failed, "the compositor refused to copy the region");
  if (!offer.bufferOffered) fail(CaptureFault::Failed, "the compositor offered no 32-bit shared-memory buffer");
  auto width = static_cast<std::int64_t>(offer.width), height = static_cast<std::int64_t>(offer.height);
  auto stride = static_cast<std::int64_t>(offer.stride);
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || stride < width * 4 ||
      stride * height > kMaxBufferBytes) {
    fail(CaptureFault::Failed, "the compositor offered a buffer of impossible size");
  }

  ShmBuffer shm;
  shm.size = static_cast<std::size_t>(stride * height);
  shm.fd = ::memfd_create("norvale-screencopy", MFD_CLOEXEC);
  if (shm.fd < 0 || ::ftruncate(shm.fd, static_cast<off_t>(shm.size)) != 0) {
    fail(CaptureFault::Failed, std::string("shared memory: ") + std::strerror(errno));
  }
  shm.data = ::mmap(nullptr, shm.size, PROT_READ | PROT_WRITE, MAP_SHARED, shm.fd, 0);
  if (shm.data == MAP_FAILED) fail(CaptureFault::Failed, std::string("mmap: ") + std::strerror(errno));
  shm.pool = wl_shm_create_pool(state.shm, shm.fd, static_cast<std::int32_t>(shm.size));
  shm.buffer =
      wl_shm_pool_create_buffer(shm.pool, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                static_cast<std::int32_t>(stride), offer.format);
  zwlr_screencopy_frame_v1_copy(frame.proxy, shm.buffer);
  state.dispatchUntil([&] { return state.frame.ready || state.frame.failed; }, deadline, "copying the region");
  if (!state.frame.ready) fail(CaptureFault::Failed, "the compositor failed to copy the region");

  // XRGB8888 and ARGB8888 are 32-bit words in little-endian order: B, G, R, X.
  RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4))};
  const auto* source = static_cast<const std::uint8_t*>(shm.data);
  for (std::int64_t row = 0; row < height; ++row) {
    const std::uint8_t* in = source + (state.frame.yInvert ? height - 1 - row : row) * stride;
    std::uint8_t* out = image.rgba.data() + row * width * 4;
    for (std::int64_t column = 0; column < width; ++column, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 255;
    }
  }
  return image;
}

}  // namespace norvale::computer::sway
