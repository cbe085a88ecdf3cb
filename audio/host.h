// The helper's host: one AudioState, one operation at a time, every input
// line its own task on the main-thread loop. session.cc holds the commands,
// the failure path, capabilities and speech; recognition.cc the recognitions.
#pragma once

#include "audio/input_pump.h"
#include "audio/input_reader.h"
#include "audio/loop_impl.h"
#include "audio/protocol.h"
#include "audio/session.h"
#include "audio/task.h"
#include "audio/text_keys.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::audio {

// Thrown when an operation finds itself superseded.
struct Cancelled {};
inline constexpr std::string_view kCancelledDescription = "The operation was cancelled.";

// A Failure travelling up to the failure path.
struct FailureError {
  Failure failure;
};

inline Failure failureFor(std::string_view code, TextKey key) { return Failure{std::string(code), helperText(key)}; }

// Marks a task as cancelled: it throws Cancelled at its next check.
struct TaskFlag {
  bool cancelled = false;
};

// Someone waiting for an event of the main thread, and the wake-up.
using Waiters = std::vector<std::function<void(bool)>>;
void wake(Waiters& waiters);

// A running capability refresh and whoever waits for it to end.
struct Refresh {
  bool cancelled = false;
  bool done = false;
  Waiters waiters;
};

enum class Source { microphone, file };

// One running recognition: a transcriber fed with audio and the text it
// produced so far.
struct Recognition {
  std::string token;
  Source source = Source::file;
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
  // Set when the analysis has ended (its results are all in), and who waits
  // for that.
  bool analysisEnded = false;
  Waiters analysisWaiters;

  std::string_view sourceName() const { return source == Source::microphone ? "microphone" : "file"; }
};

// The wire value of a microphone authorization.
std::string permissionName(MicrophoneStatus status);

enum class Method {
  status,
  prepare,
  startListening,
  finishListening,
  transcribeFile,
  speak,
  pauseSpeaking,
  resumeSpeaking,
  stop
};
std::optional<Method> methodNamed(std::string_view name);

struct AudioSession::Host {
  HelperLoop& loop;
  SpeechPlatform& platform;
  std::function<void(std::string_view)> writeLine;

  AudioState state;
  std::optional<UtteranceId> spokenUtterance;
  std::string token;
  std::shared_ptr<TaskFlag> work;
  std::optional<std::string> pendingRequest;
  std::shared_ptr<Refresh> capabilityWork;
  std::string capabilityRevision;
  std::shared_ptr<Recognition> recognitionObject;
  // Platform work running on other threads (analyses, model loads); the
  // session ends only once all of it has come back.
  int backgroundWork = 0;
  Waiters backgroundIdle;

  Host(HelperLoop& loop, SpeechPlatform& platform, std::function<void(std::string_view)> writeLine);

  void spawn(Task<void> task);

  // ---- output (session.cc)
  void emit(const Reply& reply);
  void emitEvent(std::string type);
  // Applies the stage rule and writes a "state" event.
  void emitState();
  void replyState(const std::string& id);

  // ---- checks and the failure path (session.cc)
  void check(const std::string& operation, const std::shared_ptr<TaskFlag>& flag) const;
  void preparation(std::optional<PreparationStage> stage, const std::string& operation,
                   const std::shared_ptr<TaskFlag>& flag);
  static Failure nativeFailure(std::string_view detail);
  // The Failure for an exception in flight.
  static Failure currentFailure(std::exception_ptr error);
  void fail(const Failure& failure, const std::optional<std::string>& request,
            const std::optional<std::string>& operation);
  Task<std::string> invalidate(std::optional<std::string> request);
  Task<void> shutdown();

  // Counts platform work on other threads while `start` runs it.
  template <typename T, typename Start>
  Task<T> background(Start start) {
    ++backgroundWork;
    T result = co_await completion<T>(std::move(start));
    if (--backgroundWork == 0) wake(backgroundIdle);
    co_return result;
  }

  // ---- capabilities (session.cc)
  std::shared_ptr<Refresh> requestCapabilityRefresh(bool force);
  Task<void> runRefresh(std::shared_ptr<Refresh> refresh, std::string revision);
  Task<void> refreshCapabilities(std::string revision, std::shared_ptr<Refresh> refresh);

  // ---- input lines and speech (session.cc)
  Task<void> receive(InputLine line);
  std::optional<std::string> checkedLocale(const Command& command);
  Task<void> speak(Command command);
  void pauseSpeaking(const std::string& id);
  void resumeSpeaking(const std::string& id);
  void utteranceEnded(const UtteranceEnded& ended);

  // ---- recognition methods (recognition.cc)
  Task<void> startRecognitionMethod(Method method, Command command);
  Task<void> workSteps(Method method, Command command, std::string locale, std::string operation,
                       std::shared_ptr<TaskFlag> flag);
  Task<LocaleList> installedLocales();
  Task<std::shared_ptr<Transcriber>> makeTranscriber(std::string locale, bool install, std::string operation,
                                                     std::shared_ptr<TaskFlag> flag);
  Task<void> finishListening(std::string id);
  Task<void> startMicrophone(std::shared_ptr<Transcriber> transcriber, std::string operation,
                             std::shared_ptr<TaskFlag> flag);
  Task<void> analyze(std::shared_ptr<Recognition> recognition, std::shared_ptr<InputStream> stream,
                     std::string operation);
  Task<void> superviseSilence(std::weak_ptr<Recognition> weak, std::string operation, std::shared_ptr<TaskFlag> flag);
  Task<void> finish(std::shared_ptr<Recognition> recognition);
  Task<void> cancelRecognition(std::string recognitionToken);
  Task<void> failRecognition(std::string recognitionToken, Failure failure);
  void collect(const std::weak_ptr<Recognition>& weak, const RecognitionResult& result);
  Transcript complete(Recognition& recognition);
  Task<Transcript> transcribeFile(std::optional<std::string> path, std::shared_ptr<Transcriber> transcriber,
                                  std::string operation, std::shared_ptr<TaskFlag> flag);
  std::shared_ptr<Recognition> makeRecognition(const std::string& operation, Source source,
                                               std::shared_ptr<Transcriber> transcriber);
  // Stops a recognition for good: no result of it is published afterwards.
  void cancel(Recognition& recognition);
  static void stopCapture(Recognition& recognition);
  Task<void> sleep(double seconds);
};

}  // namespace norvale::audio
