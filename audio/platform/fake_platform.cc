#include "audio/platform/fake_platform.h"

#include "audio/platform/fake_script.h"

#include "shared/json.h"

#include <algorithm>
#include <boost/json/object.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <sys/stat.h>

namespace norvale::audio {

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string quoted(std::string_view text) {
  std::string out;
  json::writeString(out, text);
  return out;
}


}  // namespace

struct FakePlatform::State : Recognizer, Microphone, Synthesizer, AudioFiles {
  VirtualClock& clock;
  std::function<void(std::string_view)> log;
  bool recognition = true;
  std::vector<std::string> supported, installed, installable, voices;
  std::optional<std::string> installError;
  MicrophoneStatus microphone = MicrophoneStatus::NotDetermined;
  std::optional<double> speechSeconds;
  bool refusePause = false, refuseResume = false;
  std::map<std::string, std::optional<double>, std::less<>> delays;
  std::map<std::string, double> audioFileSeconds;
  struct ScriptedResult {
    std::string text;
    bool isFinal;
    double at;
  };
  std::vector<ScriptedResult> fileResults;
  std::optional<double> analysisSeconds;
  std::vector<ScriptedResult> micResults;
  MicrophoneStatus afterRequest = MicrophoneStatus::Authorized;
  std::optional<AudioFormat> microphoneFormat = AudioFormat{48000, 1};
  std::optional<AudioFormat> analyzerFormat = AudioFormat{16000, 1};
  bool converterExists = true;
  bool analyzerStalls = false;
  std::optional<std::string> engineError;
  std::optional<std::string> formatError;
  std::optional<double> captureLostAfter;
  std::optional<std::string> modelError;
  std::optional<std::string> speechError;
  struct Sound {
    double from, to;
    float level;
  };
  std::vector<Sound> sounds;

  // The utterance being spoken, if any.
  struct Speaking {
    UtteranceId id;
    bool paused = false;
    double remaining = 0;  // seconds of speech left when paused
    double endsAt = 0;
    std::optional<Clock::TimerId> timer;
  };
  std::optional<Speaking> speaking;
  UtteranceId nextUtterance = 0;
  std::function<void(const UtteranceEnded&)> delegate;

  State(VirtualClock& c, std::function<void(std::string_view)> l) : clock(c), log(std::move(l)) {}

  void note(const std::string& line) {
    if (log) log(line);
  }

  // Answers after the scripted delay; a null delay never answers.
  void answer(std::string_view operation, std::function<void()> work) { after(operation, std::move(work)); }
  std::optional<Clock::TimerId> after(std::string_view operation, std::function<void()> work) {
    auto found = delays.find(operation);
    double delay = 0;
    if (found != delays.end()) {
      if (!found->second) return std::nullopt;
      delay = *found->second;
    }
    return clock.after(delay, std::move(work));
  }

  // Recognizer
  bool isAvailable() override { return recognition; }
  void supportedLocales(std::function<void(LocaleList)> done) override {
    answer("supportedLocales", [this, done] { done(supported); });
  }
  void installedLocales(std::function<void(LocaleList)> done) override {
    answer("installedLocales", [this, done] { done(installed); });
  }
  void supportedLocale(const std::string& requested, std::function<void(std::optional<std::string>)> done) override {
    // Equivalent: the same tag in any letter case, or a tag of the same
    // language when only a language was asked for.
    std::optional<std::string> match;
    for (const auto& locale : supported) {
      if (lower(locale) == lower(requested)) match = locale;
    }
    if (!match && requested.find('-') == std::string::npos) {
      for (const auto& locale : supported) {
        if (lower(locale.substr(0, locale.find('-'))) == lower(requested)) {
          match = locale;
          break;
        }
      }
    }
    answer("supportedLocale", [done, match] { done(match); });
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
    State* state;
    std::string locale;
    void downloadAndInstall(std::function<void(std::optional<PlatformError>)> done) override {
      state->note("downloadAndInstall " + locale);
      State* s = state;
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
    if (std::find(installable.begin(), installable.end(), locale) != installable.end()) {
      auto installation = std::make_shared<Installation>();
      installation->state = this;
      installation->locale = locale;
      request = installation;
    }
    note("assetInstallationRequest " + locale + (request ? "" : " nothing"));
    answer("assetInstallationRequest", [done, request] { done(request); });
  }

  // Audio files
  struct FakeAudioFile : AudioFile {
    double seconds;
    std::int64_t length() const override { return static_cast<std::int64_t>(seconds * 16000); }
    double sampleRate() const override { return 16000; }
  };
  Outcome<FileAttributes> attributes(const std::string& path) override {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return PlatformError{"The file does not exist."};
    return FileAttributes{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
  }
  Outcome<std::shared_ptr<AudioFile>> open(const std::string& path) override {
    auto found = audioFileSeconds.find(path);
    if (found == audioFileSeconds.end()) return PlatformError{"The file is not in a format that can be read."};
    auto file = std::make_shared<FakeAudioFile>();
    file->seconds = found->second;
    return file;
  }

  // Analysis: the scripted results on the virtual clock.
  struct FakeAnalyzer : Analyzer, std::enable_shared_from_this<FakeAnalyzer> {
    State* state;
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
    void analyzeStream(std::shared_ptr<InputStream> stream, std::function<void(std::optional<PlatformError>)> d) override {
      state->note("analyzeStream");
      input = std::move(stream);
      streamDone = std::move(d);
      for (const auto& result : state->micResults) {
        timers.push_back(state->clock.after(result.at, [self = shared_from_this(), result] {
          if (!result.isFinal) self->lastInterim = result.text;
          else self->lastInterim.reset();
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
  void loadModel(std::shared_ptr<Transcriber> transcriber, std::function<void(std::optional<PlatformError>)> done) override {
    note("loadModel " + transcriber->locale());
    std::optional<std::string> error = modelError;
    answer("loadModel", [done, error] {
      if (error) done(PlatformError{*error});
      else done(std::nullopt);
    });
  }
  std::shared_ptr<Analyzer> makeAnalyzer(std::shared_ptr<Transcriber>,
                                         std::function<void(RecognitionResult)> onResult) override {
    auto analyzer = std::make_shared<FakeAnalyzer>();
    analyzer->state = this;
    analyzer->onResult = std::move(onResult);
    return analyzer;
  }

  // Microphone
  MicrophoneStatus authorizationStatus() override { return microphone; }
  void requestAccess(std::function<void()> done) override {
    note("requestAccess");
    clock.after(0, [this, done] {
      microphone = afterRequest;
      done();
    });
  }

  // Capture: one buffer every 2048 frames of virtual time, at the scripted
  // level.
  struct FakeEngine : AudioEngine {
    State* state;
    std::function<void(const float*, int)> tap;
    std::function<void()> lost;
    int frames = 0;
    double started = 0;
    std::optional<Clock::TimerId> timer, lostTimer, answer;
    AudioFormat format() const { return state->microphoneFormat.value_or(AudioFormat{}); }
    void inputFormat(std::function<void(Outcome<AudioFormat>)> done) override {
      state->note("inputFormat");
      std::optional<std::string> error = state->formatError;
      AudioFormat f = format();
      answer = state->after("inputFormat", [this, done, error, f] {
        answer.reset();
        if (error) done(PlatformError{*error});
        else done(f);
      });
    }
    void start(int f, std::function<void(const float*, int)> t, std::function<void()> l,
               std::function<void(std::optional<PlatformError>)> done) override {
      answer = state->after("engineStart", [this, f, t = std::move(t), l = std::move(l), done]() mutable {
        answer.reset();
        if (state->engineError) {
          done(PlatformError{*state->engineError});
          return;
        }
        state->note("engine start");
        frames = f;
        tap = std::move(t);
        lost = std::move(l);
        started = state->clock.now();
        schedule();
        if (state->captureLostAfter) {
          lostTimer = state->clock.after(*state->captureLostAfter, [this] {
            lostTimer.reset();
            state->note("capture lost");
            auto l = std::move(lost);
            halt();
            if (l) l();
          });
        }
        done(std::nullopt);
      });
    }
    void schedule() {
      timer = state->clock.after(frames / format().sampleRate, [this] {
        double at = state->clock.now() - started;
        float level = 0;
        for (const auto& sound : state->sounds) {
          if (at >= sound.from && at < sound.to) level = sound.level;
        }
        std::vector<float> buffer(static_cast<std::size_t>(frames * format().channels), level);
        tap(buffer.data(), frames);
        schedule();
      });
    }
    void halt() {
      for (auto* t : {&timer, &lostTimer}) {
        if (*t) state->clock.cancel(**t);
        t->reset();
      }
      if (tap) state->note("engine stop");
      tap = nullptr;
      lost = nullptr;
    }
    void stop() override {
      if (answer) state->clock.cancel(*answer);
      answer.reset();
      halt();
    }
    ~FakeEngine() override { stop(); }
  };
  std::unique_ptr<AudioEngine> makeEngine() override {
    auto engine = std::make_unique<FakeEngine>();
    engine->state = this;
    return engine;
  }

  // Synthesizer
  void setDelegate(std::function<void(const UtteranceEnded&)> d) override { delegate = std::move(d); }
  std::optional<Voice> voiceWithLanguage(const std::string& locale) override {
    std::string wanted = lower(locale);
    for (const auto& voice : voices) {
      if (lower(voice) == wanted) return Voice{voice, lower(voice)};
    }
    std::string language = wanted.substr(0, wanted.find('-'));
    for (const auto& voice : voices) {
      if (lower(voice) == language) return Voice{voice, lower(voice)};
    }
    return std::nullopt;
  }
  void scheduleEnd(double seconds) {
    UtteranceId id = speaking->id;
    speaking->endsAt = clock.now() + seconds;
    speaking->timer = clock.after(seconds, [this, id] {
      speaking.reset();
      note("finished " + std::to_string(id));
      if (speechError) {
        if (delegate) delegate(UtteranceEnded{id, UtteranceEnd::Failed, PlatformError{*speechError}});
        return;
      }
      if (delegate) delegate(UtteranceEnded{id, UtteranceEnd::Finished, std::nullopt});
    });
  }
  UtteranceId speak(const std::string& text, const Voice& voice) override {
    if (speaking) stop();
    UtteranceId id = ++nextUtterance;
    note("speak " + std::to_string(id) + " voice=" + voice.name + " text=" + quoted(text));
    speaking = Speaking{.id = id};
    if (speechSeconds) scheduleEnd(*speechSeconds);
    return id;
  }
  bool pause() override {
    note("pause");
    if (refusePause || !speaking || speaking->paused) return false;
    speaking->paused = true;
    if (speaking->timer) {
      clock.cancel(*speaking->timer);
      speaking->timer.reset();
      speaking->remaining = speaking->endsAt - clock.now();
    }
    return true;
  }
  bool resume() override {
    note("resume");
    if (refuseResume || !speaking || !speaking->paused) return false;
    speaking->paused = false;
    if (speechSeconds) scheduleEnd(speaking->remaining);
    return true;
  }
  void stop() override {
    if (!speaking) return;
    UtteranceId id = speaking->id;
    if (speaking->timer) clock.cancel(*speaking->timer);
    speaking.reset();
    note("stop " + std::to_string(id));
    clock.after(0, [this, id] {
      if (delegate) delegate(UtteranceEnded{id, UtteranceEnd::Cancelled, std::nullopt});
    });
  }
};

FakePlatform::FakePlatform(std::string_view scriptJson, std::function<void(std::string_view)> log)
    : state_(std::make_unique<State>(clock_, std::move(log))) {
  std::optional<json::Object> parsed = json::parseObject(scriptJson);
  if (!parsed) throw FakeScriptError{"the script is not a JSON object"};
  const json::Object& script = *parsed;
  using R = ScriptReader;
  const std::string top = "script";
  R::allow(script, top, {"recognition", "supportedLocales", "installedLocales", "installable", "installError",
                         "microphone", "voices", "speechSeconds", "speechError", "refusePause", "refuseResume",
                         "audioFiles", "fileResults", "analysisSeconds", "microphoneAfterRequest",
                         "microphoneFormat", "analyzerFormat", "formatError", "converter", "engineError",
                         "captureLostAfter", "sounds", "micResults", "analyzerStalls", "modelError", "delays"});
  State& s = *state_;
  s.recognition = R::flag(script, "recognition", top, true);
  s.supported = R::strings(script, "supportedLocales", top);
  s.installed = R::strings(script, "installedLocales", top);
  s.installable = R::strings(script, "installable", top);
  s.voices = R::strings(script, "voices", top);
  s.refusePause = R::flag(script, "refusePause", top, false);
  s.refuseResume = R::flag(script, "refuseResume", top, false);
  s.installError = R::string(script, "installError", top);
  s.speechSeconds = R::number(script, "speechSeconds", top);
  s.speechError = R::string(script, "speechError", top);
  s.microphone = R::status(script, "microphone", top, MicrophoneStatus::NotDetermined);
  s.afterRequest = R::status(script, "microphoneAfterRequest", top, MicrophoneStatus::Authorized);
  if (const json::Value* v = script.if_contains("audioFiles")) {
    for (const auto& [path, seconds] : R::object(*v, "script: \"audioFiles\"")) {
      s.audioFileSeconds[std::string(path)] = R::number(seconds, "audio file \"" + std::string(path) + "\"");
    }
  }
  auto results = [&](std::string_view key, std::vector<State::ScriptedResult>& out) {
    for (const json::Value& item : R::array(script, key, top)) {
      std::string where = std::string(key) + " entry";
      const json::Object& result = R::object(item, where);
      R::allow(result, where, {"text", "final", "at"});
      std::optional<std::string> text = R::string(result, "text", where);
      if (!text) throw FakeScriptError{where + ": \"text\" is missing"};
      out.push_back(State::ScriptedResult{*text, R::flag(result, "final", where, false),
                                          R::number(result, "at", where).value_or(0)});
    }
  };
  results("fileResults", s.fileResults);
  results("micResults", s.micResults);
  auto format = [&](std::string_view key, std::optional<AudioFormat>& out) {
    const json::Value* v = script.if_contains(key);
    if (!v) return;
    if (v->is_null()) {
      out.reset();
      return;
    }
    std::string where(key);
    const json::Object& o = R::object(*v, where);
    R::allow(o, where, {"sampleRate", "channels"});
    out = AudioFormat{R::requiredNumber(o, "sampleRate", where),
                      static_cast<int>(R::requiredNumber(o, "channels", where))};
  };
  format("microphoneFormat", s.microphoneFormat);
  format("analyzerFormat", s.analyzerFormat);
  s.formatError = R::string(script, "formatError", top);
  s.converterExists = R::flag(script, "converter", top, true);
  s.analyzerStalls = R::flag(script, "analyzerStalls", top, false);
  s.engineError = R::string(script, "engineError", top);
  s.captureLostAfter = R::number(script, "captureLostAfter", top);
  s.modelError = R::string(script, "modelError", top);
  for (const json::Value& item : R::array(script, "sounds", top)) {
    const json::Object& o = R::object(item, "sound");
    R::allow(o, "sound", {"from", "to", "level"});
    s.sounds.push_back(State::Sound{R::requiredNumber(o, "from", "sound"), R::requiredNumber(o, "to", "sound"),
                                    static_cast<float>(R::requiredNumber(o, "level", "sound"))});
  }
  s.analysisSeconds = R::number(script, "analysisSeconds", top);
  if (const json::Value* v = script.if_contains("delays")) {
    static constexpr std::string_view operations[] = {"supportedLocales", "installedLocales", "supportedLocale",
                                                      "assetInstallationRequest", "downloadAndInstall", "finalize",
                                                      "loadModel", "inputFormat", "engineStart"};
    for (const auto& [key, delay] : R::object(*v, "script: \"delays\"")) {
      if (std::find(std::begin(operations), std::end(operations), key) == std::end(operations)) {
        throw FakeScriptError{"delays: unknown key \"" + std::string(key) + "\""};
      }
      s.delays[std::string(key)] =
          delay.is_null() ? std::nullopt : std::optional(R::number(delay, "delays: \"" + std::string(key) + "\""));
    }
  }
}

FakePlatform::~FakePlatform() = default;

bool FakePlatform::recognitionSupported() { return state_->recognition; }
Recognizer& FakePlatform::recognizer() { return *state_; }
Microphone& FakePlatform::microphone() { return *state_; }
Synthesizer& FakePlatform::synthesizer() { return *state_; }
AudioFiles& FakePlatform::audioFiles() { return *state_; }

}  // namespace norvale::audio
