// The speech helper's host: one AudioState, one operation at a time, every
// input line its own task on the main-thread loop.
#include "audio/helper.h"

#include "audio/input_pump.h"
#include "audio/protocol.h"
#include "audio/text_keys.h"
#include "shared/standard_error.h"
#include "shared/uuid.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <semaphore>
#include <thread>
#include <unistd.h>

namespace norvale::audio {

namespace asio = boost::asio;
template <typename T = void>
using Task = asio::awaitable<T>;

// ---------------------------------------------------------------------------
// The loop

namespace {

class SteadyClock : public Clock {
 public:
  explicit SteadyClock(asio::io_context& context) : context_(context) {}

  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  TimerId after(double seconds, std::function<void()> work) override {
    TimerId id = ++next_;
    auto timer = std::make_shared<asio::steady_timer>(context_);
    timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, seconds))));
    timers_[id] = timer;
    timer->async_wait([this, id, timer, work = std::move(work)](const boost::system::error_code& error) {
      timers_.erase(id);
      if (!error) work();
    });
    return id;
  }

  void cancel(TimerId id) override {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    found->second->cancel();
    timers_.erase(found);
  }

 private:
  asio::io_context& context_;
  TimerId next_ = 0;
  std::map<TimerId, std::shared_ptr<asio::steady_timer>> timers_;
};

}  // namespace

struct HelperLoop::Impl {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
  std::function<bool()> idleHook;
  SteadyClock clock{context};
  bool finished = false;
};

HelperLoop::HelperLoop() : impl_(std::make_unique<Impl>()) {}

void HelperLoop::post(std::function<void()> work) {
  // Work that arrives after the session ended (a platform callback racing
  // the shutdown) is dropped: what it would touch may be gone.
  Impl* impl = impl_.get();
  asio::post(impl->context, [impl, work = std::move(work)] {
    if (!impl->finished) work();
  });
}
void HelperLoop::setIdleHook(std::function<bool()> hook) { impl_->idleHook = std::move(hook); }
Clock& HelperLoop::steadyClock() { return impl_->clock; }
void HelperLoop::finish() { impl_->finished = true; }

HelperLoop::~HelperLoop() {
  // Tasks still waiting are destroyed through the loop; let those
  // destructions run before the loop itself goes. Posted work is dropped
  // by then (see post).
  impl_->context.restart();
  while (impl_->context.poll() > 0) {
  }
}

void HelperLoop::runUntilIdle() {
  for (;;) {
    if (impl_->context.poll() > 0) continue;
    if (impl_->idleHook && impl_->idleHook()) continue;
    return;
  }
}

void HelperLoop::run() {
  while (!impl_->finished) {
    if (impl_->context.poll() > 0) continue;
    if (impl_->finished) break;
    if (impl_->idleHook && impl_->idleHook()) continue;
    impl_->context.run_one();
  }
}

// ---------------------------------------------------------------------------
// Reading lines

void LineSplitter::feed(std::string_view bytes, const std::function<void(InputLine)>& deliver) {
  while (!bytes.empty()) {
    std::size_t feedAt = bytes.find('\n');
    std::string_view part = bytes.substr(0, feedAt);
    if (!overlong_) {
      if (current_.size() + part.size() > kMaxLineBytes) {
        overlong_ = true;
        current_.clear();
        current_.shrink_to_fit();
      } else {
        current_.append(part);
      }
    }
    if (feedAt == std::string_view::npos) return;
    deliver(InputLine{std::move(current_), overlong_});
    current_.clear();
    overlong_ = false;
    bytes.remove_prefix(feedAt + 1);
  }
}

void LineSplitter::end(const std::function<void(InputLine)>& deliver) {
  if (!current_.empty() || overlong_) deliver(InputLine{std::move(current_), overlong_});
  current_.clear();
  overlong_ = false;
}

// ---------------------------------------------------------------------------
// The host

namespace {

// Thrown when an operation finds itself superseded.
struct Cancelled {};
inline constexpr std::string_view kCancelledDescription = "The operation was cancelled.";

// A Failure travelling up to the failure path.
struct FailureError {
  Failure failure;
};

Failure failureFor(std::string_view code, TextKey key) { return Failure{std::string(code), helperText(key)}; }

std::string permissionName(MicrophoneStatus status) {
  switch (status) {
    case MicrophoneStatus::NotDetermined: return "notDetermined";
    case MicrophoneStatus::Authorized: return "authorized";
    case MicrophoneStatus::Denied: return "denied";
    case MicrophoneStatus::Restricted: return "restricted";
  }
  return "restricted";
}

// Awaits one platform completion: `start` gets the callback that resumes the
// awaiting task with the result.
template <typename T, typename Start>
Task<T> completion(Start start) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [start = std::move(start)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        // Resuming is always posted, never nested inside whoever completes:
        // the awaiting task may not run inside another task's step.
        start([shared](T value) {
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared, value = std::move(value)]() mutable { std::move(*shared)(std::move(value)); });
        });
      },
      asio::use_awaitable);
}


// A running capability refresh and whoever waits for it to end.
struct Refresh {
  bool cancelled = false;
  bool done = false;
  std::vector<std::function<void(bool)>> waiters;
};

// Marks a task as cancelled: it throws Cancelled at its next check.
struct TaskFlag {
  bool cancelled = false;
};

// One running recognition: a transcriber fed with audio and the text it
// produced so far.
struct Recognition {
  std::string token;
  std::string source;  // "microphone" or "file"
  std::shared_ptr<Transcriber> transcriber;
  std::shared_ptr<Analyzer> analyzer;
  RecognitionTranscript transcript;
  double lastSound = 0;
  double lastText = 0;
  bool finishing = false;
  bool collecting = true;  // false once cancelled: later results are dropped
  std::unique_ptr<AudioEngine> engine;
  std::shared_ptr<InputPump> pump;
  std::shared_ptr<TaskFlag> silenceTask;
  std::shared_ptr<TaskFlag> analysisTask;
  // Set when the analysis of the stream has ended (its results are all in),
  // and who waits for that.
  bool analysisEnded = false;
  std::vector<std::function<void(bool)>> analysisWaiters;
};

inline constexpr double kSilencePoll = 0.3;
inline constexpr double kConversationSilence = 1.7;
inline constexpr double kMaxListeningSeconds = 300;

inline constexpr std::size_t kMaxPathBytes = 32'767;
inline constexpr std::uint64_t kMaxAudioFileBytes = 536'870'912;
inline constexpr double kMaxAudioSeconds = 7200;

enum class Method { status, prepare, startListening, finishListening, transcribeFile, speak, pauseSpeaking,
                    resumeSpeaking, stop };

std::optional<Method> methodNamed(std::string_view name) {
  static const std::pair<std::string_view, Method> table[] = {
      {"status", Method::status},
      {"prepare", Method::prepare},
      {"startListening", Method::startListening},
      {"finishListening", Method::finishListening},
      {"transcribeFile", Method::transcribeFile},
      {"speak", Method::speak},
      {"pauseSpeaking", Method::pauseSpeaking},
      {"resumeSpeaking", Method::resumeSpeaking},
      {"stop", Method::stop},
  };
  for (const auto& [n, m] : table) {
    if (n == name) return m;
  }
  return std::nullopt;
}

}  // namespace

struct AudioSession::Host {
  HelperLoop& loop;
  SpeechPlatform& platform;
  std::function<void(std::string_view)> writeLine;

  AudioState state;
  std::optional<UtteranceId> spokenUtterance;
  std::string token = newUuid();
  std::shared_ptr<TaskFlag> work;
  std::optional<std::string> pendingRequest;
  std::shared_ptr<Refresh> capabilityWork;
  std::string capabilityRevision;
  std::shared_ptr<Recognition> recognitionObject;

  Host(HelperLoop& l, SpeechPlatform& p, std::function<void(std::string_view)> w)
      : loop(l), platform(p), writeLine(std::move(w)) {
    platform.synthesizer().setDelegate(
        [this](UtteranceId utterance, UtteranceEnd) { utteranceEnded(utterance); });
  }

  asio::io_context& context() { return loop.impl().context; }

  void spawn(Task<void> task) { asio::co_spawn(context(), std::move(task), asio::detached); }

  // ---- output

  void emit(const Reply& reply) {
    std::optional<std::string> encoded = encodeReply(reply);
    if (!encoded) return;
    writeLine(*encoded);
  }

  void emitEvent(std::string type) {
    emit(Reply{.event = AudioEvent{.type = std::move(type), .state = state}});
  }

  // Applies the stage rule and writes a "state" event.
  void emitState() {
    if (state.phase != "preparing") state.preparationStage.reset();
    emitEvent("state");
  }

  void replyState(const std::string& id) { emit(Reply{.id = id, .state = state}); }

  // ---- checks and the failure path

  void check(const std::string& operation, const std::shared_ptr<TaskFlag>& flag) const {
    if (token != operation || (flag && flag->cancelled)) throw Cancelled{};
  }

  void preparation(std::optional<std::string> stage, const std::string& operation,
                   const std::shared_ptr<TaskFlag>& flag) {
    check(operation, flag);
    state.phase = "preparing";
    state.preparationStage = std::move(stage);
    emitState();
  }

  static Failure nativeFailure(std::string_view detail) {
    return Failure{std::string(code::nativeAudio),
                   helperText(TextKey::nativeFailure, {{"detail", detail}})};
  }

  // The Failure for whatever exception is in flight.
  static Failure currentFailure(std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const FailureError& e) {
      return e.failure;
    } catch (const PlatformError& e) {
      return nativeFailure(e.description);
    } catch (const Cancelled&) {
      return nativeFailure(kCancelledDescription);
    } catch (const std::exception& e) {
      return nativeFailure(e.what());
    } catch (...) {
      return nativeFailure("unknown error");
    }
  }

  void fail(const Failure& failure, const std::optional<std::string>& request,
            const std::optional<std::string>& operation) {
    if (operation && *operation != token) return;
    state.phase = "error";
    state.error = failure.message;
    emitState();
    if (request) emit(Reply{.id = *request, .error = failure});
  }

  // ---- superseding

  Task<std::string> invalidate(std::optional<std::string> request) {
    token = request ? *request : newUuid();
    std::string newToken = token;
    if (work) {
      work->cancelled = true;
      work.reset();
    }
    if (pendingRequest) {
      std::string pending = std::move(*pendingRequest);
      pendingRequest.reset();
      emit(Reply{.id = pending, .error = failureFor(code::cancelled, TextKey::cancelled)});
    }
    spokenUtterance.reset();
    platform.synthesizer().stop();
    state.phase = "idle";
    state.preparationStage.reset();
    state.error.reset();
    state.utteranceId.reset();
    state.transcript.clear();
    if (platform.recognitionSupported() && recognitionObject) {
      std::shared_ptr<Recognition> recognition = std::move(recognitionObject);
      recognitionObject.reset();
      cancel(*recognition);
    }
    co_return newToken;
  }

  // ---- capabilities

  std::shared_ptr<Refresh> requestCapabilityRefresh(bool force) {
    if (capabilityWork) {
      if (!force) return capabilityWork;
      capabilityWork->cancelled = true;
    }
    capabilityRevision = newUuid();
    auto refresh = std::make_shared<Refresh>();
    capabilityWork = refresh;
    spawn(runRefresh(refresh, capabilityRevision));
    return refresh;
  }

  Task<void> runRefresh(std::shared_ptr<Refresh> refresh, std::string revision) {
    co_await refreshCapabilities(revision, refresh);
    if (capabilityRevision == revision) capabilityWork.reset();
    refresh->done = true;
    auto waiters = std::move(refresh->waiters);
    for (auto& waiter : waiters) waiter(true);
  }

  Task<void> refreshCapabilities(std::string revision, std::shared_ptr<Refresh> refresh) {
    Recognizer& recognizer = platform.recognizer();
    if (platform.recognitionSupported() && recognizer.isAvailable()) {
      LocaleList supported = co_await completion<LocaleList>(
          [&recognizer](auto done) { recognizer.supportedLocales(std::move(done)); });
      std::sort(supported.begin(), supported.end());
      LocaleList installed = co_await completion<LocaleList>(
          [&recognizer](auto done) { recognizer.installedLocales(std::move(done)); });
      std::sort(installed.begin(), installed.end());
      if (capabilityRevision != revision || refresh->cancelled) co_return;
      state.supported = true;
      state.availableLocales = std::move(supported);
      state.installedLocales = std::move(installed);
    } else {
      if (capabilityRevision != revision || refresh->cancelled) co_return;
      state.supported = false;
      state.availableLocales.clear();
      state.installedLocales.clear();
    }
    state.microphonePermission = permissionName(platform.microphone().authorizationStatus());
    state.capabilitiesReady = true;
    emitEvent("capabilities");
  }

  // ---- preparation of a recogniser

  Task<LocaleList> installedLocales() {
    Recognizer& recognizer = platform.recognizer();
    co_return co_await completion<LocaleList>(
        [&recognizer](auto done) { recognizer.installedLocales(std::move(done)); });
  }

  Task<std::shared_ptr<Transcriber>> makeTranscriber(std::string locale, bool install, std::string operation,
                                                     std::shared_ptr<TaskFlag> flag) {
    Recognizer& recognizer = platform.recognizer();
    preparation("checking-locale", operation, flag);
    std::optional<std::string> supported = co_await completion<std::optional<std::string>>(
        [&](auto done) { recognizer.supportedLocale(locale, std::move(done)); });
    if (!supported) throw FailureError{failureFor(code::localeUnsupported, TextKey::localeUnsupported)};
    check(operation, flag);
    std::shared_ptr<Transcriber> transcriber = recognizer.makeTranscriber(*supported);
    preparation("checking-assets", operation, flag);
    LocaleList installed = co_await installedLocales();
    check(operation, flag);
    auto has = [&](const LocaleList& list) { return std::find(list.begin(), list.end(), *supported) != list.end(); };
    if (has(installed)) {
      preparation(std::nullopt, operation, flag);
      co_return transcriber;
    }
    if (!install) throw FailureError{failureFor(code::assetsRequired, TextKey::assetsRequired)};
    using Request = Outcome<std::shared_ptr<AssetInstallation>>;
    Request request = co_await completion<Request>(
        [&](auto done) { recognizer.assetInstallationRequest(transcriber, std::move(done)); });
    if (auto* error = std::get_if<PlatformError>(&request)) throw *error;
    if (auto installation = std::get<std::shared_ptr<AssetInstallation>>(request)) {
      check(operation, flag);
      std::optional<PlatformError> error = co_await completion<std::optional<PlatformError>>(
          [&](auto done) { installation->downloadAndInstall(std::move(done)); });
      if (error) throw *error;
      check(operation, flag);
    } else {
      check(operation, flag);
    }
    if (has(co_await installedLocales())) {
      preparation(std::nullopt, operation, flag);
      co_return transcriber;
    }
    throw FailureError{failureFor(code::assetsRequired, TextKey::assetsFailed)};
  }

  // ---- input lines

  Task<void> receive(InputLine line) {
    std::optional<Command> command;
    if (!line.overlong) command = decodeCommand(line.text);
    if (!command) {
      emit(Reply{.error = failureFor(code::invalidCommand, TextKey::invalidCommand)});
      co_return;
    }
    std::optional<Method> method = methodNamed(command->method);
    if (!method) {
      fail(failureFor(code::unknownMethod, TextKey::unknownMethod), command->id, std::nullopt);
      co_return;
    }
    switch (*method) {
      case Method::status:
        requestCapabilityRefresh(false);
        replyState(command->id);
        co_return;
      case Method::stop:
        co_await invalidate(std::nullopt);
        emitState();
        replyState(command->id);
        co_return;
      case Method::speak:
        co_await speak(std::move(*command));
        co_return;
      case Method::pauseSpeaking:
        if (state.phase == "speaking" && platform.synthesizer().pause()) {
          state.phase = "paused";
          emitState();
        }
        replyState(command->id);
        co_return;
      case Method::resumeSpeaking:
        if (state.phase == "paused" && platform.synthesizer().resume()) {
          state.phase = "speaking";
          emitState();
        }
        replyState(command->id);
        co_return;
      case Method::finishListening:
        co_await finishListening(command->id);
        co_return;
      case Method::prepare:
      case Method::startListening:
      case Method::transcribeFile:
        co_await startRecognitionMethod(*method, std::move(*command));
        co_return;
    }
  }

  // Checks the locale; on failure answers through the failure path.
  std::optional<std::string> checkedLocale(const Command& command) {
    if (!command.locale || !isValidLocale(*command.locale)) {
      fail(failureFor(code::invalidLocale, TextKey::invalidLocale), command.id, std::nullopt);
      return std::nullopt;
    }
    return normalizedLocale(*command.locale);
  }

  Task<void> speak(Command command) {
    std::optional<std::string> locale = checkedLocale(command);
    if (!locale) co_return;
    if (!command.text || !isValidSpeechText(*command.text)) {
      fail(failureFor(code::invalidText, TextKey::invalidText), command.id, std::nullopt);
      co_return;
    }
    const std::string& id = command.id;
    co_await invalidate(id);
    if (token != id) {
      fail(nativeFailure(kCancelledDescription), id, std::nullopt);
      co_return;
    }
    Synthesizer& synthesizer = platform.synthesizer();
    std::optional<Voice> voice = synthesizer.voiceWithLanguage(*locale);
    if (!voice) {
      fail(failureFor(code::voiceUnavailable, TextKey::voiceUnavailable), id, std::nullopt);
      co_return;
    }
    state.locale = *locale;
    state.phase = "speaking";
    state.utteranceId = token;
    emitState();
    // The end of an utterance is always posted, so remembering it after the
    // call still catches its callback.
    spokenUtterance = synthesizer.speak(*command.text, *voice);
    replyState(id);
  }

  void utteranceEnded(UtteranceId utterance) {
    if (!spokenUtterance || *spokenUtterance != utterance) return;
    spokenUtterance.reset();
    state.phase = "idle";
    emitState();
  }

  Task<void> finishListening(std::string id) {
    std::shared_ptr<Recognition> recognition = recognitionObject;
    if (!platform.recognitionSupported() || !recognition || recognition->source != "microphone") {
      replyState(id);
      co_return;
    }
    std::exception_ptr error;
    try {
      co_await finish(recognition);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      fail(currentFailure(error), id, std::nullopt);
    } else {
      replyState(id);
    }
  }

  Task<void> startRecognitionMethod(Method method, Command command) {
    std::optional<std::string> locale = checkedLocale(command);
    if (!locale) co_return;
    if (method == Method::startListening) {
      std::string mode = command.mode.value_or("");
      if (mode != "dictation" && mode != "conversation") {
        fail(failureFor(code::invalidMode, TextKey::invalidMode), command.id, std::nullopt);
        co_return;
      }
    }
    const std::string id = command.id;
    co_await invalidate(id);
    if (token != id) {
      fail(nativeFailure(kCancelledDescription), id, std::nullopt);
      co_return;
    }
    if (!platform.recognitionSupported() || !platform.recognizer().isAvailable()) {
      fail(failureFor(code::speechUnavailable, TextKey::speechUnavailable), id, std::nullopt);
      co_return;
    }
    state.locale = *locale;
    state.phase = "preparing";
    state.preparationStage.reset();
    state.transcript.clear();
    state.utteranceId = token;
    state.mode = command.mode.value_or("dictation");
    emitState();
    pendingRequest = id;
    work = std::make_shared<TaskFlag>();
    spawn(workSteps(method, std::move(command), *locale, token, work));
  }

  Task<void> workSteps(Method method, Command command, std::string locale, std::string operation,
                       std::shared_ptr<TaskFlag> flag) {
    std::exception_ptr error;
    try {
      std::shared_ptr<Transcriber> transcriber =
          co_await makeTranscriber(locale, method == Method::prepare, operation, flag);
      check(operation, flag);
      if (method == Method::prepare) {
        preparation("checking-assets", operation, flag);
        // Only plain pointers cross into the awaited lambda: g++ 12 frees a
        // shared_ptr captured there twice.
        std::shared_ptr<Refresh> refresh = requestCapabilityRefresh(true);
        if (!refresh->done) {
          Refresh* running = refresh.get();
          co_await completion<bool>([running](auto done) { running->waiters.push_back(std::move(done)); });
        }
        check(operation, flag);
        state.phase = "idle";
        state.utteranceId.reset();
        emitState();
        pendingRequest.reset();
        replyState(command.id);
        co_return;
      }
      if (method == Method::transcribeFile) {
        Transcript result = co_await transcribeFile(command.path, transcriber, operation, flag);
        check(operation, flag);
        pendingRequest.reset();
        emit(Reply{.id = command.id, .transcript = std::move(result)});
        co_return;
      }
      co_await startMicrophone(transcriber, operation, flag);
      check(operation, flag);
      pendingRequest.reset();
      replyState(command.id);
      co_return;
    } catch (const Cancelled&) {
      co_return;
    } catch (...) {
      error = std::current_exception();
    }
    if (token != operation) co_return;
    pendingRequest.reset();
    co_await cancelRecognition(operation);
    fail(currentFailure(error), command.id, operation);
  }

  // ---- recognitions

  // Stops a recognition for good: no result of it is published afterwards.
  void cancel(Recognition& recognition) {
    stopCapture(recognition);
    recognition.collecting = false;
    if (recognition.analysisTask) recognition.analysisTask->cancelled = true;
    if (recognition.analyzer) recognition.analyzer->cancelAndFinishNow();
  }

  // Stops capture and the silence supervision.
  static void stopCapture(Recognition& recognition) {
    if (recognition.silenceTask) {
      recognition.silenceTask->cancelled = true;
      recognition.silenceTask.reset();
    }
    if (recognition.engine) {
      recognition.engine->stop();
      recognition.engine.reset();
    }
    if (recognition.pump) {
      recognition.pump->stop();
      recognition.pump.reset();
    }
  }

  Task<void> sleep(double seconds) {
    Clock* clock = &platform.clock();
    co_await completion<bool>([clock, seconds](auto done) { clock->after(seconds, [done] { done(true); }); });
  }

  Task<void> startMicrophone(std::shared_ptr<Transcriber> transcriber, std::string operation,
                             std::shared_ptr<TaskFlag> flag) {
    Microphone& microphone = platform.microphone();
    if (microphone.authorizationStatus() == MicrophoneStatus::NotDetermined) {
      preparation("awaiting-permission", operation, flag);
      co_await completion<bool>([&microphone](auto done) { microphone.requestAccess([done] { done(true); }); });
    }
    check(operation, flag);
    MicrophoneStatus status = microphone.authorizationStatus();
    state.microphonePermission = permissionName(status);
    preparation(std::nullopt, operation, flag);
    if (status != MicrophoneStatus::Authorized) {
      throw FailureError{failureFor("MICROPHONE_PERMISSION", TextKey::microphonePermission)};
    }
    preparation("choosing-format", operation, flag);
    auto recognition = std::make_shared<Recognition>();
    recognition->token = operation;
    recognition->source = "microphone";
    recognition->transcriber = transcriber;
    recognition->lastSound = recognition->lastText = platform.clock().now();
    std::weak_ptr<Recognition> weak = recognition;
    recognition->analyzer = platform.recognizer().makeAnalyzer(
        transcriber, [this, weak](RecognitionResult result) { collect(weak, result); });
    recognitionObject = recognition;
    std::unique_ptr<AudioEngine> engine = microphone.makeEngine();
    AudioFormat input = engine->inputFormat();
    if (!(input.sampleRate > 0) || input.channels <= 0) {
      throw FailureError{failureFor("MICROPHONE_UNAVAILABLE", TextKey::microphoneUnavailable)};
    }
    Analyzer* analyzer = recognition->analyzer.get();
    AudioFormat* microphoneFormat = &input;
    std::optional<AudioFormat> format = co_await completion<std::optional<AudioFormat>>(
        [analyzer, microphoneFormat](auto done) { analyzer->bestAvailableAudioFormat(*microphoneFormat, std::move(done)); });
    if (!format) throw FailureError{failureFor("MICROPHONE_UNAVAILABLE", TextKey::microphoneUnavailable)};
    check(operation, flag);
    preparation("preparing-analyzer", operation, flag);
    check(operation, flag);
    preparation("starting-engine", operation, flag);
    auto stream = std::make_shared<InputStream>();
    std::unique_ptr<AudioConverter> converter = analyzer->makeConverter(input, *format);
    if (!converter) throw FailureError{failureFor("AUDIO_FORMAT", TextKey::audioFormat)};
    HelperLoop* loop = &this->loop;
    recognition->pump = std::make_shared<InputPump>(
        std::move(converter), stream, input.channels,
        [this, loop, weak, operation] {
          loop->post([this, weak, operation] {
            auto r = weak.lock();
            if (r && token == operation) r->lastSound = platform.clock().now();
          });
        },
        [this, loop, operation] {
          loop->post([this, operation] {
            if (token == operation) {
              spawn(failRecognition(operation, failureFor("AUDIO_INPUT_LOST", TextKey::inputLost)));
            }
          });
        });
    recognition->analysisTask = std::make_shared<TaskFlag>();
    spawn(analyze(recognition, stream, operation));
    std::shared_ptr<InputPump> pump = recognition->pump;
    std::optional<PlatformError> startError =
        engine->start(kCaptureFrames, [pump](const float* samples, int frames) { pump->accept(samples, frames); });
    recognition->engine = std::move(engine);
    if (startError) throw *startError;
    state.phase = "listening";
    emitState();
    recognition->silenceTask = std::make_shared<TaskFlag>();
    spawn(superviseSilence(weak, operation, recognition->silenceTask));
  }

  // The analysis of a microphone stream; failures end the recognition.
  Task<void> analyze(std::shared_ptr<Recognition> recognition, std::shared_ptr<InputStream> stream,
                     std::string operation) {
    Analyzer* analyzer = recognition->analyzer.get();
    std::shared_ptr<InputStream>* input = &stream;
    std::optional<PlatformError> error = co_await completion<std::optional<PlatformError>>(
        [analyzer, input](auto done) { analyzer->analyzeStream(*input, std::move(done)); });
    recognition->analysisEnded = true;
    auto waiting = std::move(recognition->analysisWaiters);
    for (auto& waiter : waiting) waiter(true);
    if (!error || recognition->analysisTask->cancelled) co_return;
    co_await cancelRecognition(operation);
    fail(currentFailure(std::make_exception_ptr(*error)), std::nullopt, operation);
  }

  Task<void> superviseSilence(std::weak_ptr<Recognition> weak, std::string operation,
                              std::shared_ptr<TaskFlag> flag) {
    const double start = platform.clock().now();
    for (;;) {
      if (flag->cancelled) co_return;
      co_await sleep(kSilencePoll);
      std::shared_ptr<Recognition> recognition = weak.lock();
      if (!recognition || token != operation || state.phase != "listening") co_return;
      double now = platform.clock().now();
      bool due = now - start > kMaxListeningSeconds ||
                 (state.mode == "conversation" && !recognition->transcript.text().empty() &&
                  now - std::max(recognition->lastSound, recognition->lastText) > kConversationSilence);
      if (due) {
        recognition->silenceTask.reset();
        std::exception_ptr error;
        try {
          co_await finish(recognition);
        } catch (const Cancelled&) {
          co_return;
        } catch (...) {
          error = std::current_exception();
        }
        if (error) {
          co_await cancelRecognition(operation);
          fail(currentFailure(error), std::nullopt, operation);
        }
        co_return;
      }
      if (flag->cancelled) co_return;
    }
  }

  // Ends a microphone recognition normally and publishes its final transcript.
  Task<void> finish(std::shared_ptr<Recognition> recognition) {
    if (recognition->token != token || recognition->finishing) co_return;
    recognition->finishing = true;
    stopCapture(*recognition);
    state.phase = "transcribing";
    emitState();
    Analyzer* analyzer = recognition->analyzer.get();
    std::optional<PlatformError> error = co_await completion<std::optional<PlatformError>>(
        [analyzer](auto done) { analyzer->finalizeAndFinishThroughEndOfInput(std::move(done)); });
    if (error) throw *error;
    if (!recognition->analysisEnded) {
      Recognition* waiting = recognition.get();
      co_await completion<bool>([waiting](auto done) { waiting->analysisWaiters.push_back(std::move(done)); });
    }
    if (token != recognition->token) throw Cancelled{};
    if (state.phase != "error") complete(*recognition);
  }

  Task<void> cancelRecognition(std::string recognitionToken) {
    if (recognitionToken != token || !recognitionObject) co_return;
    try {
      preparation("cleaning-up", recognitionToken, nullptr);
    } catch (const Cancelled&) {
      co_return;
    }
    std::shared_ptr<Recognition> recognition = std::move(recognitionObject);
    recognitionObject.reset();
    cancel(*recognition);
    try {
      preparation(std::nullopt, recognitionToken, nullptr);
    } catch (const Cancelled&) {
    }
  }

  // Publishes one result of a running recognition.
  void collect(const std::weak_ptr<Recognition>& weak, const RecognitionResult& result) {
    std::shared_ptr<Recognition> recognition = weak.lock();
    if (!recognition || !recognition->collecting) return;
    if (recognition->token != token) {
      recognition->collecting = false;
      return;
    }
    recognition->transcript.accept(result.text, result.isFinal);
    std::string text = recognition->transcript.text();
    if (text.size() > kMaxTranscriptBytes) {
      recognition->collecting = false;
      spawn(failRecognition(recognition->token, failureFor(code::transcriptLimit, TextKey::transcriptLimit)));
      return;
    }
    if (text != state.transcript) recognition->lastText = platform.clock().now();
    state.transcript = text;
    emit(Reply{.event = AudioEvent{.type = "transcript",
                                   .transcript = Transcript{recognition->token, std::move(text), state.locale,
                                                            recognition->source, false}}});
    emitState();
  }

  Task<void> failRecognition(std::string recognitionToken, Failure failure) {
    co_await cancelRecognition(recognitionToken);
    fail(failure, std::nullopt, recognitionToken);
  }

  // Publishes the final transcript of a recognition and returns it.
  Transcript complete(Recognition& recognition) {
    Transcript transcript{recognition.token, recognition.transcript.text(), state.locale, recognition.source, true};
    if (recognitionObject.get() == &recognition) recognitionObject.reset();
    state.phase = "idle";
    state.transcript = transcript.text;
    emitState();
    emit(Reply{.event = AudioEvent{.type = "transcript", .transcript = transcript}});
    return transcript;
  }

  Task<Transcript> transcribeFile(std::optional<std::string> path, std::shared_ptr<Transcriber> transcriber,
                                  std::string operation, std::shared_ptr<TaskFlag> flag) {
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos ||
        path->size() > kMaxPathBytes) {
      throw FailureError{failureFor(code::invalidAudioFile, TextKey::chooseLocalFile)};
    }
    AudioFiles& files = platform.audioFiles();
    Outcome<FileAttributes> attributes = files.attributes(*path);
    if (auto* error = std::get_if<PlatformError>(&attributes)) throw *error;
    const FileAttributes& item = std::get<FileAttributes>(attributes);
    if (!item.regular || !item.size || *item.size > kMaxAudioFileBytes) {
      throw FailureError{failureFor(code::invalidAudioFile, TextKey::chooseRegularFile)};
    }
    Outcome<std::shared_ptr<AudioFile>> opened = files.open(*path);
    if (auto* error = std::get_if<PlatformError>(&opened)) throw *error;
    std::shared_ptr<AudioFile> file = std::get<std::shared_ptr<AudioFile>>(opened);
    double duration = static_cast<double>(file->length()) / file->sampleRate();
    if (!(duration > 0) || !std::isfinite(duration) || duration > kMaxAudioSeconds) {
      throw FailureError{failureFor(code::audioDuration, TextKey::audioDuration)};
    }
    auto recognition = std::make_shared<Recognition>();
    recognition->token = operation;
    recognition->source = "file";
    recognition->transcriber = transcriber;
    recognition->lastSound = recognition->lastText = platform.clock().now();
    std::weak_ptr<Recognition> weak = recognition;
    recognition->analyzer = platform.recognizer().makeAnalyzer(
        transcriber, [this, weak](RecognitionResult result) { collect(weak, result); });
    recognitionObject = recognition;
    state.phase = "transcribing";
    emitState();
    // Plain pointers into the lambda (see the capability refresh wait).
    Analyzer* analyzer = recognition->analyzer.get();
    std::shared_ptr<AudioFile>* input = &file;
    std::optional<PlatformError> error = co_await completion<std::optional<PlatformError>>(
        [analyzer, input](auto done) { analyzer->analyzeFile(*input, std::move(done)); });
    check(operation, flag);
    // A failure recorded meanwhile (the transcript limit) has cancelled the
    // analysis; it, not the cancellation, is what the request learns.
    if (error && state.phase != "error") throw *error;
    if (state.phase != "error") co_return complete(*recognition);
    throw FailureError{Failure{std::string(code::transcriptionFailed),
                               state.error.value_or(helperText(TextKey::transcriptionFailed))}};
  }

  Task<void> shutdown() {
    capabilityRevision = newUuid();
    if (capabilityWork) {
      capabilityWork->cancelled = true;
      capabilityWork.reset();
    }
    co_await invalidate(std::nullopt);
  }
};

AudioSession::AudioSession(HelperLoop& loop, SpeechPlatform& platform,
                           std::function<void(std::string_view)> writeLine)
    : host_(std::make_unique<Host>(loop, platform, std::move(writeLine))) {
  host_->requestCapabilityRefresh(false);
}

AudioSession::~AudioSession() = default;

void AudioSession::receive(InputLine line) { host_->spawn(host_->receive(std::move(line))); }

void AudioSession::shutdown(std::function<void()> done) {
  Host* host = host_.get();
  host->spawn([](Host* host, std::function<void()> done) -> Task<void> {
    co_await host->shutdown();
    done();
  }(host, std::move(done)));
}

// ---------------------------------------------------------------------------
// The process

namespace {

// How many read lines may wait for the main thread before the reader pauses.
inline constexpr std::ptrdiff_t kQueuedLines = 64;
inline constexpr std::size_t kReadChunk = 65536;

}  // namespace

int runAudioHelper(HelperLoop& loop, SpeechPlatform& platform, int inputFd) {
  AudioSession session(loop, platform, [](std::string_view line) {
    // One write for the JSON, one for the line feed; a parent that stopped
    // reading loses nothing it could still read.
    if (writeAll(1, line)) writeAll(1, "\n");
  });
  auto slots = std::make_shared<std::counting_semaphore<kQueuedLines>>(kQueuedLines);
  std::thread reader([&loop, &session, slots, inputFd] {
    LineSplitter splitter;
    auto deliver = [&](InputLine line) {
      slots->acquire();
      loop.post([&session, slots, line = std::move(line)]() mutable {
        slots->release();
        session.receive(std::move(line));
      });
    };
    std::string chunk(kReadChunk, '\0');
    for (;;) {
      ssize_t n = ::read(inputFd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      splitter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), deliver);
    }
    splitter.end(deliver);
    loop.post([&loop, &session] { session.shutdown([&loop] { loop.finish(); }); });
  });
  loop.run();
  reader.join();
  return 0;
}

}  // namespace norvale::audio
