// The helper texts of the speech helper: the keys its catalog must hold, in
// the order completeness is checked, and the lookup of one message.
#pragma once

#include "shared/text_catalog.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace norvale::audio {

enum class TextKey {
  audioFormat,
  invalidLocale,
  nativeFailure,
  cancelled,
  invalidCommand,
  invalidText,
  voiceUnavailable,
  invalidMode,
  speechUnavailable,
  unknownMethod,
  localeUnsupported,
  assetsRequired,
  assetsFailed,
  transcriptLimit,
  microphonePermission,
  microphoneUnavailable,
  inputLost,
  chooseLocalFile,
  chooseRegularFile,
  audioDuration,
  transcriptionFailed,
};

inline constexpr std::array<std::string_view, 21> kTextKeyNames = {
    "audioFormat",           "invalidLocale",    "nativeFailure",   "cancelled",         "invalidCommand",
    "invalidText",           "voiceUnavailable", "invalidMode",     "speechUnavailable", "unknownMethod",
    "localeUnsupported",     "assetsRequired",   "assetsFailed",    "transcriptLimit",   "microphonePermission",
    "microphoneUnavailable", "inputLost",        "chooseLocalFile", "chooseRegularFile", "audioDuration",
    "transcriptionFailed",
};

inline std::span<const std::string_view> audioTextKeys() { return kTextKeyNames; }

// The message for `key` from the catalog confirmed at start-up.
inline std::string helperText(TextKey key, TextValues values = {}) {
  return catalogText(kTextKeyNames[static_cast<std::size_t>(key)], values);
}

}  // namespace norvale::audio
