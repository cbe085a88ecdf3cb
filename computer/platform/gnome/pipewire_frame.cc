#include "computer/platform/gnome/pipewire_frame.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace norvale::computer::gnome {
namespace {

// What the stream's callbacks, on PipeWire's own thread, hand back.
struct Capture {
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_video_info_raw format{};
  bool formatKnown = false;
  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
  int frames = 0;  // buffers seen that were not taken
  bool done = false;
  std::string error;
  VideoFrame frame;
};

void finish(Capture& c, std::string error) {
  if (c.done) return;
  c.done = true;
  c.error = std::move(error);
  pw_thread_loop_signal(c.loop, false);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* message) {
  auto& c = *static_cast<Capture*>(data);
  c.state = state;
  if (state == PW_STREAM_STATE_ERROR) finish(c, std::string("the stream failed: ") + (message ? message : ""));
  if (state == PW_STREAM_STATE_UNCONNECTED) finish(c, "the stream ended before a frame");
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto& c = *static_cast<Capture*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  c.format = info;
  c.formatKnown = true;

  // Two frames in memory this process can map (no DMA-BUF: nothing here
  // reads GPU memory), with the header and the crop region mutter sets.
  // Mutter offers up to 16 buffers; allocating and mapping 16 frames of the
  // window's size took 40 ms of every capture, and one frame is read.
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const spa_pod* params[3];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(2, 1, 2),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  pw_stream_update_params(c.stream, params, 3);
}

void onProcess(void* data) {
  auto& c = *static_cast<Capture*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(c.stream);
  if (b == nullptr) return;
  spa_buffer* buf = b->buffer;
  ++c.frames;
  auto give = [&] { pw_stream_queue_buffer(c.stream, b); };
  if (c.done || !c.formatKnown || buf->n_datas < 1 || buf->datas[0].data == nullptr || buf->datas[0].chunk == nullptr)
    return give();
  auto* header =
      static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
  const spa_chunk* chunk = buf->datas[0].chunk;
  // A frame mutter marks as corrupted, or one without pixels (a cursor
  // update), is not the window's picture: wait for the next.
  if ((header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) || (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) ||
      chunk->size == 0)
    return give();

  std::int64_t width = c.format.size.width;
  std::int64_t height = c.format.size.height;
  std::int64_t stride = chunk->stride;
  if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide || stride < width * 4 ||
      std::uint64_t(stride) * std::uint64_t(height) > buf->datas[0].maxsize - chunk->offset) {
    finish(c, "a frame of a size this code does not take");
    return give();
  }
  VideoFrame& f = c.frame;
  f.width = width;
  f.height = height;
  f.rgba.resize(std::size_t(width * height * 4));
  const auto* pixels = static_cast<const std::uint8_t*>(buf->datas[0].data) + chunk->offset;
  for (std::int64_t y = 0; y < height; ++y) {
    if (!convertRow(c.format.format, pixels + y * stride, f.rgba.data() + y * width * 4, width)) {
      finish(c, std::string("frames in format ") +
                    spa_debug_type_find_short_name(spa_type_video_format, c.format.format) + " are not read");
      return give();
    }
  }
  f.crop = Rect{0, 0, double(width), double(height)};
  auto* crop =
      static_cast<spa_meta_region*>(spa_buffer_find_meta_data(buf, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  if (crop && spa_meta_region_is_valid(crop)) {
    Rect r{double(crop->region.position.x), double(crop->region.position.y), double(crop->region.size.width),
           double(crop->region.size.height)};
    // Only a region inside the frame is believed.
    if (r.x >= 0 && r.y >= 0 && r.x + r.width <= width && r.y + r.height <= height) f.crop = r;
  }
  give();
  finish(c, "");
}

const pw_stream_events kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = onStateChanged;
  e.param_changed = onParamChanged;
  e.process = onProcess;
  return e;
}();

}  // namespace

bool convertRow(std::uint32_t format, const std::uint8_t* from, std::uint8_t* to, std::int64_t pixels) {
  // Byte orders in memory: BGRx is B, G, R, x.
  int r, g, b, a;
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
      r = 2, g = 1, b = 0, a = -1;
      break;
    case SPA_VIDEO_FORMAT_BGRA:
      r = 2, g = 1, b = 0, a = 3;
      break;
    case SPA_VIDEO_FORMAT_RGBx:
      r = 0, g = 1, b = 2, a = -1;
      break;
    case SPA_VIDEO_FORMAT_RGBA:
      r = 0, g = 1, b = 2, a = 3;
      break;
    case SPA_VIDEO_FORMAT_xRGB:
      r = 1, g = 2, b = 3, a = -1;
      break;
    case SPA_VIDEO_FORMAT_ARGB:
      r = 1, g = 2, b = 3, a = 0;
      break;
    case SPA_VIDEO_FORMAT_xBGR:
      r = 3, g = 2, b = 1, a = -1;
      break;
    case SPA_VIDEO_FORMAT_ABGR:
      r = 3, g = 2, b = 1, a = 0;
      break;
    default:
      return false;
  }
  for (std::int64_t i = 0; i < pixels; ++i, from += 4, to += 4) {
    to[0] = from[r];
    to[1] = from[g];
    to[2] = from[b];
    to[3] = a < 0 ? 255 : from[a];
  }
  return true;
}

namespace {

// The session's PipeWire, connected on first use and kept: a context made
// and torn down for every frame cost a fifth of a capture. A connection
// that broke, or whose capture failed, is dropped; the next capture
// connects anew (PipeWire restarted, or back from a stop).
struct Connection {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook listener{};
  bool broken = false;  // the core reported an error: PipeWire gone
};

void onCoreError(void* data, uint32_t id, int, int, const char*) {
  auto& connection = *static_cast<Connection*>(data);
  if (id != PW_ID_CORE) return;
  connection.broken = true;
  pw_thread_loop_signal(connection.loop, false);
}

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = onCoreError;
  return e;
}();

void close(Connection& connection) {
  if (connection.loop != nullptr) {
    pw_thread_loop_lock(connection.loop);
    if (connection.core != nullptr) {
      spa_hook_remove(&connection.listener);
      pw_core_disconnect(connection.core);
    }
    pw_thread_loop_unlock(connection.loop);
    pw_thread_loop_stop(connection.loop);
  }
  if (connection.context != nullptr) pw_context_destroy(connection.context);
  if (connection.loop != nullptr) pw_thread_loop_destroy(connection.loop);
  connection = Connection{};
}

// Connects when there is no connection; false with `error` otherwise.
bool open(Connection& connection, std::string& error) {
  if (connection.core != nullptr && !connection.broken) return true;
  close(connection);
  connection.loop = pw_thread_loop_new("norvale-frame", nullptr);
  if (connection.loop == nullptr) {
    error = "PipeWire's loop cannot be made";
    return false;
  }
  connection.context = pw_context_new(pw_thread_loop_get_loop(connection.loop), nullptr, 0);
  if (connection.context == nullptr || pw_thread_loop_start(connection.loop) != 0) {
    error = connection.context == nullptr ? "PipeWire's context cannot be made" : "PipeWire's thread cannot start";
    close(connection);
    return false;
  }
  pw_thread_loop_lock(connection.loop);
  connection.core = pw_context_connect(connection.context, nullptr, 0);
  if (connection.core != nullptr)
    pw_core_add_listener(connection.core, &connection.listener, &kCoreEvents, &connection);
  pw_thread_loop_unlock(connection.loop);
  if (connection.core == nullptr) {
    error = "PipeWire does not answer";
    close(connection);
    return false;
  }
  return true;
}

}  // namespace

std::optional<VideoFrame> takeFrame(std::uint32_t node, std::chrono::milliseconds deadline, std::string& error,
                                    const Stalled& stalled) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
  // One capture at a time uses the connection; it lives as long as the
  // process (never destroyed: its thread may still run at exit).
  static std::mutex busy;
  static Connection& connection = *new Connection;
  std::lock_guard<std::mutex> one(busy);
  if (!open(connection, error)) return std::nullopt;

  Capture c;
  c.loop = connection.loop;
  spa_hook listener{};
  bool taken = false;
  pw_thread_loop_lock(c.loop);
  c.stream = pw_stream_new(connection.core, "norvale-window",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (c.stream != nullptr) {
    pw_stream_add_listener(c.stream, &listener, &kEvents, &c);
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle smallest = SPA_RECTANGLE(1, 1), largest = SPA_RECTANGLE(kMaxFrameSide, kMaxFrameSide),
                  preferred = SPA_RECTANGLE(1280, 800);
    spa_fraction noRate = SPA_FRACTION(0, 1), anyRate = SPA_FRACTION(0, 1), fastest = SPA_FRACTION(1000, 1);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&noRate, &anyRate, &fastest)));
    int connected = pw_stream_connect(
        c.stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (connected < 0) {
      error = std::string("the stream cannot connect: ") + spa_strerror(connected);
    } else {
      using Clock = std::chrono::steady_clock;
      const auto end = Clock::now() + deadline;
      std::optional<Clock::time_point> streamingSince;
      while (!c.done && !connection.broken && Clock::now() < end) {
        auto wake = std::min(end, Clock::now() + std::chrono::milliseconds(10));
        timespec until;
        pw_thread_loop_get_time(c.loop, &until, std::chrono::nanoseconds(wake - Clock::now()).count());
        pw_thread_loop_timed_wait_full(c.loop, &until);
        if (c.done || c.state != PW_STREAM_STATE_STREAMING || !stalled) continue;
        if (!streamingSince) streamingSince = Clock::now();
        if (Clock::now() - *streamingSince < kStallInterval) continue;
        streamingSince = Clock::now();
        pw_thread_loop_unlock(c.loop);
        stalled(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        pw_thread_loop_lock(c.loop);
      }
      if (!c.done && connection.broken) {
        error = "PipeWire closed the connection";
      } else if (!c.done) {
        // Where it stopped says who failed: no link (connecting), no
        // format agreed (paused), or no picture sent (streaming).
        error = "no frame within " + std::to_string(deadline.count()) + " ms (stream " +
                pw_stream_state_as_string(c.state) + ", " + std::to_string(c.frames) + " empty buffers" +
                (c.formatKnown ? "" : ", no format") + ")";
      } else if (!c.error.empty()) {
        error = c.error;
      } else {
        taken = true;
      }
    }
    spa_hook_remove(&listener);
    pw_stream_destroy(c.stream);
  } else {
    error = "the stream cannot be made";
  }
  pw_thread_loop_unlock(c.loop);
  // A connection that failed a capture is not trusted with the next one.
  if (!taken) close(connection);
  if (!taken) return std::nullopt;
  return std::move(c.frame);
}

}  // namespace norvale::computer::gnome
