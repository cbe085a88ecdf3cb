// The scripted recognizer: locales and their installation, models, and analyses
// whose results arrive on the virtual clock.
#include "audio/platform/fake_parts.h"

#include <algorithm>

namespace norvale::audio {

namespace {

class FakeRecognizer final : public Recognizer {
 public:
  explicit FakeRecognizer(FakePlatform::State& state) : state_(state) {}

  bool isAvailable() override { return state_.recognition; }
  void supportedLocales(std::function<void(LocaleList)> done) override {
    state_.answer("supportedLocales", [this, done] { done(state_.supported); });
  }
  void installedLocales(std::function<void(LocaleList)> done) override {
    state_.answer("installedLocales", [this, done] { done(state_.installed); });
  }
  void supportedLocale(const std::string& requested, std::function<void(std::optional<std::string>)> done) override {
    // Equivalent: the same tag in any letter case, or a tag of the same
    // language when only a language was asked for.
    std::optional<std::string> match;
    for (const auto& locale : state_.supported) {
      if (fake::lower(locale) == fake::lower(requested)) match = locale;
    }
    if (!match && requested.find('-') == std::string::npos) {
      for (const auto& locale : state_.supported) {
        if (fake::lower(locale.substr(0, locale.find('-'))) == fake::lower(requested)) {
          match = locale;
          break;
        }
      }
    }
    state_.answer("supportedLocale", [done, match] { done(match); });
  }
  struct FakeTranscriber : Transcriber {
    std::string tag;
    const std::string& locale() const override { return tag; }
  };
  std::shared_ptr<Transcriber> makeTranscriber(const std::string& locale) override {
    auto transcriber = std::make_shared<FakeTranscriber>();
    transcriber->tag = locale;
    return transcriber;
  }
  struct Installation : AssetInstallation {
    FakePlatform::State* state;
    std::string locale;
    void downloadAndInstall(std::function<void(std::optional<PlatformError>)> done) override {
      state->note("downloadAndInstall " + locale);
      FakePlatform::State* s = state;
      std::string l = locale;
      s->answer("downloadAndInstall", [s, l, done] {
        if (s->installError) {
          done(PlatformError{*s->installError});
          return;
        }
        if (std::find(s->installed.begin(), s->installed.end(), l) == s->installed.end()) s->installed.push_back(l);
        done(std::nullopt);
      });
    }
  };
  void assetInstallationRequest(std::shared_ptr<Transcriber> transcriber,
                                std::function<void(Outcome<std::shared_ptr<AssetInstallation>>)> done) override {
    std::shared_ptr<AssetInstallation> request;
    const std::string& locale = transcriber->locale();
    if (std::find(state_.installable.begin(), state_.installable.end(), locale) != state_.installable.end()) {
      auto installation = std::make_shared<Installation>();
      installation->state = &state_;
      installation->locale = locale;
      request = installation;
    }
    state_.note("assetInstallationRequest " + locale + (request ? "" : " nothing"));
    state_.answer("assetInstallationRequest", [done, request] { done(request); });
  }

  // Analysis: the scripted results on the virtual clock.
  struct FakeAnalyzer : Analyzer, std::enable_shared_from_this<FakeAnalyzer> {
    FakePlatform::State* state;
    std::function<void(RecognitionResult)> onResult;
    std::vector<Clock::TimerId> timers;
    std::function<void(std::optional<PlatformError>)> done;
    void analyzeFile(std::shared_ptr<AudioFile>, std::function<void(std::optional<PlatformError>)> d) override {
      state->note("analyzeFile");
      done = std::move(d);
      double end = 0;
      for (const auto& result : state->fileResults) {
        end = std::max(end, result.at);
        timers.push_back(state->clock.after(result.at, [self = shared_from_this(), result] {
          self->onResult(RecognitionResult{result.text, result.isFinal});
        }));
      }
      timers.push_back(state->clock.after(state->analysisSeconds.value_or(end),
                                          [self = shared_from_this()] { self->finish(std::nullopt); }));
    }
    void finish(std::optional<PlatformError> error) {
      for (auto timer : timers) state->clock.cancel(timer);
      timers.clear();
      if (auto d = std::move(done)) {
        done = nullptr;
        d(std::move(error));
      }
    }
    // Microphone streams: buffers are taken every 50 ms of virtual time.
    std::shared_ptr<InputStream> input;
    std::function<void(std::optional<PlatformError>)> streamDone;
    std::optional<std::string> lastInterim;
    std::size_t buffers = 0;
    void bestAvailableAudioFormat(const AudioFormat&, std::function<void(std::optional<AudioFormat>)> d) override {
      state->clock.after(0, [d, f = state->analyzerFormat] { d(f); });
    }
    struct FirstChannel : AudioConverter {
      int channels;
      bool convert(const float* in, int frames, std::vector<float>& out) override {
        for (int i = 0; i < frames; ++i) out.push_back(in[static_cast<std::size_t>(i * channels)]);
        return true;
      }
    };
    std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat&) override {
      if (!state->converterExists) return nullptr;
      auto converter = std::make_unique<FirstChannel>();
      converter->channels = from.channels;
      return converter;
    }
    void analyzeStream(std::shared_ptr<InputStream> stream,
                       std::function<void(std::optional<PlatformError>)> d) override {
      state->note("analyzeStream");
      input = std::move(stream);
      streamDone = std::move(d);
      for (const auto& result : state->micResults) {
        timers.push_back(state->clock.after(result.at, [self = shared_from_this(), result] {
          if (!result.isFinal)
            self->lastInterim = result.text;
          else
            self->lastInterim.reset();
          self->onResult(RecognitionResult{result.text, result.isFinal});
        }));
      }
      pollStream();
    }
    void pollStream() {
      if (!streamDone) return;
      bool ended = false;
      if (!state->analyzerStalls) {
        while (input->poll(ended)) ++buffers;
      }
      if (ended) {
        state->note("stream ended after " + std::to_string(buffers) + " buffers");
        auto d = std::move(streamDone);
        streamDone = nullptr;
        d(std::nullopt);
        return;
      }
      state->clock.after(0.05, [self = shared_from_this()] { self->pollStream(); });
    }
    void finalizeAndFinishThroughEndOfInput(std::function<void(std::optional<PlatformError>)> d) override {
      state->note("finalize");
      for (auto timer : timers) state->clock.cancel(timer);
      timers.clear();
      state->answer("finalize", [self = shared_from_this(), d] {
        if (self->lastInterim) self->onResult(RecognitionResult{*self->lastInterim, true});
        self->lastInterim.reset();
        // The caller ended the stream before finalising: its end is seen now.
        self->pollStream();
        d(std::nullopt);
      });
    }

    void cancelAndFinishNow() override {
      state->note("cancelAndFinishNow");
      if (streamDone) {
        auto d = std::move(streamDone);
        streamDone = nullptr;
        state->clock.after(0, [d] { d(PlatformError{"The analysis was cancelled."}); });
      }
      for (auto timer : timers) state->clock.cancel(timer);
      timers.clear();
      if (done) {
        timers.push_back(state->clock.after(
            0, [self = shared_from_this()] { self->finish(PlatformError{"The analysis was cancelled."}); }));
      }
    }
  };
  void loadModel(std::shared_ptr<Transcriber> transcriber,
                 std::function<void(std::optional<PlatformError>)> done) override {
    state_.note("loadModel " + transcriber->locale());
    std::optional<std::string> error = state_.modelError;
    state_.answer("loadModel", [done, error] {
      if (error)
        done(PlatformError{*error});
      else
        done(std::nullopt);
    });
  }
  std::shared_ptr<Analyzer> makeAnalyzer(std::shared_ptr<Transcriber>,
                                         std::function<void(RecognitionResult)> onResult) override {
    auto analyzer = std::make_shared<FakeAnalyzer>();
    analyzer->state = &state_;
    analyzer->onResult = std::move(onResult);
    return analyzer;
  }

 private:
  FakePlatform::State& state_;
};

}  // namespace

std::unique_ptr<Recognizer> makeFakeRecognizer(FakePlatform::State& state) {
  return std::make_unique<FakeRecognizer>(state);
}

}  // namespace norvale::audio
