// The Linux backend of SpeechPlatform: espeak-ng voices played through a
// PulseAudio stream, recognition locales from the pocketsphinx models on
// disk, microphone permission from the sound server's capture sources.
#pragma once

#include "audio/platform/speech_platform.h"

#include <memory>
#include <string>

namespace norvale::audio {

std::unique_ptr<SpeechPlatform> makeLinuxPlatform(MainThread& mainThread, Clock& clock);

// The folder holding one sub-folder per pocketsphinx model ("en-us").
inline constexpr const char* kPocketsphinxModels = "/usr/share/pocketsphinx/model";

// Locale identifiers of the models found in `folder`: "en-us" becomes
// "en-US". A model counts when it has its acoustic model, dictionary and
// language model.
std::vector<std::string> pocketsphinxLocales(const std::string& folder);

}  // namespace norvale::audio
