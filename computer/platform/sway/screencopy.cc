#include "computer/platform/sway/screencopy.h"

#include "computer/platform/sway/unix_socket.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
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

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::uint32_t managerVersion = 0;
  std::vector<Output> outputs;
  std::chrono::milliseconds timeout{2000};
  bool broken = false;
  Frame frame;

  ~State() {
    for (Output& output : outputs) {
      if (output.proxy != nullptr) wl_output_destroy(output.proxy);
    }
    if (manager != nullptr) zwlr_screencopy_manager_v1_destroy(manager);
    if (shm != nullptr) wl_shm_destroy(shm);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  [[noreturn]] void breakWith(CaptureFault fault, const std::string& what) {
    broken = true;
    fail(fault, what);
  }

  // Dispatches events until `done` holds; never waits past the deadline.
  void dispatchUntil(const std::function<bool()>& done, Clock::time_point deadline, const std::string& what) {
    while (!done()) {
      if (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) breakWith(CaptureFault::Closed, "the connection broke " + what);
        continue;
      }
      short events = POLLIN;
      if (wl_display_flush(display) < 0) {
        if (errno != EAGAIN) {
          wl_display_cancel_read(display);
          breakWith(CaptureFault::Closed, "the compositor went away " + what);
        }
        events |= POLLOUT;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{wl_display_get_fd(display), events, 0};
      int ready = left > 0 ? ::poll(&entry, 1, static_cast<int>(left)) : 0;
      if (ready <= 0 || (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        wl_display_cancel_read(display);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) breakWith(CaptureFault::Timeout, "no answer in time " + what);
        if (ready < 0) breakWith(CaptureFault::Closed, std::string("poll: ") + std::strerror(errno));
        continue;  // only writable: flush again
      }
      if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
        breakWith(CaptureFault::Closed, "the compositor went away " + what);
      }
    }
  }

  // Waits until the compositor has handled every request sent so far.
  void roundtrip(const std::string& what) {
    bool done = false;
    static const wl_callback_listener listener = {
        [](void* data, wl_callback* callback, std::uint32_t) {
          *static_cast<bool*>(data) = true;
          wl_callback_destroy(callback);
        },
    };
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &done);
    dispatchUntil([&] { return done; }, Clock::now() + timeout, what);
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
const wl_output_listener kOutputListener = {outputGeometry, outputMode,  outputDone,
                                            outputScale,    outputName, outputDescription};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* state = static_cast<ScreenCopy::State*>(data);
  std::string_view kind(interface);
  if (kind == wl_shm_interface.name && state->shm == nullptr) {
    state->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (kind == zwlr_screencopy_manager_v1_interface.name && state->manager == nullptr) {
    state->managerVersion = std::min<std::uint32_t>(version, 3);
    state->manager = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, state->managerVersion));
  } else if (kind == wl_output_interface.name && state->outputs.size() < 64) {
    // Version 4 brings the output's name, the one sway's IPC uses.
    auto* proxy = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 4)));
    state->outputs.push_back({proxy, ""});
  }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {global, globalRemove};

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
  state->timeout = timeout;
  // The socket is connected here, not by wl_display_connect, whose blocking
  // connect would wait on a stopped compositor with a full listen queue.
  std::string path = display;
  if (!display.starts_with("/")) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/' || display.empty()) {
      fail(CaptureFault::NoCompositor, "no Wayland socket: display \"" + display + "\" needs XDG_RUNTIME_DIR");
    }
    path = std::string(runtime) + "/" + display;
  }
  UnixConnection connection = connectUnixSocket(path, Clock::now() + timeout);
  if (connection.outcome == UnixConnection::Outcome::Timeout) fail(CaptureFault::Timeout, connection.reason);
  if (connection.outcome != UnixConnection::Outcome::Connected) fail(CaptureFault::NoCompositor, connection.reason);
  state->display = wl_display_connect_to_fd(connection.fd);  // owns the socket from here, also on failure
  if (state->display == nullptr) fail(CaptureFault::NoCompositor, "cannot use the Wayland connection to " + path);
  state->registry = wl_display_get_registry(state->display);
  wl_registry_add_listener(state->registry, &kRegistryListener, state.get());
  state->roundtrip("listing the globals");
  if (state->shm == nullptr || state->manager == nullptr) {
    fail(CaptureFault::NoCompositor, "the compositor offers no wl_shm or zwlr_screencopy_manager_v1");
  }
  for (State::Output& output : state->outputs) wl_output_add_listener(output.proxy, &kOutputListener, &output);
  state->roundtrip("describing the outputs");
  return std::unique_ptr<ScreenCopy>(new ScreenCopy(std::move(state)));
}

RgbaImage ScreenCopy::capture(const SwayOutput& output, const Rect& region) {
  State& state = *state_;
  if (state.broken) fail(CaptureFault::Closed, "the connection failed before");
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
  auto deadline = Clock::now() + state.timeout;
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
  shm.buffer = wl_shm_pool_create_buffer(shm.pool, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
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
