#include "audio/platform/fake_platform.h"

#include "shared/json.h"

#include <algorithm>
#include <boost/json/object.hpp>
#include <limits>
#include <map>
#include <sys/stat.h>

namespace norvale::audio {

Clock::TimerId VirtualClock::after(double seconds, std::function<void()> work) {
  TimerId id = ++next_;
  timers_.push_back(Timer{now_ + std::max(0.0, seconds), id, std::move(work)});
  return id;
}

void VirtualClock::cancel(TimerId timer) {
  std::erase_if(timers_, [timer](const Timer& t) { return t.id == timer; });
}

void VirtualClock::runFreely() { limit_ = std::numeric_limits<double>::infinity(); }

bool VirtualClock::fireNext() {
  auto earliest = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
    return a.at < b.at || (a.at == b.at && a.id < b.id);
  });
  if (earliest == timers_.end() || earliest->at > limit_) {
    if (limit_ != std::numeric_limits<double>::infinity()) now_ = std::max(now_, limit_);
    return false;
  }
  now_ = std::max(now_, earliest->at);
  std::function<void()> work = std::move(earliest->work);
  timers_.erase(earliest);
  work();
  return true;
}

namespace {

std::vector<std::string> stringList(const json::Object& script, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* value = script.if_contains(key);
  if (!value) return out;
  if (!value->is_array()) throw FakeScriptError{std::string(key) + " is not a list"};
  for (const auto& item : value->as_array()) {
    if (!item.is_string()) throw FakeScriptError{std::string(key) + " holds a non-string"};
    out.emplace_back(item.as_string());
  }
  return out;
}

bool flag(const json::Object& script, std::string_view key, bool fallback) {
  const json::Value* value = script.if_contains(key);
  if (!value) return fallback;
  if (!value->is_bool()) throw FakeScriptError{std::string(key) + " is not a boolean"};
  return value->as_bool();
}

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
  std::function<void(UtteranceId, UtteranceEnd)> delegate;

  State(VirtualClock& c, std::function<void(std::string_view)> l) : clock(c), log(std::move(l)) {}

  void note(const std::string& line) {
    if (log) log(line);
  }

  // Answers after the scripted delay; a null delay never answers.
  void answer(std::string_view operation, std::function<void()> work) {
    auto found = delays.find(operation);
    double delay = 0;
    if (found != delays.end()) {
      if (!found->second) return;
      delay = *found->second;
    }
    clock.after(delay, std::move(work));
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
  struct FakeEngine : AudioEngine, std::enable_shared_from_this<FakeEngine> {
    State* state;
    std::function<void(const float*, int)> tap;
    int frames = 0;
    double started = 0;
    std::optional<Clock::TimerId> timer;
    AudioFormat inputFormat() override { return state->microphoneFormat.value_or(AudioFormat{}); }
    std::optional<PlatformError> start(int f, std::function<void(const float*, int)> t) override {
      if (state->engineError) return PlatformError{*state->engineError};
      state->note("engine start");
      frames = f;
      tap = std::move(t);
      started = state->clock.now();
      schedule();
      return std::nullopt;
    }
    void schedule() {
      AudioFormat format = inputFormat();
      timer = state->clock.after(frames / format.sampleRate, [this] {
        AudioFormat format = inputFormat();
        double at = state->clock.now() - started;
        float level = 0;
        for (const auto& sound : state->sounds) {
          if (at >= sound.from && at < sound.to) level = sound.level;
        }
        std::vector<float> buffer(static_cast<std::size_t>(frames * format.channels), level);
        tap(buffer.data(), frames);
        schedule();
      });
    }
    void stop() override {
      if (timer) state->clock.cancel(*timer);
      timer.reset();
      if (tap) state->note("engine stop");
      tap = nullptr;
    }
    ~FakeEngine() override { stop(); }
  };
  std::unique_ptr<AudioEngine> makeEngine() override {
    auto engine = std::make_unique<FakeEngine>();
    engine->state = this;
    return engine;
  }

  // Synthesizer
  void setDelegate(std::function<void(UtteranceId, UtteranceEnd)> d) override { delegate = std::move(d); }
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
      if (delegate) delegate(id, UtteranceEnd::Finished);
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
      if (delegate) delegate(id, UtteranceEnd::Cancelled);
    });
  }
};

FakePlatform::FakePlatform(std::string_view scriptJson, std::function<void(std::string_view)> log)
    : state_(std::make_unique<State>(clock_, std::move(log))) {
  std::optional<json::Object> script = json::parseObject(scriptJson);
  if (!script) throw FakeScriptError{"the script is not a JSON object"};
  State& s = *state_;
  s.recognition = flag(*script, "recognition", true);
  s.supported = stringList(*script, "supportedLocales");
  s.installed = stringList(*script, "installedLocales");
  s.installable = stringList(*script, "installable");
  s.voices = stringList(*script, "voices");
  s.refusePause = flag(*script, "refusePause", false);
  s.refuseResume = flag(*script, "refuseResume", false);
  if (const json::Value* v = script->if_contains("installError"); v && v->is_string()) {
    s.installError = std::string(v->as_string());
  }
  if (const json::Value* v = script->if_contains("speechSeconds"); v && v->is_number()) {
    s.speechSeconds = v->to_number<double>();
  }
  if (const json::Value* v = script->if_contains("microphone"); v && v->is_string()) {
    static const std::pair<std::string_view, MicrophoneStatus> names[] = {
        {"notDetermined", MicrophoneStatus::NotDetermined},
        {"authorized", MicrophoneStatus::Authorized},
        {"denied", MicrophoneStatus::Denied},
        {"restricted", MicrophoneStatus::Restricted},
    };
    bool known = false;
    for (const auto& [name, status] : names) {
      if (v->as_string() == name) {
        s.microphone = status;
        known = true;
      }
    }
    if (!known) throw FakeScriptError{"unknown microphone status"};
  }
  if (const json::Value* v = script->if_contains("audioFiles"); v && v->is_object()) {
    for (const auto& [path, seconds] : v->as_object()) {
      if (!seconds.is_number()) throw FakeScriptError{"audio file lengths are numbers"};
      s.audioFileSeconds[std::string(path)] = seconds.to_number<double>();
    }
  }
  if (const json::Value* v = script->if_contains("fileResults"); v && v->is_array()) {
    for (const auto& item : v->as_array()) {
      const json::Object* result = item.if_object();
      if (!result || !result->contains("text") || !result->at("text").is_string()) {
        throw FakeScriptError{"a file result needs a text"};
      }
      const json::Value* isFinal = result->if_contains("final");
      const json::Value* at = result->if_contains("at");
      s.fileResults.push_back(State::ScriptedResult{std::string(result->at("text").as_string()),
                                                    isFinal && isFinal->is_bool() && isFinal->as_bool(),
                                                    at && at->is_number() ? at->to_number<double>() : 0});
    }
  }
  if (const json::Value* v = script->if_contains("micResults"); v && v->is_array()) {
    for (const auto& item : v->as_array()) {
      const json::Object* result = item.if_object();
      if (!result || !result->contains("text") || !result->at("text").is_string()) {
        throw FakeScriptError{"a microphone result needs a text"};
      }
      const json::Value* isFinal = result->if_contains("final");
      const json::Value* at = result->if_contains("at");
      s.micResults.push_back(State::ScriptedResult{std::string(result->at("text").as_string()),
                                                   isFinal && isFinal->is_bool() && isFinal->as_bool(),
                                                   at && at->is_number() ? at->to_number<double>() : 0});
    }
  }
  auto format = [&](std::string_view key, std::optional<AudioFormat>& out) {
    const json::Value* v = script->if_contains(key);
    if (!v) return;
    if (v->is_null()) {
      out.reset();
      return;
    }
    const json::Object* o = v->if_object();
    if (!o || !o->contains("sampleRate") || !o->contains("channels")) throw FakeScriptError{"a format needs both"};
    out = AudioFormat{o->at("sampleRate").to_number<double>(), static_cast<int>(o->at("channels").to_number<double>())};
  };
  format("microphoneFormat", s.microphoneFormat);
  format("analyzerFormat", s.analyzerFormat);
  s.converterExists = flag(*script, "converter", true);
  s.analyzerStalls = flag(*script, "analyzerStalls", false);
  if (const json::Value* v = script->if_contains("engineError"); v && v->is_string()) {
    s.engineError = std::string(v->as_string());
  }
  if (const json::Value* v = script->if_contains("sounds"); v && v->is_array()) {
    for (const auto& item : v->as_array()) {
      const json::Object* o = item.if_object();
      if (!o || !o->contains("from") || !o->contains("to") || !o->contains("level")) {
        throw FakeScriptError{"a sound needs from, to and level"};
      }
      s.sounds.push_back(State::Sound{o->at("from").to_number<double>(), o->at("to").to_number<double>(),
                                      static_cast<float>(o->at("level").to_number<double>())});
    }
  }
  if (const json::Value* v = script->if_contains("microphoneAfterRequest"); v && v->is_string()) {
    std::string_view status = v->as_string();
    s.afterRequest = status == "authorized" ? MicrophoneStatus::Authorized
                     : status == "denied"   ? MicrophoneStatus::Denied
                                            : MicrophoneStatus::Restricted;
  }
  if (const json::Value* v = script->if_contains("analysisSeconds"); v && v->is_number()) {
    s.analysisSeconds = v->to_number<double>();
  }
  if (const json::Value* v = script->if_contains("delays")) {
    if (!v->is_object()) throw FakeScriptError{"delays is not an object"};
    for (const auto& [key, delay] : v->as_object()) {
      if (delay.is_null()) {
        s.delays[std::string(key)] = std::nullopt;
      } else if (delay.is_number()) {
        s.delays[std::string(key)] = delay.to_number<double>();
      } else {
        throw FakeScriptError{"a delay is not a number or null"};
      }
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
