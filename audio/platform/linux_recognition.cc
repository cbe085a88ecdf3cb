#include "audio/platform/linux_recognition.h"

#include <pocketsphinx.h>
#include <samplerate.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace norvale::audio {

struct MainThreadGate::Impl {
  std::mutex mutex;
  std::condition_variable idle;
  bool open = true;
  int active = 0;
};

MainThreadGate::MainThreadGate(MainThread& main) : main_(&main), impl_(std::make_shared<Impl>()) {}

void MainThreadGate::post(std::function<void()> work) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->open) main_->post(std::move(work));
}

void MainThreadGate::close() {
  std::unique_lock lock(impl_->mutex);
  impl_->open = false;
  impl_->idle.wait(lock, [this] { return impl_->active == 0; });
}

void MainThreadGate::enter() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->active;
}

void MainThreadGate::leave() {
  std::lock_guard lock(impl_->mutex);
  if (--impl_->active == 0) impl_->idle.notify_all();
}

namespace {

// ---------------------------------------------------------------------------
// Audio files

struct SndfileAudioFile : AudioFile {
  std::string path;
  std::int64_t frames = 0;
  double rate = 0;
  std::int64_t length() const override { return frames; }
  double sampleRate() const override { return rate; }
};

class SndfileAudioFiles : public AudioFiles {
 public:
  Outcome<FileAttributes> attributes(const std::string& path) override {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return PlatformError{std::string("The file cannot be examined: ") + std::strerror(errno)};
    return FileAttributes{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
  }

  Outcome<std::shared_ptr<AudioFile>> open(const std::string& path) override {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return PlatformError{std::string("The file cannot be read as audio: ") + sf_strerror(nullptr)};
    sf_close(file);
    auto opened = std::make_shared<SndfileAudioFile>();
    opened->path = path;
    opened->frames = info.frames;
    opened->rate = info.samplerate;
    return opened;
  }
};

// ---------------------------------------------------------------------------
// Pocketsphinx

constexpr double kDecoderRate = 16000;
constexpr int kReadFrames = 4096;
// Interim hypotheses are asked for about this often (in samples at 16 kHz).
constexpr std::size_t kInterimEvery = 8000;

// One decoder per model for the whole process: loading takes longer than
// decoding a sentence. Analyses of one model take turns.
struct Decoder {
  std::mutex mutex;
  ps_decoder_t* decoder = nullptr;
  ~Decoder() {
    if (decoder) ps_free(decoder);
  }
};

std::shared_ptr<Decoder> decoderFor(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<Decoder>> decoders;
  std::lock_guard lock(mutex);
  auto& decoder = decoders[folder];
  if (!decoder) {
    decoder = std::make_shared<Decoder>();
    std::string name = folder.substr(folder.find_last_of('/') + 1);
    std::string hmm = folder + "/" + name, lm = folder + "/" + name + ".lm.bin",
                dict = folder + "/cmudict-" + name + ".dict";
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (config) {
      decoder->decoder = ps_init(config);
      cmd_ln_free_r(config);
    }
  }
  return decoder;
}

// Feeds 16 kHz samples to a decoder and turns its speech detection into
// results: interim hypotheses while someone speaks, a final one when they
// pause and at the end.
class UtteranceDecoder {
 public:
  UtteranceDecoder(ps_decoder_t* ps, std::function<void(std::string, bool)> publish)
      : ps_(ps), publish_(std::move(publish)) {
    ps_start_utt(ps_);
  }

  void feed(const std::int16_t* samples, std::size_t count) {
    if (count > 0) ps_process_raw(ps_, samples, count, FALSE, FALSE);
    sinceInterim_ += count;
    if (ps_get_in_speech(ps_)) {
      inUtterance_ = true;
      if (sinceInterim_ >= kInterimEvery) {
        sinceInterim_ = 0;
        const char* hypothesis = ps_get_hyp(ps_, nullptr);
        if (hypothesis && *hypothesis && interim_ != hypothesis) {
          interim_ = hypothesis;
          publish_(interim_, false);
        }
      }
    } else if (inUtterance_) {
      // The speaker paused: the utterance so far is final.
      ps_end_utt(ps_);
      const char* hypothesis = ps_get_hyp(ps_, nullptr);
      publish_(hypothesis ? hypothesis : "", true);
      ps_start_utt(ps_);
      inUtterance_ = false;
      interim_.clear();
    }
  }

  // Ends the last utterance; publishes it unless `quietly`.
  void end(bool quietly) {
    ps_end_utt(ps_);
    if (!quietly && inUtterance_) {
      const char* hypothesis = ps_get_hyp(ps_, nullptr);
      publish_(hypothesis ? hypothesis : "", true);
    }
  }

 private:
  ps_decoder_t* ps_;
  std::function<void(std::string, bool)> publish_;
  bool inUtterance_ = false;
  std::string interim_;
  std::size_t sinceInterim_ = 0;
};

std::vector<std::int16_t> toSamples(const float* data, std::size_t count) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    float v = data[i] * 32767.0f;
    samples[i] = static_cast<std::int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
  }
  return samples;
}

// Down-mixes to mono and converts the rate, keeping state across buffers.
class SamplerateConverter : public AudioConverter {
 public:
  SamplerateConverter(int channels, double ratio, SRC_STATE* state)
      : channels_(channels), ratio_(ratio), state_(state) {}
  ~SamplerateConverter() override { src_delete(state_); }

  bool convert(const float* interleaved, int frames, std::vector<float>& out) override {
    mono_.resize(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      float sum = 0;
      for (int c = 0; c < channels_; ++c) sum += interleaved[static_cast<std::size_t>(i * channels_ + c)];
      mono_[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels_);
    }
    // Room for the rate change plus slack, as the analyzer format needs.
    std::size_t capacity = static_cast<std::size_t>(std::ceil(frames * ratio_)) + 32;
    std::size_t start = out.size();
    out.resize(start + capacity);
    SRC_DATA data{};
    data.data_in = mono_.data();
    data.input_frames = frames;
    data.data_out = out.data() + start;
    data.output_frames = static_cast<long>(capacity);
    data.src_ratio = ratio_;
    if (src_process(state_, &data) != 0 || data.input_frames_used != frames) return false;
    out.resize(start + static_cast<std::size_t>(data.output_frames_gen));
    return true;
  }

 private:
  int channels_;
  double ratio_;
  SRC_STATE* state_;
  std::vector<float> mono_;
};

class PocketsphinxAnalyzer : public Analyzer, public std::enable_shared_from_this<PocketsphinxAnalyzer> {
 public:
  PocketsphinxAnalyzer(std::shared_ptr<MainThreadGate> gate, std::string folder,
                       std::function<void(RecognitionResult)> onResult)
      : gate_(std::move(gate)), folder_(std::move(folder)), onResult_(std::move(onResult)) {}

  void analyzeFile(std::shared_ptr<AudioFile> file, std::function<void(std::optional<PlatformError>)> done) override {
    auto* sound = dynamic_cast<SndfileAudioFile*>(file.get());
    if (!sound) {
      gate_->post([done] { done(PlatformError{"The file was not opened by this platform."}); });
      return;
    }
    gate_->enter();
    std::thread([self = shared_from_this(), path = sound->path, done] {
      std::optional<PlatformError> error = self->decode(path);
      // Results and the end travel in order through the main thread.
      self->gate_->post([self, error, done] {
        done(self->cancelled_ ? std::optional(PlatformError{"The analysis was cancelled."}) : error);
      });
      self->gate_->leave();
    }).detach();
  }

  void cancelAndFinishNow() override {
    cancelled_ = true;
  }

  void bestAvailableAudioFormat(const AudioFormat&, std::function<void(std::optional<AudioFormat>)> done) override {
    gate_->post([done] { done(AudioFormat{kDecoderRate, 1}); });
  }

  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) override {
    if (!(from.sampleRate > 0) || from.channels <= 0 || to.channels != 1) return nullptr;
    int error = 0;
    SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &error);
    if (!state) return nullptr;
    return std::make_unique<SamplerateConverter>(from.channels, to.sampleRate / from.sampleRate, state);
  }

  void analyzeStream(std::shared_ptr<InputStream> input,
                     std::function<void(std::optional<PlatformError>)> done) override {
    gate_->enter();
    std::thread([self = shared_from_this(), input, done] {
      std::optional<PlatformError> error = self->decodeStream(*input);
      self->gate_->post([self, error, done] {
        done(self->cancelled_ ? std::optional(PlatformError{"The analysis was cancelled."}) : error);
      });
      std::function<void(std::optional<PlatformError>)> finalized;
      {
        std::lock_guard lock(self->streamMutex_);
        self->streamEnded_ = true;
        finalized = std::move(self->finalized_);
      }
      if (finalized) self->gate_->post([finalized] { finalized(std::nullopt); });
      self->gate_->leave();
    }).detach();
  }

  void finalizeAndFinishThroughEndOfInput(std::function<void(std::optional<PlatformError>)> done) override {
    std::lock_guard lock(streamMutex_);
    if (streamEnded_) {
      gate_->post([done] { done(std::nullopt); });
    } else {
      finalized_ = std::move(done);
    }
  }

 private:
  void publish(std::string text, bool isFinal) {
    gate_->post([self = shared_from_this(), text = std::move(text), isFinal] {
      if (!self->cancelled_) self->onResult_(RecognitionResult{text, isFinal});
    });
  }

  std::optional<PlatformError> decodeStream(InputStream& input) {
    std::shared_ptr<Decoder> decoder = decoderFor(folder_);
    std::lock_guard turn(decoder->mutex);
    if (!decoder->decoder) {
      // Drain so the capture side never waits on a stream nobody reads.
      while (input.next()) {
      }
      return PlatformError{"The speech model could not be loaded."};
    }
    UtteranceDecoder utterances(decoder->decoder, [this](std::string text, bool isFinal) {
      publish(std::move(text), isFinal);
    });
    while (std::optional<std::vector<float>> buffer = input.next()) {
      if (cancelled_) continue;  // the end of the stream follows the cancel
      std::vector<std::int16_t> samples = toSamples(buffer->data(), buffer->size());
      utterances.feed(samples.data(), samples.size());
    }
    utterances.end(cancelled_);
    return std::nullopt;
  }

  std::optional<PlatformError> decode(const std::string& path) {
    std::shared_ptr<Decoder> decoder = decoderFor(folder_);
    std::lock_guard turn(decoder->mutex);
    ps_decoder_t* ps = decoder->decoder;
    if (!ps) return PlatformError{"The speech model could not be loaded."};
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return PlatformError{std::string("The file cannot be read as audio: ") + sf_strerror(nullptr)};
    int error = 0;
    SRC_STATE* converter = src_new(SRC_SINC_FASTEST, 1, &error);
    if (!converter) {
      sf_close(file);
      return PlatformError{std::string("No converter to 16 kHz: ") + src_strerror(error)};
    }
    const double ratio = kDecoderRate / info.samplerate;
    std::vector<float> interleaved(static_cast<std::size_t>(kReadFrames) * info.channels), mono(kReadFrames);
    std::vector<float> converted(static_cast<std::size_t>(kReadFrames * ratio) + 64);
    UtteranceDecoder utterances(ps, [this](std::string text, bool isFinal) { publish(std::move(text), isFinal); });
    bool ended = false;
    std::optional<PlatformError> failure;
    while (!ended && !cancelled_ && !failure) {
      sf_count_t read = sf_readf_float(file, interleaved.data(), kReadFrames);
      ended = read < kReadFrames;
      for (sf_count_t i = 0; i < read; ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += interleaved[static_cast<std::size_t>(i * info.channels + c)];
        mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(info.channels);
      }
      SRC_DATA data{};
      data.data_in = mono.data();
      data.input_frames = read;
      data.src_ratio = ratio;
      data.end_of_input = ended ? 1 : 0;
      // Feed in pieces until the converter has taken all input (and, at the
      // end, given out everything it held back).
      do {
        data.data_out = converted.data();
        data.output_frames = static_cast<long>(converted.size());
        if (int e = src_process(converter, &data)) {
          failure = PlatformError{std::string("Conversion to 16 kHz failed: ") + src_strerror(e)};
          break;
        }
        std::vector<std::int16_t> samples =
            toSamples(converted.data(), static_cast<std::size_t>(data.output_frames_gen));
        utterances.feed(samples.data(), samples.size());
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
      } while (data.input_frames > 0 || (ended && data.output_frames_gen > 0));
    }
    utterances.end(cancelled_ || failure.has_value());
    src_delete(converter);
    sf_close(file);
    return failure;
  }

  std::shared_ptr<MainThreadGate> gate_;
  std::string folder_;
  std::function<void(RecognitionResult)> onResult_;
  std::atomic<bool> cancelled_ = false;
  std::mutex streamMutex_;
  bool streamEnded_ = false;
  std::function<void(std::optional<PlatformError>)> finalized_;
};

}  // namespace

std::unique_ptr<AudioFiles> makeSndfileAudioFiles() { return std::make_unique<SndfileAudioFiles>(); }

std::shared_ptr<Analyzer> makePocketsphinxAnalyzer(std::shared_ptr<MainThreadGate> gate, std::string modelFolder,
                                                   std::function<void(RecognitionResult)> onResult) {
  return std::make_shared<PocketsphinxAnalyzer>(std::move(gate), std::move(modelFolder), std::move(onResult));
}

}  // namespace norvale::audio
