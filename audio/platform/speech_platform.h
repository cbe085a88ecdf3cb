// SpeechPlatform is the interface through which the speech helper reaches the
// machine's speech recognition, microphone, audio-file and speech synthesis
// services. The helper's logic runs on one main thread; every completion and
// callback of these services is delivered there, through the MainThread the
// platform was built with, and never from inside the call that started it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace norvale::audio {

// Runs work on the helper's main thread. post() may be called from any
// thread; the work runs later, in posting order.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> work) = 0;
};

// Time as the helper sees it: seconds on a monotonic clock. The fake's clock
// is virtual and moves only when a test says so.
class Clock {
 public:
  using TimerId = std::uint64_t;
  virtual ~Clock() = default;
  virtual double now() const = 0;
  // Runs `work` on the main thread once `seconds` have passed.
  virtual TimerId after(double seconds, std::function<void()> work) = 0;
  // A cancelled timer never runs; cancelling a fired timer does nothing.
  virtual void cancel(TimerId timer) = 0;
};

// An error of a platform service, with a description a person can read.
struct PlatformError {
  std::string description;
};

template <typename T>
using Outcome = std::variant<T, PlatformError>;

using LocaleList = std::vector<std::string>;

// A speech transcriber bound to one supported recognition locale. Creating
// one is cheap; its model is loaded by Recognizer::loadModel or, failing
// that, when audio is first analysed.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual const std::string& locale() const = 0;
};

// Installs the missing recognition assets of one transcriber.
class AssetInstallation {
 public:
  virtual ~AssetInstallation() = default;
  // Completes with nothing when the assets are installed, else the error.
  virtual void downloadAndInstall(std::function<void(std::optional<PlatformError>)> done) = 0;
};

// An audio file opened for reading.
class AudioFile {
 public:
  virtual ~AudioFile() = default;
  // Length in frames and frames per second of the decoded audio.
  virtual std::int64_t length() const = 0;
  virtual double sampleRate() const = 0;
};

// What the file system says about a path itself (a final symbolic link is
// not followed).
struct FileAttributes {
  bool regular = false;
  std::optional<std::uint64_t> size;
};

class AudioFiles {
 public:
  virtual ~AudioFiles() = default;
  // Answers at once; an error when the path cannot be examined.
  virtual Outcome<FileAttributes> attributes(const std::string& path) = 0;
  // Opens the file as audio; an error when it is none the platform reads.
  virtual Outcome<std::shared_ptr<AudioFile>> open(const std::string& path) = 0;
};

// A stream format: frames per second and channels.
struct AudioFormat {
  double sampleRate = 0;
  int channels = 0;
};

// The analyzer's input: converted mono buffers from the capture thread to
// the analysis, at most kCapacity waiting. Thread-safe.
class InputStream {
 public:
  static constexpr std::size_t kCapacity = 128;
  // Queues one buffer; false when kCapacity are waiting (the buffer is
  // dropped). After finish() nothing is queued.
  bool yield(std::vector<float> samples);
  // Ends the stream; the consumer sees the end after the queued buffers.
  void finish();
  // The next buffer, waiting for one; nothing at the end of the stream.
  std::optional<std::vector<float>> next();
  // The next buffer if one is queued, without waiting; `ended` tells
  // whether the stream is over.
  std::optional<std::vector<float>> poll(bool& ended);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> queue_;
  bool finished_ = false;
};

// Converts captured buffers (interleaved floats in the microphone format)
// into the analyzer format, keeping its state across buffers. Used on the
// capture thread only.
class AudioConverter {
 public:
  virtual ~AudioConverter() = default;
  // Appends the converted mono samples to `out`; false on a conversion error.
  virtual bool convert(const float* interleaved, int frames, std::vector<float>& out) = 0;
};

// Captures the microphone. Asking the sound service never blocks the
// caller: answers come on the main thread, within a time limit.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  // The microphone's format; a sample rate of 0 or no channels when there
  // is no usable microphone; an error when the sound service did not answer.
  virtual void inputFormat(std::function<void(Outcome<AudioFormat>)> done) = 0;
  // Starts capturing in the format inputFormat answered; completes with
  // nothing once capture runs, else the error. `tap` receives buffers of
  // `frames` frames of interleaved floats in that format, and `lost` is
  // called once when capture ends by itself (the sound service went away or
  // stopped delivering), both on a capture thread.
  virtual void start(int frames, std::function<void(const float*, int)> tap, std::function<void()> lost,
                     std::function<void(std::optional<PlatformError>)> done) = 0;
  // Stops capturing at once; once it returns, neither `tap` nor `lost` is
  // called again.
  virtual void stop() = 0;
};

struct RecognitionResult {
  std::string text;
  bool isFinal = false;
};

// Runs one transcriber over audio. Results are reported on the main thread,
// interim ones (isFinal false) replaced by later ones, until the analysis
// completes.
class Analyzer {
 public:
  virtual ~Analyzer() = default;
  // Analyses the whole file; `done` comes after its last result, with the
  // error when the analysis failed or was cancelled. Every started analysis
  // completes, also a cancelled one.
  virtual void analyzeFile(std::shared_ptr<AudioFile> file, std::function<void(std::optional<PlatformError>)> done) = 0;
  // Stops at once; a running analysis completes with an error, and no result
  // follows.
  virtual void cancelAndFinishNow() = 0;

  // The format the analyzer wants for audio captured in `microphone`, or
  // nothing.
  virtual void bestAvailableAudioFormat(const AudioFormat& microphone,
                                        std::function<void(std::optional<AudioFormat>)> done) = 0;
  // A converter from `from` to `to`, or null when none exists.
  virtual std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) = 0;
  // Analyses the stream until it ends; `done` comes after the last result.
  virtual void analyzeStream(std::shared_ptr<InputStream> input,
                             std::function<void(std::optional<PlatformError>)> done) = 0;
  // Completes once everything given to the stream (which the caller has
  // ended) is analysed and its final results are delivered.
  virtual void finalizeAndFinishThroughEndOfInput(std::function<void(std::optional<PlatformError>)> done) = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // True when on-device transcription can be used at all. Answers at once.
  virtual bool isAvailable() = 0;
  // Identifiers of the recognition locales, in the platform's spelling.
  virtual void supportedLocales(std::function<void(LocaleList)> done) = 0;
  // Identifiers of the locales whose assets are installed.
  virtual void installedLocales(std::function<void(LocaleList)> done) = 0;
  // The supported locale equivalent to a requested tag ("en_US" or "en-US"
  // normalised to "en-US" already), or nothing when none matches.
  virtual void supportedLocale(const std::string& requested, std::function<void(std::optional<std::string>)> done) = 0;
  // A transcriber for a locale that supportedLocale returned.
  virtual std::shared_ptr<Transcriber> makeTranscriber(const std::string& supportedLocale) = 0;
  // A request that installs what the transcriber lacks, or null when there
  // is nothing the platform can install.
  virtual void assetInstallationRequest(std::shared_ptr<Transcriber> transcriber,
                                        std::function<void(Outcome<std::shared_ptr<AssetInstallation>>)> done) = 0;
  // Loads what analysing for the transcriber needs (a speech model), off the
  // main thread, so that the first analysis starts at once; completes with
  // the error when it cannot be loaded.
  virtual void loadModel(std::shared_ptr<Transcriber> transcriber,
                         std::function<void(std::optional<PlatformError>)> done) = 0;
  // An analyzer whose results go to `onResult`. Every analysis starts from
  // the same state: the same audio gives the same results whatever ran
  // before.
  virtual std::shared_ptr<Analyzer> makeAnalyzer(std::shared_ptr<Transcriber> transcriber,
                                                 std::function<void(RecognitionResult)> onResult) = 0;
};

enum class MicrophoneStatus { NotDetermined, Restricted, Denied, Authorized };

class Microphone {
 public:
  virtual ~Microphone() = default;
  // The current authorization, read at once without asking any service.
  virtual MicrophoneStatus authorizationStatus() = 0;
  // Asks the person; completes once they answered (read the status again).
  virtual void requestAccess(std::function<void()> done) = 0;
  // A capture engine for the default microphone.
  virtual std::unique_ptr<AudioEngine> makeEngine() = 0;
};

// Identity of one spoken utterance; never reused within a process.
using UtteranceId = std::uint64_t;

// How an utterance ended: played to its end, stopped, or cut off by a
// failure of the sound service (which comes with its error).
enum class UtteranceEnd { Finished, Cancelled, Failed };

struct UtteranceEnded {
  UtteranceId utterance = 0;
  UtteranceEnd end = UtteranceEnd::Finished;
  std::optional<PlatformError> error;
};

struct Voice {
  std::string name;      // the platform's voice name
  std::string language;  // the language the voice speaks, e.g. "en-gb"
};

class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  // Receives every utterance's end; called on the main thread.
  virtual void setDelegate(std::function<void(const UtteranceEnded&)> delegate) = 0;
  // The voice for a language tag: a voice for exactly that tag, else one for
  // its language alone ("de-CH" gets a German voice), else none.
  virtual std::optional<Voice> voiceWithLanguage(const std::string& locale) = 0;
  // Starts speaking at the default rate and returns at once; the end is
  // reported through the delegate (Finished once playback has drained,
  // Failed when the sound service cannot be reached, refuses the playback
  // or stops taking audio while not paused).
  virtual UtteranceId speak(const std::string& text, const Voice& voice) = 0;
  // Pauses immediately; true when speech was paused.
  virtual bool pause() = 0;
  // Continues paused speech; true when it was resumed.
  virtual bool resume() = 0;
  // Stops immediately; the utterance is reported as cancelled.
  virtual void stop() = 0;
};

class SpeechPlatform {
 public:
  virtual ~SpeechPlatform() = default;
  // False on systems without speech recognition services.
  virtual bool recognitionSupported() = 0;
  virtual Recognizer& recognizer() = 0;
  virtual Microphone& microphone() = 0;
  virtual Synthesizer& synthesizer() = 0;
  virtual AudioFiles& audioFiles() = 0;
  virtual Clock& clock() = 0;
};

}  // namespace norvale::audio
