#include "audio/platform/espeak_synthesizer.h"

#include "audio/platform/espeak_voices.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace norvale::audio {
namespace {

struct Utterance {
  PulseConnection* pulse = nullptr;
  UtteranceId id = 0;
  std::string text;
  Voice voice;
  // Guarded by the PulseAudio lock:
  pa_stream* stream = nullptr;
  pa_operation* draining = nullptr;
  bool stopped = false;  // stop() ran; nothing may touch the stream after
  bool paused = false;
  bool ended = false;    // the end was reported
  bool drained = false;  // the drain answered; `drainedFully` says how
  bool drainedFully = false;
  std::optional<PlatformError> failure;  // why synthesis broke off
};

constexpr int kChunkMilliseconds = 20;

// espeak-ng (1.51) opens an audio device through pcaudiolib while it
// initialises its output, even for synthesis into a callback, and against a
// stopped PulseAudio that open waits without limit. The helper never plays
// through that device, so it is pointed at no server while espeak-ng
// initialises: on the main thread, before the helper asks the sound server
// anything. Returns the sample rate (0 when espeak-ng cannot start).
int initializeEspeak(std::vector<InstalledVoice>& voices) {
  const char* server = std::getenv("PULSE_SERVER");
  std::optional<std::string> saved = server ? std::optional<std::string>(server) : std::nullopt;
  ::setenv("PULSE_SERVER", "unix:/nonexistent/norvale-no-sound-server", 1);
  int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kChunkMilliseconds, nullptr, 0);
  if (saved) {
    ::setenv("PULSE_SERVER", saved->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  if (rate <= 0) return 0;
  for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
    voices.push_back(InstalledVoice{(*v)->name ? (*v)->name : "", espeakLanguages((*v)->languages)});
  }
  return rate;
}

class EspeakSynthesizer : public Synthesizer {
 public:
  EspeakSynthesizer(MainThread& mainThread, PulseConnection& pulse)
      : main_(mainThread), pulse_(pulse), rate_(initializeEspeak(voices_)), thread_([this] { work(); }) {
    if (rate_ > 0) espeak_SetSynthCallback(&EspeakSynthesizer::synthesized);
  }

  ~EspeakSynthesizer() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      jobs_.clear();
    }
    stop();
    queued_.notify_all();
    thread_.join();
    if (rate_ > 0) espeak_Terminate();
  }

  void setDelegate(std::function<void(const UtteranceEnded&)> delegate) override {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::make_shared<std::function<void(const UtteranceEnded&)>>(std::move(delegate));
  }

  std::optional<Voice> voiceWithLanguage(const std::string& locale) override { return chooseVoice(voices_, locale); }

  UtteranceId speak(const std::string& text, const Voice& voice) override {
    stop();
    auto utterance = std::make_shared<Utterance>();
    utterance->pulse = &pulse_;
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
    PulseConnection::Lock lock(pulse_);
    std::shared_ptr<Utterance> utterance = std::move(current_);
    current_.reset();
    if (!utterance || utterance->ended) return;
    utterance->stopped = true;
    if (utterance->stream) {
      pa_operation* flushing = pa_stream_flush(utterance->stream, nullptr, nullptr);
      if (flushing) pa_operation_unref(flushing);
    }
    end(*utterance, UtteranceEnd::Cancelled, std::nullopt);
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
    // A synthesis waiting for room measures its time limit afresh.
    pulse_.signal();
    return true;
  }

  // With the lock held: the one report of an utterance's end. Its stream
  // goes at once, and so does a pending drain (whose answer then never
  // comes).
  void end(Utterance& u, UtteranceEnd how, std::optional<PlatformError> error) {
    if (u.ended) return;
    u.ended = true;
    if (u.draining) {
      pa_operation_cancel(u.draining);
      pa_operation_unref(u.draining);
      u.draining = nullptr;
    }
    PulseConnection::discard(u.stream);
    u.stream = nullptr;
    pulse_.signal();
    std::shared_ptr<std::function<void(const UtteranceEnded&)>> delegate;
    {
      std::lock_guard lock(delegateMutex_);
      delegate = delegate_;
    }
    main_.post([delegate, ended = UtteranceEnded{u.id, how, std::move(error)}] {
      if (delegate && *delegate) (*delegate)(ended);
    });
  }

  // ---- the synthesis thread, which owns espeak-ng

  void work() {
    {
      // Connects ahead of the first utterance, which then starts sooner; a
      // server that is not there is tried again when speech is asked for.
      PulseConnection::Lock lock(pulse_);
      std::string error;
      pulse_.ready(error);
    }
    for (;;) {
      std::shared_ptr<Utterance> utterance;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (quit_) break;
        utterance = std::move(jobs_.front());
        jobs_.pop_front();
      }
      play(*utterance);
    }
  }

  void play(Utterance& u) {
    if (rate_ <= 0) {
      PulseConnection::Lock lock(pulse_);
      end(u, UtteranceEnd::Failed, PlatformError{"The speech synthesizer could not be started."});
      return;
    }
    if (!openStream(u)) return;
    espeak_SetVoiceByName(u.voice.name.c_str());
    espeak_SetParameter(espeakRATE, espeakRATE_NORMAL, 0);
    playing_ = &u;
    espeak_ERROR error =
        espeak_Synth(u.text.c_str(), u.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, this);
    playing_ = nullptr;
    PulseConnection::Lock lock(pulse_);
    if (u.ended) return;
    if (u.failure || error != EE_OK) {
      end(u, UtteranceEnd::Failed, u.failure.value_or(PlatformError{"The speech synthesizer failed."}));
      return;
    }
    drain(u);
  }

  // With the lock held: waits until the server has played everything, with a
  // time limit while not paused.
  void drain(Utterance& u) {
    u.draining = pa_stream_drain(
        u.stream,
        [](pa_stream*, int success, void* data) {
          auto* self = static_cast<Utterance*>(data);
          pa_operation_unref(self->draining);
          self->draining = nullptr;
          self->drained = true;
          self->drainedFully = success != 0;
          self->pulse->signal();
        },
        &u);
    if (!u.draining) {
      end(u, UtteranceEnd::Failed, PlatformError{"The sound server went away."});
      return;
    }
    for (;;) {
      if (u.ended) return;
      if (u.drained) {
        if (u.drainedFully) {
          end(u, UtteranceEnd::Finished, std::nullopt);
        } else {
          end(u, UtteranceEnd::Failed, PlatformError{"The sound server did not play the speech to its end."});
        }
        return;
      }
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(u.stream))) {
        end(u, UtteranceEnd::Failed, PlatformError{"The sound server went away."});
        return;
      }
      if (u.paused) {
        pulse_.wait();
        continue;
      }
      bool moved = pulse_.waitFor(kPulseAnswerSeconds, [&u] {
        return u.ended || u.drained || u.paused || !PA_STREAM_IS_GOOD(pa_stream_get_state(u.stream));
      });
      if (!moved) end(u, UtteranceEnd::Failed, PlatformError{"The sound server stopped taking audio."});
    }
  }

  // On the synthesis thread; takes the lock. False when the utterance ended
  // meanwhile or its stream could not be opened (that end is reported).
  bool openStream(Utterance& u) {
    PulseConnection::Lock lock(pulse_);
    if (u.ended) return false;
    std::string error;
    pa_context* context = pulse_.ready(error);
    if (u.ended) return false;
    if (!context) {
      end(u, UtteranceEnd::Failed, PlatformError{error});
      return false;
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(rate_), 1};
    u.stream = pa_stream_new(context, "speech", &spec, nullptr);
    if (!u.stream) {
      end(u, UtteranceEnd::Failed,
          PlatformError{std::string("No playback stream could be made: ") + pa_strerror(pa_context_errno(context))});
      return false;
    }
    pa_stream_set_state_callback(
        u.stream, [](pa_stream*, void* c) { static_cast<PulseConnection*>(c)->signal(); }, &pulse_);
    pa_stream_set_write_callback(
        u.stream, [](pa_stream*, std::size_t, void* c) { static_cast<PulseConnection*>(c)->signal(); }, &pulse_);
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
      end(u, UtteranceEnd::Failed,
          PlatformError{std::string("The playback could not start: ") + pa_strerror(pa_context_errno(context))});
      return false;
    }
    bool answered = pulse_.waitFor(kPulseAnswerSeconds,
                                   [&u] { return u.ended || pa_stream_get_state(u.stream) != PA_STREAM_CREATING; });
    if (u.ended) return false;
    if (!answered) {
      end(u, UtteranceEnd::Failed, PlatformError{"The sound server did not answer."});
      return false;
    }
    if (pa_stream_get_state(u.stream) != PA_STREAM_READY) {
      end(u, UtteranceEnd::Failed,
          PlatformError{std::string("The sound server refused the playback: ") +
                        pa_strerror(pa_context_errno(context))});
      return false;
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
    PulseConnection& pulse = self->pulse_;
    PulseConnection::Lock lock(pulse);
    auto broken = [&u] { return !u.stream || !PA_STREAM_IS_GOOD(pa_stream_get_state(u.stream)); };
    while (offset < size) {
      if (u.ended) return 1;
      if (broken()) {
        u.failure = PlatformError{"The sound server went away."};
        return 1;
      }
      std::size_t room = pa_stream_writable_size(u.stream);
      if (room == 0 || room == static_cast<std::size_t>(-1)) {
        if (u.paused) {
          pulse.wait();
          continue;
        }
        bool moved = pulse.waitFor(kPulseAnswerSeconds, [&u, &broken] {
          if (u.ended || u.paused || broken()) return true;
          std::size_t n = pa_stream_writable_size(u.stream);
          return n > 0 && n != static_cast<std::size_t>(-1);
        });
        if (!moved) {
          u.failure = PlatformError{"The sound server stopped taking audio."};
          return 1;
        }
        continue;
      }
      std::size_t n = std::min(room, size - offset);
      if (pa_stream_write(u.stream, bytes + offset, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        u.failure = PlatformError{"The sound server went away."};
        return 1;
      }
      offset += n;
    }
    return 0;
  }

  static constexpr std::uint32_t kTargetLatencyMs = 100;

  MainThread& main_;
  PulseConnection& pulse_;
  std::mutex delegateMutex_;
  std::shared_ptr<std::function<void(const UtteranceEnded&)>> delegate_;
  UtteranceId next_ = 0;
  std::shared_ptr<Utterance> current_;  // guarded by the PulseAudio lock

  std::vector<InstalledVoice> voices_;
  const int rate_;
  Utterance* playing_ = nullptr;  // synthesis thread only

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<Utterance>> jobs_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Synthesizer> makeEspeakSynthesizer(MainThread& mainThread, PulseConnection& pulse) {
  return std::make_unique<EspeakSynthesizer>(mainThread, pulse);
}

}  // namespace norvale::audio
