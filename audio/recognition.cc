// The recognition methods: preparing a transcriber, dictation from the
// microphone, file transcription, and how a recognition finishes or is
// cancelled.
#include "audio/host.h"

#include <algorithm>
#include <cmath>

namespace norvale::audio {

namespace {

inline constexpr double kSilencePoll = 0.3;
inline constexpr double kConversationSilence = 1.7;
inline constexpr double kMaxListeningSeconds = 300;

inline constexpr std::size_t kMaxPathBytes = 32'767;
inline constexpr std::uint64_t kMaxAudioFileBytes = 536'870'912;
inline constexpr double kMaxAudioSeconds = 7200;

using Done = std::optional<PlatformError>;

}  // namespace

// ---- the work of "prepare", "startListening" and "transcribeFile"

Task<void> AudioSession::Host::startRecognitionMethod(Method method, Command command) {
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
  state.phase = Phase::preparing;
  state.preparationStage.reset();
  state.transcript.clear();
  state.utteranceId = token;
  state.mode = command.mode.value_or("dictation");
  emitState();
  pendingRequest = id;
  work = std::make_shared<TaskFlag>();
  spawn(workSteps(method, std::move(command), *locale, token, work));
}

Task<void> AudioSession::Host::workSteps(Method method, Command command, std::string locale, std::string operation,
                                         std::shared_ptr<TaskFlag> flag) {
  std::exception_ptr error;
  try {
    std::shared_ptr<Transcriber> transcriber =
        co_await makeTranscriber(locale, method == Method::prepare, operation, flag);
    check(operation, flag);
    if (method == Method::prepare) {
      preparation(PreparationStage::checkingAssets, operation, flag);
      // The model is loaded now, so the first recognition does not wait for
      // it. Only plain pointers cross into the awaited lambdas: g++ 12 frees
      // a shared_ptr captured there twice.
      Recognizer* recognizer = &platform.recognizer();
      std::shared_ptr<Transcriber>* loading = &transcriber;
      Done loaded = co_await background<Done>(
          [recognizer, loading](auto done) { recognizer->loadModel(*loading, std::move(done)); });
      check(operation, flag);
      if (loaded) throw *loaded;
      std::shared_ptr<Refresh> refresh = requestCapabilityRefresh(true);
      if (!refresh->done) {
        Refresh* running = refresh.get();
        co_await completion<bool>([running](auto done) { running->waiters.push_back(std::move(done)); });
      }
      check(operation, flag);
      state.phase = Phase::idle;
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

// ---- preparation of a recogniser

Task<LocaleList> AudioSession::Host::installedLocales() {
  Recognizer& recognizer = platform.recognizer();
  co_return co_await completion<LocaleList>([&recognizer](auto done) { recognizer.installedLocales(std::move(done)); });
}

Task<std::shared_ptr<Transcriber>> AudioSession::Host::makeTranscriber(std::string locale, bool install,
                                                                       std::string operation,
                                                                       std::shared_ptr<TaskFlag> flag) {
  Recognizer& recognizer = platform.recognizer();
  preparation(PreparationStage::checkingLocale, operation, flag);
  std::optional<std::string> supported = co_await completion<std::optional<std::string>>(
      [&](auto done) { recognizer.supportedLocale(locale, std::move(done)); });
  if (!supported) throw FailureError{failureFor(code::localeUnsupported, TextKey::localeUnsupported)};
  check(operation, flag);
  std::shared_ptr<Transcriber> transcriber = recognizer.makeTranscriber(*supported);
  preparation(PreparationStage::checkingAssets, operation, flag);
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
    Done error = co_await completion<Done>([&](auto done) { installation->downloadAndInstall(std::move(done)); });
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

// ---- recognitions

std::shared_ptr<Recognition> AudioSession::Host::makeRecognition(const std::string& operation, Source source,
                                                                 std::shared_ptr<Transcriber> transcriber) {
  auto recognition = std::make_shared<Recognition>();
  recognition->token = operation;
  recognition->source = source;
  recognition->transcriber = transcriber;
  recognition->lastSound = recognition->lastText = platform.clock().now();
  std::weak_ptr<Recognition> weak = recognition;
  recognition->analyzer = platform.recognizer().makeAnalyzer(
      std::move(transcriber), [this, weak](RecognitionResult result) { collect(weak, result); });
  recognitionObject = recognition;
  return recognition;
}

void AudioSession::Host::cancel(Recognition& recognition) {
  stopCapture(recognition);
  recognition.collecting = false;
  if (recognition.analysisTask) recognition.analysisTask->cancelled = true;
  if (recognition.analyzer) recognition.analyzer->cancelAndFinishNow();
}

void AudioSession::Host::stopCapture(Recognition& recognition) {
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

Task<void> AudioSession::Host::sleep(double seconds) {
  Clock* clock = &platform.clock();
  co_await completion<bool>([clock, seconds](auto done) { clock->after(seconds, [done] { done(true); }); });
}

Task<void> AudioSession::Host::startMicrophone(std::shared_ptr<Transcriber> transcriber, std::string operation,
                                               std::shared_ptr<TaskFlag> flag) {
  Microphone& microphone = platform.microphone();
  if (microphone.authorizationStatus() == MicrophoneStatus::NotDetermined) {
    preparation(PreparationStage::awaitingPermission, operation, flag);
    co_await completion<bool>([&microphone](auto done) { microphone.requestAccess([done] { done(true); }); });
  }
  check(operation, flag);
  MicrophoneStatus status = microphone.authorizationStatus();
  state.microphonePermission = permissionName(status);
  preparation(std::nullopt, operation, flag);
  if (status != MicrophoneStatus::Authorized) {
    throw FailureError{failureFor(code::microphonePermission, TextKey::microphonePermission)};
  }
  preparation(PreparationStage::choosingFormat, operation, flag);
  std::shared_ptr<Recognition> recognition = makeRecognition(operation, Source::microphone, transcriber);
  std::weak_ptr<Recognition> weak = recognition;
  // The engine belongs to the recognition from the start, so cancelling it
  // stops whatever the engine is still asking the sound service.
  recognition->engine = microphone.makeEngine();
  AudioEngine* engine = recognition->engine.get();
  Outcome<AudioFormat> read =
      co_await completion<Outcome<AudioFormat>>([engine](auto done) { engine->inputFormat(std::move(done)); });
  check(operation, flag);
  if (auto* error = std::get_if<PlatformError>(&read)) throw *error;
  AudioFormat input = std::get<AudioFormat>(read);
  if (!(input.sampleRate > 0) || input.channels <= 0) {
    throw FailureError{failureFor(code::microphoneUnavailable, TextKey::microphoneUnavailable)};
  }
  Analyzer* analyzer = recognition->analyzer.get();
  AudioFormat* microphoneFormat = &input;
  std::optional<AudioFormat> format =
      co_await completion<std::optional<AudioFormat>>([analyzer, microphoneFormat](auto done) {
        analyzer->bestAvailableAudioFormat(*microphoneFormat, std::move(done));
      });
  if (!format) throw FailureError{failureFor(code::microphoneUnavailable, TextKey::microphoneUnavailable)};
  check(operation, flag);
  preparation(PreparationStage::preparingAnalyzer, operation, flag);
  check(operation, flag);
  preparation(PreparationStage::startingEngine, operation, flag);
  auto stream = std::make_shared<InputStream>();
  std::unique_ptr<AudioConverter> converter = analyzer->makeConverter(input, *format);
  if (!converter) throw FailureError{failureFor(code::audioFormat, TextKey::audioFormat)};
  HelperLoop* loop = &this->loop;
  // Lost input, from the pump or from the engine, ends the recognition.
  auto lost = [this, loop, operation] {
    loop->post([this, operation] {
      if (token == operation) spawn(failRecognition(operation, failureFor(code::inputLost, TextKey::inputLost)));
    });
  };
  recognition->pump = std::make_shared<InputPump>(
      std::move(converter), stream, input.channels,
      [this, loop, weak, operation] {
        loop->post([this, weak, operation] {
          auto r = weak.lock();
          if (r && token == operation) r->lastSound = platform.clock().now();
        });
      },
      lost);
  recognition->analysisTask = std::make_shared<TaskFlag>();
  spawn(analyze(recognition, stream, operation));
  std::shared_ptr<InputPump> pump = recognition->pump;
  std::function<void(const float*, int)> tap = [pump](const float* samples, int frames) {
    pump->accept(samples, frames);
  };
  std::function<void()> onLost = lost;
  auto* taking = &tap;
  auto* losing = &onLost;
  Done started = co_await completion<Done>([engine, taking, losing](auto done) {
    engine->start(kCaptureFrames, std::move(*taking), std::move(*losing), std::move(done));
  });
  check(operation, flag);
  if (started) throw *started;
  state.phase = Phase::listening;
  emitState();
  recognition->silenceTask = std::make_shared<TaskFlag>();
  spawn(superviseSilence(weak, operation, recognition->silenceTask));
}

Task<void> AudioSession::Host::analyze(std::shared_ptr<Recognition> recognition, std::shared_ptr<InputStream> stream,
                                       std::string operation) {
  Analyzer* analyzer = recognition->analyzer.get();
  std::shared_ptr<InputStream>* input = &stream;
  Done error =
      co_await background<Done>([analyzer, input](auto done) { analyzer->analyzeStream(*input, std::move(done)); });
  recognition->analysisEnded = true;
  wake(recognition->analysisWaiters);
  if (!error || recognition->analysisTask->cancelled) co_return;
  co_await cancelRecognition(operation);
  fail(currentFailure(std::make_exception_ptr(*error)), std::nullopt, operation);
}

Task<void> AudioSession::Host::superviseSilence(std::weak_ptr<Recognition> weak, std::string operation,
                                                std::shared_ptr<TaskFlag> flag) {
  const double start = platform.clock().now();
  for (;;) {
    if (flag->cancelled) co_return;
    co_await sleep(kSilencePoll);
    std::shared_ptr<Recognition> recognition = weak.lock();
    if (!recognition || token != operation || state.phase != Phase::listening) co_return;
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

Task<void> AudioSession::Host::finish(std::shared_ptr<Recognition> recognition) {
  if (recognition->token != token || recognition->finishing) co_return;
  recognition->finishing = true;
  stopCapture(*recognition);
  state.phase = Phase::transcribing;
  emitState();
  Analyzer* analyzer = recognition->analyzer.get();
  Done error = co_await completion<Done>(
      [analyzer](auto done) { analyzer->finalizeAndFinishThroughEndOfInput(std::move(done)); });
  if (error) throw *error;
  if (!recognition->analysisEnded) {
    Waiters* waiting = &recognition->analysisWaiters;
    co_await completion<bool>([waiting](auto done) { waiting->push_back(std::move(done)); });
  }
  if (token != recognition->token) throw Cancelled{};
  if (state.phase != Phase::error) complete(*recognition);
}

Task<void> AudioSession::Host::finishListening(std::string id) {
  std::shared_ptr<Recognition> recognition = recognitionObject;
  if (!platform.recognitionSupported() || !recognition || recognition->source != Source::microphone) {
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

Task<void> AudioSession::Host::cancelRecognition(std::string recognitionToken) {
  if (recognitionToken != token || !recognitionObject) co_return;
  try {
    preparation(PreparationStage::cleaningUp, recognitionToken, nullptr);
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

Task<void> AudioSession::Host::failRecognition(std::string recognitionToken, Failure failure) {
  co_await cancelRecognition(recognitionToken);
  fail(failure, std::nullopt, recognitionToken);
}

void AudioSession::Host::collect(const std::weak_ptr<Recognition>& weak, const RecognitionResult& result) {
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
                                                          std::string(recognition->sourceName()), false}}});
  emitState();
}

Transcript AudioSession::Host::complete(Recognition& recognition) {
  Transcript transcript{recognition.token, recognition.transcript.text(), state.locale,
                        std::string(recognition.sourceName()), true};
  if (recognitionObject.get() == &recognition) recognitionObject.reset();
  state.phase = Phase::idle;
  state.transcript = transcript.text;
  emitState();
  emit(Reply{.event = AudioEvent{.type = "transcript", .transcript = transcript}});
  return transcript;
}

Task<Transcript> AudioSession::Host::transcribeFile(std::optional<std::string> path,
                                                    std::shared_ptr<Transcriber> transcriber, std::string operation,
                                                    std::shared_ptr<TaskFlag> flag) {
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
  std::shared_ptr<Recognition> recognition = makeRecognition(operation, Source::file, transcriber);
  state.phase = Phase::transcribing;
  emitState();
  // Plain pointers into the lambda (see the model load in workSteps).
  Analyzer* analyzer = recognition->analyzer.get();
  std::shared_ptr<AudioFile>* input = &file;
  Done error =
      co_await background<Done>([analyzer, input](auto done) { analyzer->analyzeFile(*input, std::move(done)); });
  check(operation, flag);
  // A failure recorded meanwhile (the transcript limit) has cancelled the
  // analysis; it, not the cancellation, is what the request learns.
  if (error && state.phase != Phase::error) throw *error;
  if (state.phase != Phase::error) co_return complete(*recognition);
  throw FailureError{
      Failure{std::string(code::transcriptionFailed), state.error.value_or(helperText(TextKey::transcriptionFailed))}};
}

}  // namespace norvale::audio
