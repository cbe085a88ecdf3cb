// The Linux backend of SpeechPlatform: espeak-ng voices played through
// PulseAudio (espeak_synthesizer), the default PulseAudio source as the
// microphone (pulse_capture), and pocketsphinx recognition
// (linux_recognition).
#pragma once

#include "audio/platform/speech_platform.h"

#include <memory>

namespace norvale::audio {

// `mainThread` must outlive the platform: its threads post to it until the
// platform's destructor has joined them.
std::unique_ptr<SpeechPlatform> makeLinuxPlatform(MainThread& mainThread, Clock& clock);

}  // namespace norvale::audio
