// The wire records of the speech helper and the decoding and checks of one
// command line. Everything here is pure: no state, no output.
#pragma once

#include "shared/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::audio {

inline constexpr std::size_t kMaxLineBytes = 1'000'000;
inline constexpr std::size_t kMaxIdBytes = 160;
inline constexpr std::size_t kMaxLocaleBytes = 80;
inline constexpr std::size_t kMaxSpeechTextBytes = 100'000;

// Error codes of the wire.
namespace code {
inline constexpr std::string_view invalidCommand = "INVALID_COMMAND";
inline constexpr std::string_view unknownMethod = "UNKNOWN_METHOD";
inline constexpr std::string_view invalidLocale = "INVALID_LOCALE";
inline constexpr std::string_view invalidMode = "INVALID_MODE";
inline constexpr std::string_view invalidText = "INVALID_TEXT";
inline constexpr std::string_view cancelled = "AUDIO_CANCELLED";
inline constexpr std::string_view speechUnavailable = "SPEECH_UNAVAILABLE";
inline constexpr std::string_view localeUnsupported = "LOCALE_UNSUPPORTED";
inline constexpr std::string_view assetsRequired = "SPEECH_ASSETS_REQUIRED";
inline constexpr std::string_view voiceUnavailable = "VOICE_UNAVAILABLE";
inline constexpr std::string_view nativeAudio = "NATIVE_AUDIO";
inline constexpr std::string_view transcriptLimit = "TRANSCRIPT_LIMIT";
inline constexpr std::string_view invalidAudioFile = "INVALID_AUDIO_FILE";
inline constexpr std::string_view audioDuration = "AUDIO_DURATION";
inline constexpr std::string_view transcriptionFailed = "TRANSCRIPTION_FAILED";
inline constexpr std::string_view microphonePermission = "MICROPHONE_PERMISSION";
inline constexpr std::string_view microphoneUnavailable = "MICROPHONE_UNAVAILABLE";
inline constexpr std::string_view audioFormat = "AUDIO_FORMAT";
inline constexpr std::string_view inputLost = "AUDIO_INPUT_LOST";
}  // namespace code

// One decoded input line. Absent and null optional members are both nullopt.
struct Command {
  std::string id;
  std::string method;
  std::optional<std::string> locale;
  std::optional<std::string> mode;
  std::optional<std::string> text;
  std::optional<std::string> path;
};

// Decodes a line: at most kMaxLineBytes, a JSON object, listed members of the
// right type, `id` and `method` present, `id` at most kMaxIdBytes. Nothing on
// any failure (all of which the wire reports as "INVALID_COMMAND").
std::optional<Command> decodeCommand(std::string_view line);

// A locale tag: 2 or 3 letters, then any number of "-" or "_" followed by 2 to
// 8 letters or digits; at most kMaxLocaleBytes.
bool isValidLocale(std::string_view locale);
// "_" becomes "-".
std::string normalizedLocale(std::string_view locale);

// A text to speak: not blank once trimmed, at most kMaxSpeechTextBytes
// untrimmed, no NUL.
bool isValidSpeechText(std::string_view text);

// `text` without white space and line breaks at both ends.
std::string_view trimmed(std::string_view text);

// Text recognised so far: final results one after the other, then the
// interim text of the result still under way.
struct RecognitionTranscript {
  std::string finalized;
  std::string volatileText;

  // The non-empty ones of finalized and volatileText, joined by one space.
  std::string text() const;
  // Takes one result, trimmed: a final one is appended and clears the
  // interim text; an interim one replaces the interim text.
  void accept(std::string_view result, bool isFinal);
};

inline constexpr std::size_t kMaxTranscriptBytes = 750'000;

struct Failure {
  std::string code;
  std::string message;
};

enum class Phase { idle, preparing, listening, transcribing, speaking, paused, error };
std::string_view phaseName(Phase phase);

enum class PreparationStage {
  checkingLocale,
  checkingAssets,
  awaitingPermission,
  choosingFormat,
  preparingAnalyzer,
  startingEngine,
  cleaningUp,
};
// The wire spelling ("checking-locale").
std::string_view stageName(PreparationStage stage);

struct AudioState {
  bool supported = false;
  bool capabilitiesReady = false;
  Phase phase = Phase::idle;
  std::optional<PreparationStage> preparationStage;
  std::string locale = "de-DE";
  std::vector<std::string> availableLocales;
  std::vector<std::string> installedLocales;
  std::string microphonePermission = "notDetermined";
  std::string transcript;
  std::optional<std::string> error;
  std::string mode = "dictation";
  std::optional<std::string> utteranceId;
};

struct Transcript {
  std::string id;
  std::string text;
  std::string locale;
  std::string source;  // "microphone" or "file"
  bool final = false;
};

struct AudioEvent {
  std::string type;  // "state", "capabilities" or "transcript"
  std::optional<AudioState> state;
  std::optional<Transcript> transcript;
};

// One output line. Absent members are left out.
struct Reply {
  std::optional<std::string> id;
  std::optional<AudioState> state;
  std::optional<Transcript> transcript;
  std::optional<Failure> error;
  std::optional<AudioEvent> event;
};

// The compact JSON of a reply, members in record order, without line feed.
// Nothing when it cannot be encoded.
std::optional<std::string> encodeReply(const Reply& reply);

}  // namespace norvale::audio
