#include "audio/platform/linux_recognition.h"

#include <pocketsphinx.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sphinxbase/feat.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace norvale::audio {

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

using Done = std::function<void(std::optional<PlatformError>)>;

// ---------------------------------------------------------------------------
// Audio files

struct SndfileAudioFile : AudioFile {
  int fd = -1;  // the opened file itself, never its path again
  std::int64_t frames = 0;
  double rate = 0;
  ~SndfileAudioFile() override {
    if (fd >= 0) ::close(fd);
  }
  std::int64_t length() const override { return frames; }
  double sampleRate() const override { return rate; }
};

class SndfileAudioFiles : public AudioFiles {
 public:
  Outcome<FileAttributes> attributes(const std::string& path) override {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      return PlatformError{std::string("The file cannot be examined: ") + std::strerror(errno)};
    }
    return FileAttributes{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
  }

  Outcome<std::shared_ptr<AudioFile>> open(const std::string& path) override {
    // Not following a final link, and not waiting on a pipe put there after
    // the attributes were read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return PlatformError{std::string("The file cannot be opened: ") + std::strerror(errno)};
    auto opened = std::make_shared<SndfileAudioFile>();
    opened->fd = fd;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      return PlatformError{"The file changed into something that is not a regular file."};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SF_INFO sound{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &sound, SF_FALSE);
    if (!file) return PlatformError{std::string("The file cannot be read as audio: ") + sf_strerror(nullptr)};
    sf_close(file);
    opened->frames = sound.frames;
    opened->rate = sound.samplerate;
    return opened;
  }
};

// ---------------------------------------------------------------------------
// Pocketsphinx models, on the worker thread only

constexpr double kDecoderRate = 16000;
constexpr int kReadFrames = 4096;
// Interim hypotheses are asked for about this often (in samples at 16 kHz).
constexpr std::size_t kInterimEvery = 8000;

// One loaded model: a decoder, and the cepstral mean normalisation as it was
// right after loading. The decoder adapts that mean to the audio it hears;
// restoring it (with a fresh stream, which resets the noise estimates) lets
// every analysis start from the same state, so the same audio always gives
// the same words, while the model is loaded only once.
class Model {
 public:
  explicit Model(ps_decoder_t* decoder) : decoder_(decoder) {
    cmn_t* cmn = normalisation();
    if (!cmn) return;
    std::size_t n = static_cast<std::size_t>(cmn->veclen);
    mean_.assign(cmn->cmn_mean, cmn->cmn_mean + n);
    if (cmn->cmn_var) var_.assign(cmn->cmn_var, cmn->cmn_var + n);
    sum_.assign(cmn->sum, cmn->sum + n);
    frames_ = cmn->nframe;
  }
  ~Model() { ps_free(decoder_); }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The decoder, back in the state it had when loaded.
  ps_decoder_t* fresh() {
    ps_start_stream(decoder_);
    if (cmn_t* cmn = normalisation()) {
      std::copy(mean_.begin(), mean_.end(), cmn->cmn_mean);
      if (cmn->cmn_var && !var_.empty()) std::copy(var_.begin(), var_.end(), cmn->cmn_var);
      std::copy(sum_.begin(), sum_.end(), cmn->sum);
      cmn->nframe = frames_;
    }
    return decoder_;
  }

 private:
  cmn_t* normalisation() {
    feat_t* feat = ps_get_feat(decoder_);
    return feat ? feat->cmn_struct : nullptr;
  }

  ps_decoder_t* decoder_;
  std::vector<mfcc_t> mean_, var_, sum_;
  std::int32_t frames_ = 0;
};

class Models {
 public:
  // The model of `folder`, loaded on first use; null with `error` set when
  // it cannot be loaded.
  Model* get(const std::string& folder, std::string& error) {
    auto& model = models_[folder];
    if (model) return model.get();
    std::string name = folder.substr(folder.find_last_of('/') + 1);
    std::string hmm = folder + "/" + name, lm = folder + "/" + name + ".lm.bin",
                dict = folder + "/cmudict-" + name + ".dict";
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", nullptr);
    ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
    if (config) cmd_ln_free_r(config);
    if (!decoder) {
      models_.erase(folder);
      error = "The speech model could not be loaded.";
      return nullptr;
    }
    model = std::make_unique<Model>(decoder);
    return model.get();
  }

 private:
  std::map<std::string, std::unique_ptr<Model>> models_;
};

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

// ---------------------------------------------------------------------------
// Analyses

class PocketsphinxAnalyzer;

// What an analysis on the worker shares with the main thread: no callbacks,
// only the way back to the analyzer, which it never keeps alive.
struct AnalysisJob {
  MainThread* main;
  Models* models;
  std::string folder;
  std::weak_ptr<PocketsphinxAnalyzer> analyzer;
  std::shared_ptr<std::atomic<bool>> cancelled;

  void publish(std::string text, bool isFinal) const;
  void end(std::optional<PlatformError> error) const;
};

// The main-thread side of one analysis: the callbacks live here and run only
// there.
class PocketsphinxAnalyzer : public Analyzer, public std::enable_shared_from_this<PocketsphinxAnalyzer> {
 public:
  PocketsphinxAnalyzer(MainThread& main, Worker& worker, Models& models, std::string folder,
                       std::function<void(RecognitionResult)> onResult)
      : main_(main), worker_(worker), models_(models), folder_(std::move(folder)), onResult_(std::move(onResult)) {}

  void analyzeFile(std::shared_ptr<AudioFile> file, Done done) override {
    auto* sound = dynamic_cast<SndfileAudioFile*>(file.get());
    int fd = sound ? ::dup(sound->fd) : -1;
    if (fd < 0) {
      main_.post([done] { done(PlatformError{"The file cannot be read again."}); });
      return;
    }
    done_ = std::move(done);
    worker_.post([job = job(), fd] { job.end(decodeFile(job, fd)); });
  }

  void analyzeStream(std::shared_ptr<InputStream> input, Done done) override {
    done_ = std::move(done);
    worker_.post([job = job(), input] { job.end(decodeStream(job, *input)); });
  }

  void cancelAndFinishNow() override { *cancelled_ = true; }

  void bestAvailableAudioFormat(const AudioFormat&, std::function<void(std::optional<AudioFormat>)> done) override {
    main_.post([done] { done(AudioFormat{kDecoderRate, 1}); });
  }

  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) override {
    if (!(from.sampleRate > 0) || from.channels <= 0 || to.channels != 1) return nullptr;
    int error = 0;
    SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &error);
    if (!state) return nullptr;
    return std::make_unique<SamplerateConverter>(from.channels, to.sampleRate / from.sampleRate, state);
  }

  void finalizeAndFinishThroughEndOfInput(Done done) override {
    if (ended_) {
      main_.post([done] { done(std::nullopt); });
    } else {
      finalized_ = std::move(done);
    }
  }

  // On the main thread.
  void result(std::string text, bool isFinal) {
    if (!*cancelled_ && onResult_) onResult_(RecognitionResult{std::move(text), isFinal});
  }
  void ended(std::optional<PlatformError> error) {
    ended_ = true;
    if (*cancelled_) error = PlatformError{"The analysis was cancelled."};
    if (Done done = std::move(done_)) done(error);
    done_ = nullptr;
    if (Done finalized = std::move(finalized_)) finalized(std::nullopt);
    finalized_ = nullptr;
  }

 private:
  AnalysisJob job() { return AnalysisJob{&main_, &models_, folder_, weak_from_this(), cancelled_}; }

  // On the worker.
  static std::optional<PlatformError> decodeStream(const AnalysisJob& job, InputStream& input) {
    std::string error;
    Model* model = job.models->get(job.folder, error);
    if (!model) {
      // Drain so the capture side never waits on a stream nobody reads.
      while (input.next()) {
      }
      return PlatformError{error};
    }
    UtteranceDecoder utterances(model->fresh(),
                                [&job](std::string text, bool isFinal) { job.publish(std::move(text), isFinal); });
    while (std::optional<std::vector<float>> buffer = input.next()) {
      if (*job.cancelled) continue;  // the end of the stream follows the cancel
      std::vector<std::int16_t> samples = toSamples(buffer->data(), buffer->size());
      utterances.feed(samples.data(), samples.size());
    }
    utterances.end(*job.cancelled);
    return std::nullopt;
  }

  // On the worker; owns `fd`.
  static std::optional<PlatformError> decodeFile(const AnalysisJob& job, int fd) {
    std::optional<PlatformError> result = decodeOpenFile(job, fd);
    ::close(fd);
    return result;
  }

  static std::optional<PlatformError> decodeOpenFile(const AnalysisJob& job, int fd) {
    ::lseek(fd, 0, SEEK_SET);
    SF_INFO info{};
    // libsndfile leaves the descriptor open (also when it fails): it is ours.
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!file) return PlatformError{std::string("The file cannot be read as audio: ") + sf_strerror(nullptr)};
    std::string loadError;
    Model* model = job.models->get(job.folder, loadError);
    if (!model) {
      sf_close(file);
      return PlatformError{loadError};
    }
    int error = 0;
    SRC_STATE* converter = src_new(SRC_SINC_FASTEST, 1, &error);
    if (!converter) {
      sf_close(file);
      return PlatformError{std::string("No converter to 16 kHz: ") + src_strerror(error)};
    }
    const double ratio = kDecoderRate / info.samplerate;
    std::vector<float> interleaved(static_cast<std::size_t>(kReadFrames) * info.channels), mono(kReadFrames);
    std::vector<float> converted(static_cast<std::size_t>(kReadFrames * ratio) + 64);
    UtteranceDecoder utterances(model->fresh(),
                                [&job](std::string text, bool isFinal) { job.publish(std::move(text), isFinal); });
    bool ended = false;
    std::optional<PlatformError> failure;
    while (!ended && !*job.cancelled && !failure) {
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
    utterances.end(*job.cancelled || failure.has_value());
    src_delete(converter);
    sf_close(file);
    return failure;
  }

  MainThread& main_;
  Worker& worker_;
  Models& models_;
  std::string folder_;
  std::function<void(RecognitionResult)> onResult_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  Done done_;
  Done finalized_;
  bool ended_ = false;
};

void AnalysisJob::publish(std::string text, bool isFinal) const {
  main->post([analyzer = analyzer, text = std::move(text), isFinal]() mutable {
    if (auto self = analyzer.lock()) self->result(std::move(text), isFinal);
  });
}

void AnalysisJob::end(std::optional<PlatformError> error) const {
  main->post([analyzer = analyzer, error] {
    if (auto self = analyzer.lock()) self->ended(error);
  });
}

// ---------------------------------------------------------------------------
// The recognizer

struct ModelTranscriber : Transcriber {
  std::string tag;
  std::string folder;
  const std::string& locale() const override { return tag; }
};

class PocketsphinxRecognizer : public Recognizer {
 public:
  explicit PocketsphinxRecognizer(MainThread& mainThread) : main_(mainThread) {}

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

  void loadModel(std::shared_ptr<Transcriber> transcriber, Done done) override {
    MainThread* main = &main_;
    Models* models = &models_;
    worker_.post([main, models, folder = folderOf(transcriber), done = std::move(done)]() mutable {
      std::string error;
      bool loaded = models->get(folder, error) != nullptr;
      main->post([done = std::move(done), loaded, error] {
        done(loaded ? std::nullopt : std::optional(PlatformError{error}));
      });
    });
  }

  std::shared_ptr<Analyzer> makeAnalyzer(std::shared_ptr<Transcriber> transcriber,
                                         std::function<void(RecognitionResult)> onResult) override {
    return std::make_shared<PocketsphinxAnalyzer>(main_, worker_, models_, folderOf(transcriber), std::move(onResult));
  }

 private:
  static std::string folderOf(const std::shared_ptr<Transcriber>& transcriber) {
    auto* model = dynamic_cast<ModelTranscriber*>(transcriber.get());
    return model ? model->folder : std::string();
  }

  MainThread& main_;
  Models models_;  // used on the worker only
  // Declared last: joined first, before the models go.
  Worker worker_;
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

std::unique_ptr<Recognizer> makePocketsphinxRecognizer(MainThread& mainThread) {
  return std::make_unique<PocketsphinxRecognizer>(mainThread);
}

std::unique_ptr<AudioFiles> makeSndfileAudioFiles() { return std::make_unique<SndfileAudioFiles>(); }

}  // namespace norvale::audio
