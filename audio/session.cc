// The session's commands, its failure path and superseding, the capability
// refresh and speech output.
#include "audio/host.h"

#include "shared/uuid.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

namespace norvale::audio {

namespace asio = boost::asio;

void wake(Waiters& waiters) {
  Waiters waiting = std::move(waiters);
  waiters.clear();
  for (auto& waiter : waiting) waiter(true);
}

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

std::string permissionName(MicrophoneStatus status) {
  switch (status) {
    case MicrophoneStatus::NotDetermined:
      return "notDetermined";
    case MicrophoneStatus::Authorized:
      return "authorized";
    case MicrophoneStatus::Denied:
      return "denied";
    case MicrophoneStatus::Restricted:
      return "restricted";
  }
  return "restricted";
}

AudioSession::Host::Host(HelperLoop& l, SpeechPlatform& p, std::function<void(std::string_view)> w)
    : loop(l), platform(p), writeLine(std::move(w)), token(newUuid()) {
  platform.synthesizer().setDelegate([this](const UtteranceEnded& ended) { utteranceEnded(ended); });
}

void AudioSession::Host::spawn(Task<void> task) {
  asio::co_spawn(loop.impl().context, std::move(task), asio::detached);
}

// ---- output

void AudioSession::Host::emit(const Reply& reply) {
  std::optional<std::string> encoded = encodeReply(reply);
  if (!encoded) return;
  writeLine(*encoded);
}

void AudioSession::Host::emitEvent(std::string type) {
  emit(Reply{.event = AudioEvent{.type = std::move(type), .state = state}});
}

void AudioSession::Host::emitState() {
  if (state.phase != Phase::preparing) state.preparationStage.reset();
  emitEvent("state");
}

void AudioSession::Host::replyState(const std::string& id) { emit(Reply{.id = id, .state = state}); }

// ---- checks and the failure path

void AudioSession::Host::check(const std::string& operation, const std::shared_ptr<TaskFlag>& flag) const {
  if (token != operation || (flag && flag->cancelled)) throw Cancelled{};
}

void AudioSession::Host::preparation(std::optional<PreparationStage> stage, const std::string& operation,
                                     const std::shared_ptr<TaskFlag>& flag) {
  check(operation, flag);
  state.phase = Phase::preparing;
  state.preparationStage = stage;
  emitState();
}

Failure AudioSession::Host::nativeFailure(std::string_view detail) {
  return Failure{std::string(code::nativeAudio), helperText(TextKey::nativeFailure, {{"detail", detail}})};
}

Failure AudioSession::Host::currentFailure(std::exception_ptr error) {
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

void AudioSession::Host::fail(const Failure& failure, const std::optional<std::string>& request,
                              const std::optional<std::string>& operation) {
  if (operation && *operation != token) return;
  state.phase = Phase::error;
  state.error = failure.message;
  emitState();
  if (request) emit(Reply{.id = *request, .error = failure});
}

Task<std::string> AudioSession::Host::invalidate(std::optional<std::string> request) {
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
  state.phase = Phase::idle;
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

Task<void> AudioSession::Host::shutdown() {
  capabilityRevision = newUuid();
  if (capabilityWork) {
    capabilityWork->cancelled = true;
    capabilityWork.reset();
  }
  co_await invalidate(std::nullopt);
  // Cancelled analyses and model loads still report back; the process may
  // end only once they have, so nothing of theirs outlives the loop.
  if (backgroundWork > 0) {
    Waiters* idle = &backgroundIdle;
    co_await completion<bool>([idle](auto done) { idle->push_back(std::move(done)); });
  }
}

// ---- capabilities

std::shared_ptr<Refresh> AudioSession::Host::requestCapabilityRefresh(bool force) {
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

Task<void> AudioSession::Host::runRefresh(std::shared_ptr<Refresh> refresh, std::string revision) {
  co_await refreshCapabilities(revision, refresh);
  if (capabilityRevision == revision) capabilityWork.reset();
  refresh->done = true;
  wake(refresh->waiters);
}

Task<void> AudioSession::Host::refreshCapabilities(std::string revision, std::shared_ptr<Refresh> refresh) {
  Recognizer& recognizer = platform.recognizer();
  if (platform.recognitionSupported() && recognizer.isAvailable()) {
    LocaleList supported =
        co_await completion<LocaleList>([&recognizer](auto done) { recognizer.supportedLocales(std::move(done)); });
    std::sort(supported.begin(), supported.end());
    LocaleList installed =
        co_await completion<LocaleList>([&recognizer](auto done) { recognizer.installedLocales(std::move(done)); });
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

// ---- input lines

Task<void> AudioSession::Host::receive(InputLine line) {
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
      pauseSpeaking(command->id);
      co_return;
    case Method::resumeSpeaking:
      resumeSpeaking(command->id);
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

std::optional<std::string> AudioSession::Host::checkedLocale(const Command& command) {
  if (!command.locale || !isValidLocale(*command.locale)) {
    fail(failureFor(code::invalidLocale, TextKey::invalidLocale), command.id, std::nullopt);
    return std::nullopt;
  }
  return normalizedLocale(*command.locale);
}

// ---- speech

Task<void> AudioSession::Host::speak(Command command) {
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
  state.phase = Phase::speaking;
  state.utteranceId = token;
  emitState();
  // The end of an utterance is always posted, so remembering it after the
  // call still catches its callback.
  spokenUtterance = synthesizer.speak(*command.text, *voice);
  replyState(id);
}

void AudioSession::Host::pauseSpeaking(const std::string& id) {
  if (state.phase == Phase::speaking && platform.synthesizer().pause()) {
    state.phase = Phase::paused;
    emitState();
  }
  replyState(id);
}

void AudioSession::Host::resumeSpeaking(const std::string& id) {
  if (state.phase == Phase::paused && platform.synthesizer().resume()) {
    state.phase = Phase::speaking;
    emitState();
  }
  replyState(id);
}

void AudioSession::Host::utteranceEnded(const UtteranceEnded& ended) {
  if (!spokenUtterance || *spokenUtterance != ended.utterance) return;
  spokenUtterance.reset();
  if (ended.end == UtteranceEnd::Failed) {
    // Speech that the sound service cut off did not finish: the failure is
    // reported, not an ordinary end.
    fail(nativeFailure(ended.error ? ended.error->description : std::string_view("speech output failed")), std::nullopt,
         token);
    return;
  }
  state.phase = Phase::idle;
  emitState();
}

// ---- the session

AudioSession::AudioSession(HelperLoop& loop, SpeechPlatform& platform, std::function<void(std::string_view)> writeLine)
    : host_(std::make_unique<Host>(loop, platform, std::move(writeLine))) {
  host_->requestCapabilityRefresh(false);
}

AudioSession::~AudioSession() {
  // Late callbacks of the synthesizer find no host.
  host_->platform.synthesizer().setDelegate(nullptr);
}

void AudioSession::receive(InputLine line) { host_->spawn(host_->receive(std::move(line))); }

void AudioSession::shutdown(std::function<void()> done) {
  Host* host = host_.get();
  host->spawn([](Host* host, std::function<void()> done) -> Task<void> {
    co_await host->shutdown();
    done();
  }(host, std::move(done)));
}

}  // namespace norvale::audio
