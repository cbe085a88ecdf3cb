#include "audio/platform/pulse_capture.h"

#include <chrono>
#include <optional>
#include <vector>

namespace norvale::audio {
namespace {

// A capture that delivered nothing for this long has stopped.
constexpr double kStallSeconds = kPulseAnswerSeconds;
constexpr double kWatchEvery = 0.5;

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One capture, shared by the engine (main thread), the request thread and
// the PulseAudio thread; guarded by the PulseAudio lock.
struct Capture {
  explicit Capture(PulseConnection& p) : pulse(p) {}
  PulseConnection& pulse;
  AudioFormat format;
  int frames = 0;
  std::function<void(const float*, int)> tap;
  std::function<void()> lost;
  pa_stream* stream = nullptr;
  std::vector<float> pending;
  bool stopped = false;
  double lastData = 0;
  bool running = false;  // READY and handing out buffers
  // Left in place by release(), which may run inside it; inert without a
  // stream.
  std::unique_ptr<PulseTimer> watchdog;

  void release() {
    running = false;
    PulseConnection::discard(stream);
    stream = nullptr;
    tap = nullptr;
    pending.clear();
  }

  // Capture ended by itself: reported once, and nothing is delivered after.
  void lose() {
    std::function<void()> report = std::move(lost);
    lost = nullptr;
    release();
    if (report) report();
  }

  // On the PulseAudio thread: hands out buffers of `frames` frames.
  void read() {
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (stream && pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      lastData = monotonicSeconds();
      std::size_t samples = bytes / sizeof(float);
      std::size_t wanted = static_cast<std::size_t>(frames) * static_cast<std::size_t>(format.channels);
      // A hole (data null) is silence.
      for (std::size_t i = 0; i < samples; ++i) {
        pending.push_back(data ? static_cast<const float*>(data)[i] : 0.0f);
        if (pending.size() == wanted) {
          if (tap) tap(pending.data(), frames);
          pending.clear();
        }
      }
      if (stream) pa_stream_drop(stream);
    }
  }
};

// On the request thread.
Outcome<AudioFormat> readFormat(Capture& capture) {
  PulseConnection& pulse = capture.pulse;
  PulseConnection::Lock lock(pulse);
  std::string error;
  pa_context* context = pulse.ready(error);
  if (!context) {
    // No sound server at all means no microphone; one that does not answer
    // is a failure of the service.
    if (pulse.unreachable()) return AudioFormat{};
    return PlatformError{error};
  }
  struct Query {
    PulseConnection* pulse;
    bool done = false;
    AudioFormat format;
  } query{&pulse};
  pa_operation* asking = pa_context_get_source_info_by_name(
      context, "@DEFAULT_SOURCE@",
      [](pa_context*, const pa_source_info* info, int last, void* data) {
        auto* q = static_cast<Query*>(data);
        // A sink's monitor only repeats what is played: no microphone.
        if (info && info->monitor_of_sink == PA_INVALID_INDEX) {
          q->format = AudioFormat{static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
        }
        if (last || !info) {
          q->done = true;
          q->pulse->signal();
        }
      },
      &query);
  if (!asking) return AudioFormat{};
  bool answered = pulse.waitFor(kPulseAnswerSeconds,
                                [&] { return query.done || pa_operation_get_state(asking) != PA_OPERATION_RUNNING; });
  if (!answered) pa_operation_cancel(asking);
  pa_operation_unref(asking);
  if (!answered) return PlatformError{"The sound server did not answer."};
  capture.format = query.format;
  return query.format;
}

// On the request thread.
std::optional<PlatformError> open(const std::shared_ptr<Capture>& shared, int frames,
                                  std::function<void(const float*, int)> tap, std::function<void()> lost) {
  Capture& capture = *shared;
  PulseConnection& pulse = capture.pulse;
  PulseConnection::Lock lock(pulse);
  if (capture.stopped) return PlatformError{"The capture was stopped."};
  std::string error;
  pa_context* context = pulse.ready(error);
  if (capture.stopped) return PlatformError{"The capture was stopped."};
  if (!context) return PlatformError{error};
  if (!(capture.format.sampleRate > 0) || capture.format.channels <= 0) return PlatformError{"No microphone."};
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(capture.format.sampleRate),
                      static_cast<std::uint8_t>(capture.format.channels)};
  capture.stream = pa_stream_new(context, "microphone", &spec, nullptr);
  if (!capture.stream) {
    return PlatformError{std::string("No capture stream could be made: ") + pa_strerror(pa_context_errno(context))};
  }
  capture.frames = frames;
  capture.tap = std::move(tap);
  capture.lost = std::move(lost);
  capture.lastData = monotonicSeconds();
  // The callbacks hold the capture plainly: stop() removes them, under the
  // lock, before the capture can go.
  pa_stream_set_state_callback(
      capture.stream,
      [](pa_stream* s, void* data) {
        auto* c = static_cast<Capture*>(data);
        c->pulse.signal();
        // The server went away or dropped the stream while it was recording.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && c->stream == s && c->running) c->lose();
      },
      &capture);
  pa_stream_set_read_callback(
      capture.stream, [](pa_stream*, std::size_t, void* data) { static_cast<Capture*>(data)->read(); }, &capture);
  std::uint32_t bufferBytes = static_cast<std::uint32_t>(frames) * capture.format.channels * sizeof(float);
  pa_buffer_attr attributes{.maxlength = static_cast<std::uint32_t>(-1),
                            .tlength = static_cast<std::uint32_t>(-1),
                            .prebuf = static_cast<std::uint32_t>(-1),
                            .minreq = static_cast<std::uint32_t>(-1),
                            .fragsize = bufferBytes};
  if (pa_stream_connect_record(capture.stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    capture.release();
    return PlatformError{std::string("Capture could not start: ") + pa_strerror(pa_context_errno(context))};
  }
  pa_stream* stream = capture.stream;
  bool answered = pulse.waitFor(kPulseAnswerSeconds, [&] {
    return capture.stream != stream || pa_stream_get_state(stream) != PA_STREAM_CREATING;
  });
  if (capture.stream != stream) return PlatformError{"The capture was stopped."};
  if (!answered || pa_stream_get_state(stream) != PA_STREAM_READY) {
    capture.release();
    capture.lost = nullptr;
    return PlatformError{answered ? std::string("Capture could not start: ") + pa_strerror(pa_context_errno(context))
                                  : std::string("The sound server did not answer.")};
  }
  // A server that stops delivering (stopped, or its source stalled) ends the
  // capture as lost input, as one that went away does.
  capture.running = true;
  capture.watchdog = std::make_unique<PulseTimer>(pulse, kWatchEvery, [&capture] {
    if (!capture.running) return;
    if (monotonicSeconds() - capture.lastData > kStallSeconds) {
      capture.lose();
      return;
    }
    capture.watchdog->restart(kWatchEvery);
  });
  return std::nullopt;
}

class PulseCaptureEngine : public AudioEngine {
 public:
  PulseCaptureEngine(MainThread& mainThread, PulseConnection& pulse, Worker& requests)
      : main_(mainThread), requests_(requests), capture_(std::make_shared<Capture>(pulse)) {}
  ~PulseCaptureEngine() override { stop(); }

  void inputFormat(std::function<void(Outcome<AudioFormat>)> done) override {
    MainThread* main = &main_;
    requests_.post([main, capture = capture_, done = std::move(done)]() mutable {
      Outcome<AudioFormat> format = readFormat(*capture);
      main->post([done = std::move(done), format] { done(format); });
    });
  }

  void start(int frames, std::function<void(const float*, int)> tap, std::function<void()> lost,
             std::function<void(std::optional<PlatformError>)> done) override {
    MainThread* main = &main_;
    requests_.post([main, capture = capture_, frames, tap = std::move(tap), lost = std::move(lost),
                    done = std::move(done)]() mutable {
      std::optional<PlatformError> error = open(capture, frames, std::move(tap), std::move(lost));
      main->post([done = std::move(done), error] { done(error); });
    });
  }

  void stop() override {
    PulseConnection::Lock lock(capture_->pulse);
    capture_->stopped = true;
    capture_->lost = nullptr;
    capture_->release();
    capture_->watchdog.reset();
  }

 private:
  MainThread& main_;
  Worker& requests_;
  std::shared_ptr<Capture> capture_;
};

class PulseMicrophone : public Microphone {
 public:
  PulseMicrophone(MainThread& mainThread, PulseConnection& pulse, Worker& requests)
      : main_(mainThread), pulse_(pulse), requests_(requests) {}

  MicrophoneStatus authorizationStatus() override { return MicrophoneStatus::Authorized; }
  void requestAccess(std::function<void()> done) override { main_.post(std::move(done)); }
  std::unique_ptr<AudioEngine> makeEngine() override {
    return std::make_unique<PulseCaptureEngine>(main_, pulse_, requests_);
  }

 private:
  MainThread& main_;
  PulseConnection& pulse_;
  Worker& requests_;
};

}  // namespace

std::unique_ptr<Microphone> makePulseMicrophone(MainThread& mainThread, PulseConnection& pulse, Worker& requests) {
  return std::make_unique<PulseMicrophone>(mainThread, pulse, requests);
}

}  // namespace norvale::audio
