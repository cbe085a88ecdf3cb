#include "audio/platform/linux_platform.h"

#include "audio/platform/espeak_voices.h"
#include "audio/platform/linux_recognition.h"

#include <espeak-ng/speak_lib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace norvale::audio {
namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// ---------------------------------------------------------------------------
// The sound server connection shared by playback and the permission query.
// Every use of `context` happens with the threaded main loop locked.

class PulseConnection {
 public:
  PulseConnection() : loop_(pa_threaded_mainloop_new()) {
    pa_threaded_mainloop_start(loop_);
    Lock lock(*this);
    connect();
  }

  ~PulseConnection() {
    {
      Lock lock(*this);
      if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
      }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  struct Lock {
    explicit Lock(PulseConnection& c) : connection(c) { pa_threaded_mainloop_lock(c.loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(connection.loop_); }
    PulseConnection& connection;
  };

  pa_threaded_mainloop* loop() { return loop_; }
  void wait() { pa_threaded_mainloop_wait(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // The connected context, reconnecting after a failure; null when the
  // server cannot be reached. Call with the lock held; waits for the
  // connection to settle.
  pa_context* ready() {
    if (!context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) connect();
    if (!context_) return nullptr;
    for (;;) {
      pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return context_;
      if (!PA_CONTEXT_IS_GOOD(state)) return nullptr;
      wait();
    }
  }

 private:
  void connect() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "norvale-mac-audio");
    if (!context_) return;
    pa_context_set_state_callback(context_, [](pa_context*, void* self) {
      static_cast<PulseConnection*>(self)->signal();
    }, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
};

// ---------------------------------------------------------------------------
// Speech synthesis

struct Utterance {
  UtteranceId id = 0;
  std::string text;
  Voice voice;
  // Guarded by the PulseAudio lock:
  pa_stream* stream = nullptr;
  bool stopped = false;   // stop() ran; nothing may touch the stream after
  bool paused = false;
  bool ended = false;     // the end was reported
  pa_operation* draining = nullptr;
  class EspeakSynthesizer* owner = nullptr;
};

class EspeakSynthesizer : public Synthesizer {
 public:
  EspeakSynthesizer(MainThread& mainThread, PulseConnection& pulse)
      : main_(mainThread), pulse_(pulse), worker_([this] { work(); }) {}

  ~EspeakSynthesizer() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    stop();
    queued_.notify_all();
    worker_.join();
  }

  void setDelegate(std::function<void(UtteranceId, UtteranceEnd)> delegate) override {
    delegate_ = std::move(delegate);
  }

  std::optional<Voice> voiceWithLanguage(const std::string& locale) override {
    return chooseVoice(voices_.get(), locale);
  }

  UtteranceId speak(const std::string& text, const Voice& voice) override {
    stop();
    auto utterance = std::make_shared<Utterance>();
    utterance->id = ++next_;
    utterance->text = text;
    utterance->voice = voice;
    {
      PulseConnection::Lock lock(pulse_);
      current_ = utterance;
    }
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(utterance);
    }
    queued_.notify_one();
    return utterance->id;
  }

  bool pause() override { return cork(true); }
  bool resume() override { return cork(false); }

  void stop() override {
    std::shared_ptr<Utterance> utterance;
    {
      PulseConnection::Lock lock(pulse_);
      utterance = std::move(current_);
      current_.reset();
      if (!utterance || utterance->ended) return;
      utterance->stopped = true;
      utterance->ended = true;
      if (utterance->stream) {
        pa_operation* flushing = pa_stream_flush(utterance->stream, nullptr, nullptr);
        if (flushing) pa_operation_unref(flushing);
        releaseStream(*utterance);
      }
      pulse_.signal();  // wakes the synthesis waiting for room
    }
    report(utterance->id, UtteranceEnd::Cancelled);
  }

 private:
  bool cork(bool paused) {
    PulseConnection::Lock lock(pulse_);
    Utterance* u = current_.get();
    if (!u || u->ended || u->paused == paused) return false;
    u->paused = paused;
    // Before its stream exists the flag alone counts: the stream starts
    // corked then.
    if (u->stream && pa_stream_get_state(u->stream) == PA_STREAM_READY) {
      pa_operation* corking = pa_stream_cork(u->stream, paused ? 1 : 0, nullptr, nullptr);
      if (corking) pa_operation_unref(corking);
    }
    return true;
  }

  void report(UtteranceId id, UtteranceEnd end) {
    main_.post([this, id, end] {
      if (delegate_) delegate_(id, end);
    });
  }

  // With the lock held.
  // A pending drain is cancelled, so its callback never comes.
  static void releaseStream(Utterance& u) {
    if (u.draining) {
      pa_operation_cancel(u.draining);
      pa_operation_unref(u.draining);
      u.draining = nullptr;
    }
    if (!u.stream) return;
    pa_stream_set_write_callback(u.stream, nullptr, nullptr);
    pa_stream_set_state_callback(u.stream, nullptr, nullptr);
    pa_stream_disconnect(u.stream);
    pa_stream_unref(u.stream);
    u.stream = nullptr;
  }

  // ---- the synthesis thread, which owns espeak-ng

  void work() {
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kChunkMilliseconds, nullptr, 0);
    std::vector<InstalledVoice> voices;
    if (rate > 0) {
      espeak_SetSynthCallback(&EspeakSynthesizer::synthesized);
      for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
        voices.push_back(InstalledVoice{(*v)->name ? (*v)->name : "", espeakLanguages((*v)->languages)});
      }
    }
    voicesPromise_.set_value(std::move(voices));
    rate_ = rate;
    for (;;) {
      std::shared_ptr<Utterance> utterance;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (quit_) break;
        utterance = std::move(jobs_.front());
        jobs_.pop_front();
      }
      play(utterance);
    }
    if (rate > 0) espeak_Terminate();
  }

  void play(const std::shared_ptr<Utterance>& utterance) {
    bool ok = rate_ > 0 && openStream(*utterance);
    if (ok) {
      espeak_SetVoiceByName(utterance->voice.name.c_str());
      espeak_SetParameter(espeakRATE, espeakRATE_NORMAL, 0);
      playing_ = utterance.get();
      espeak_ERROR error = espeak_Synth(utterance->text.c_str(), utterance->text.size() + 1, 0, POS_CHARACTER, 0,
                                        espeakCHARS_UTF8, nullptr, this);
      playing_ = nullptr;
      ok = error == EE_OK;
    }
    PulseConnection::Lock lock(pulse_);
    if (utterance->stopped) return;
    if (!ok || !utterance->stream) {
      releaseStream(*utterance);
      utterance->ended = true;
      report(utterance->id, UtteranceEnd::Cancelled);
      return;
    }
    // The end is reported once the server has played everything.
    utterance->owner = this;
    utterance->draining = pa_stream_drain(utterance->stream, &EspeakSynthesizer::drained, utterance.get());
    if (!utterance->draining) finish(*utterance);
  }

  // With the lock held.
  void finish(Utterance& u) {
    if (u.stopped || u.ended) return;
    u.ended = true;
    releaseStream(u);
    report(u.id, UtteranceEnd::Finished);
  }

  // On the PulseAudio thread, lock held. The drain of a stopped stream
  // reports nothing: stop() already did.
  static void drained(pa_stream*, int, void* data) {
    auto* u = static_cast<Utterance*>(data);
    if (u->draining) {
      pa_operation_unref(u->draining);
      u->draining = nullptr;
    }
    u->owner->finish(*u);
  }

  // On the synthesis thread; takes the lock.
  bool openStream(Utterance& u) {
    PulseConnection::Lock lock(pulse_);
    if (u.stopped) return false;
    pa_context* context = pulse_.ready();
    if (!context || u.stopped) return false;
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(rate_), 1};
    u.stream = pa_stream_new(context, "speech", &spec, nullptr);
    if (!u.stream) return false;
    pa_stream_set_state_callback(u.stream, [](pa_stream*, void* c) {
      static_cast<PulseConnection*>(c)->signal();
    }, &pulse_);
    pa_stream_set_write_callback(u.stream, [](pa_stream*, std::size_t, void* c) {
      static_cast<PulseConnection*>(c)->signal();
    }, &pulse_);
    // A short target latency lets the first sound out as soon as the first
    // chunk is synthesised, and a pause or stop takes effect at once.
    std::uint32_t bytesPerMs = static_cast<std::uint32_t>(rate_) * 2 / 1000;
    pa_buffer_attr attributes{
        .maxlength = static_cast<std::uint32_t>(-1),
        .tlength = kTargetLatencyMs * bytesPerMs,
        .prebuf = kChunkMilliseconds * bytesPerMs,
        .minreq = static_cast<std::uint32_t>(-1),
        .fragsize = static_cast<std::uint32_t>(-1),
    };
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (u.paused ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_playback(u.stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
      releaseStream(u);
      return false;
    }
    for (;;) {
      if (u.stopped || !u.stream) return false;
      pa_stream_state_t state = pa_stream_get_state(u.stream);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        releaseStream(u);
        return false;
      }
      pulse_.wait();
    }
    // A pause that came while connecting applies now.
    if (u.paused) {
      pa_operation* corking = pa_stream_cork(u.stream, 1, nullptr, nullptr);
      if (corking) pa_operation_unref(corking);
    }
    return true;
  }

  // espeak-ng's callback: hands synthesised samples to the stream, waiting
  // for room (so at most the stream's buffer is ahead of playback, also
  // while paused). Returns 1 to abort the synthesis.
  static int synthesized(short* samples, int count, espeak_EVENT* events) {
    auto* self = static_cast<EspeakSynthesizer*>(events ? events->user_data : nullptr);
    if (!self || !self->playing_) return 1;
    if (!samples || count <= 0) return 0;
    Utterance& u = *self->playing_;
    const char* bytes = reinterpret_cast<const char*>(samples);
    std::size_t size = static_cast<std::size_t>(count) * 2, offset = 0;
    PulseConnection::Lock lock(self->pulse_);
    while (offset < size) {
      if (u.stopped || !u.stream || !PA_STREAM_IS_GOOD(pa_stream_get_state(u.stream))) return 1;
      std::size_t room = pa_stream_writable_size(u.stream);
      if (room == 0 || room == static_cast<std::size_t>(-1)) {
        self->pulse_.wait();
        continue;
      }
      std::size_t n = std::min(room, size - offset);
      if (pa_stream_write(u.stream, bytes + offset, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return 1;
      offset += n;
    }
    return 0;
  }

  static constexpr int kChunkMilliseconds = 20;
  static constexpr std::uint32_t kTargetLatencyMs = 100;

  MainThread& main_;
  PulseConnection& pulse_;
  std::function<void(UtteranceId, UtteranceEnd)> delegate_;
  UtteranceId next_ = 0;
  std::shared_ptr<Utterance> current_;  // guarded by the PulseAudio lock

  std::promise<std::vector<InstalledVoice>> voicesPromise_;
  std::shared_future<std::vector<InstalledVoice>> voices_ = voicesPromise_.get_future().share();
  std::atomic<int> rate_ = 0;
  Utterance* playing_ = nullptr;  // synthesis thread only

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<Utterance>> jobs_;
  bool quit_ = false;
  std::thread worker_;
};

// ---------------------------------------------------------------------------
// Recognition locales from the pocketsphinx models

struct ModelTranscriber : Transcriber {
  std::string tag;
  std::string folder;
  const std::string& locale() const override { return tag; }
};

class PocketsphinxRecognizer : public Recognizer {
 public:
  PocketsphinxRecognizer(MainThread& mainThread, std::shared_ptr<MainThreadGate> gate)
      : main_(mainThread), gate_(std::move(gate)) {}

  std::shared_ptr<Analyzer> makeAnalyzer(std::shared_ptr<Transcriber> transcriber,
                                         std::function<void(RecognitionResult)> onResult) override {
    auto* model = dynamic_cast<ModelTranscriber*>(transcriber.get());
    return makePocketsphinxAnalyzer(gate_, model ? model->folder : std::string(), std::move(onResult));
  }

  bool isAvailable() override { return !pocketsphinxLocales(kPocketsphinxModels).empty(); }

  void supportedLocales(std::function<void(LocaleList)> done) override {
    main_.post([done, list = pocketsphinxLocales(kPocketsphinxModels)] { done(list); });
  }
  // Every supported model is on disk, so it is installed.
  void installedLocales(std::function<void(LocaleList)> done) override { supportedLocales(std::move(done)); }

  void supportedLocale(const std::string& requested, std::function<void(std::optional<std::string>)> done) override {
    LocaleList locales = pocketsphinxLocales(kPocketsphinxModels);
    std::string wanted = lowerCase(requested);
    std::optional<std::string> match;
    for (const auto& locale : locales) {
      if (lowerCase(locale) == wanted) match = locale;
    }
    // A bare language ("en") takes the first model of that language.
    if (!match && wanted.find('-') == std::string::npos) {
      for (const auto& locale : locales) {
        if (lowerCase(locale.substr(0, locale.find('-'))) == wanted) {
          match = locale;
          break;
        }
      }
    }
    main_.post([done, match] { done(match); });
  }

  std::shared_ptr<Transcriber> makeTranscriber(const std::string& locale) override {
    auto transcriber = std::make_shared<ModelTranscriber>();
    transcriber->tag = locale;
    transcriber->folder = std::string(kPocketsphinxModels) + "/" + lowerCase(locale);
    return transcriber;
  }

  // Nothing can be downloaded: the models come only as system packages.
  void assetInstallationRequest(std::shared_ptr<Transcriber>,
                                std::function<void(Outcome<std::shared_ptr<AssetInstallation>>)> done) override {
    main_.post([done] { done(std::shared_ptr<AssetInstallation>()); });
  }

 private:
  MainThread& main_;
  std::shared_ptr<MainThreadGate> gate_;
};

// ---------------------------------------------------------------------------
// Microphone permission: there is no per-application consent on Linux; what
// matters is whether the sound server offers something to capture from.

// Captures the default source as float samples on the PulseAudio thread,
// handing out buffers of a fixed number of frames.
class PulseCaptureEngine : public AudioEngine {
 public:
  explicit PulseCaptureEngine(PulseConnection& pulse) : pulse_(pulse) {}
  ~PulseCaptureEngine() override { stop(); }

  AudioFormat inputFormat() override {
    PulseConnection::Lock lock(pulse_);
    pa_context* context = pulse_.ready();
    if (!context) return {};
    struct Query {
      PulseConnection* pulse;
      bool done = false;
      AudioFormat format;
    } query{&pulse_};
    pa_operation* asking = pa_context_get_source_info_by_name(
        context, "@DEFAULT_SOURCE@",
        [](pa_context*, const pa_source_info* info, int last, void* data) {
          auto* q = static_cast<Query*>(data);
          if (info) q->format = AudioFormat{static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
          if (last || !info) {
            q->done = true;
            q->pulse->signal();
          }
        },
        &query);
    if (!asking) return {};
    while (!query.done && pa_operation_get_state(asking) == PA_OPERATION_RUNNING) pulse_.wait();
    pa_operation_unref(asking);
    format_ = query.format;
    return format_;
  }

  std::optional<PlatformError> start(int frames, std::function<void(const float*, int)> tap) override {
    PulseConnection::Lock lock(pulse_);
    pa_context* context = pulse_.ready();
    if (!context || !(format_.sampleRate > 0)) return PlatformError{"The sound server cannot be reached."};
    frames_ = frames;
    tap_ = std::move(tap);
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format_.sampleRate),
                        static_cast<std::uint8_t>(format_.channels)};
    stream_ = pa_stream_new(context, "microphone", &spec, nullptr);
    if (!stream_) return PlatformError{"No capture stream could be created."};
    pa_stream_set_state_callback(stream_, [](pa_stream*, void* c) { static_cast<PulseConnection*>(c)->signal(); },
                                 &pulse_);
    pa_stream_set_read_callback(stream_, [](pa_stream*, std::size_t, void* self) {
      static_cast<PulseCaptureEngine*>(self)->read();
    }, this);
    std::uint32_t bufferBytes = static_cast<std::uint32_t>(frames) * format_.channels * sizeof(float);
    pa_buffer_attr attributes{.maxlength = static_cast<std::uint32_t>(-1), .tlength = static_cast<std::uint32_t>(-1),
                              .prebuf = static_cast<std::uint32_t>(-1), .minreq = static_cast<std::uint32_t>(-1),
                              .fragsize = bufferBytes};
    if (pa_stream_connect_record(stream_, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
      release();
      return PlatformError{"Capture could not start."};
    }
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return std::nullopt;
      if (!PA_STREAM_IS_GOOD(state)) {
        release();
        return PlatformError{"Capture could not start."};
      }
      pulse_.wait();
    }
  }

  void stop() override {
    PulseConnection::Lock lock(pulse_);
    release();
  }

 private:
  // On the PulseAudio thread, lock held.
  void read() {
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (stream_ && pa_stream_readable_size(stream_) > 0) {
      if (pa_stream_peek(stream_, &data, &bytes) < 0) return;
      if (bytes == 0) return;
      std::size_t samples = bytes / sizeof(float);
      std::size_t wanted = static_cast<std::size_t>(frames_) * static_cast<std::size_t>(format_.channels);
      // A hole (data null) is silence.
      for (std::size_t i = 0; i < samples; ++i) {
        pending_.push_back(data ? static_cast<const float*>(data)[i] : 0.0f);
        if (pending_.size() == wanted) {
          if (tap_) tap_(pending_.data(), frames_);
          pending_.clear();
        }
      }
      pa_stream_drop(stream_);
    }
  }

  void release() {
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    tap_ = nullptr;
    pending_.clear();
  }

  PulseConnection& pulse_;
  AudioFormat format_;
  int frames_ = 0;
  std::function<void(const float*, int)> tap_;
  pa_stream* stream_ = nullptr;
  std::vector<float> pending_;
};

class PulseMicrophone : public Microphone {
 public:
  PulseMicrophone(MainThread& mainThread, PulseConnection& pulse) : main_(mainThread), pulse_(pulse) {}

  MicrophoneStatus authorizationStatus() override {
    PulseConnection::Lock lock(pulse_);
    pa_context* context = pulse_.ready();
    if (!context) return MicrophoneStatus::Restricted;
    struct Query {
      PulseConnection* pulse;
      bool done = false;
      int captureSources = 0;
    } query{&pulse_};
    pa_operation* listing = pa_context_get_source_info_list(context, [](pa_context*, const pa_source_info* info,
                                                                         int last, void* data) {
      auto* q = static_cast<Query*>(data);
      if (last) {
        q->done = true;
        q->pulse->signal();
        return;
      }
      // A sink's monitor only repeats what is played; it is no microphone.
      if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++q->captureSources;
    }, &query);
    if (!listing) return MicrophoneStatus::Restricted;
    while (!query.done && pa_operation_get_state(listing) == PA_OPERATION_RUNNING) pulse_.wait();
    pa_operation_unref(listing);
    return query.captureSources > 0 ? MicrophoneStatus::Authorized : MicrophoneStatus::Restricted;
  }

  void requestAccess(std::function<void()> done) override { main_.post(std::move(done)); }

  std::unique_ptr<AudioEngine> makeEngine() override { return std::make_unique<PulseCaptureEngine>(pulse_); }

 private:
  MainThread& main_;
  PulseConnection& pulse_;
};

class LinuxPlatform : public SpeechPlatform {
 public:
  LinuxPlatform(MainThread& mainThread, Clock& clock)
      : clock_(clock),
        gate_(std::make_shared<MainThreadGate>(mainThread)),
        recognizer_(mainThread, gate_),
        microphone_(mainThread, pulse_),
        synthesizer_(mainThread, pulse_),
        files_(makeSndfileAudioFiles()) {}

  // Analyses still running were cancelled by the helper's shutdown; wait for
  // their threads before the main thread goes.
  ~LinuxPlatform() override { gate_->close(); }

  bool recognitionSupported() override { return true; }
  Recognizer& recognizer() override { return recognizer_; }
  Microphone& microphone() override { return microphone_; }
  Synthesizer& synthesizer() override { return synthesizer_; }
  AudioFiles& audioFiles() override { return *files_; }
  Clock& clock() override { return clock_; }

 private:
  Clock& clock_;
  std::shared_ptr<MainThreadGate> gate_;
  PulseConnection pulse_;
  PocketsphinxRecognizer recognizer_;
  PulseMicrophone microphone_;
  EspeakSynthesizer synthesizer_;
  std::unique_ptr<AudioFiles> files_;
};

}  // namespace

std::vector<std::string> pocketsphinxLocales(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    auto has = [&](const std::string& file) { return std::filesystem::exists(entry.path() / file, error); };
    if (!entry.is_directory(error) || !has(name) || !has(name + ".lm.bin") || !has("cmudict-" + name + ".dict")) {
      continue;
    }
    std::size_t dash = name.find('-');
    if (dash == std::string::npos || dash < 2) continue;
    std::string locale = lowerCase(name.substr(0, dash)) + "-";
    for (char c : name.substr(dash + 1)) locale += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    out.push_back(locale);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::unique_ptr<SpeechPlatform> makeLinuxPlatform(MainThread& mainThread, Clock& clock) {
  return std::make_unique<LinuxPlatform>(mainThread, clock);
}

}  // namespace norvale::audio
