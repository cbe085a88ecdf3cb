// Speech synthesis of the Linux backend: espeak-ng voices, synthesised on a
// thread of their own and played through one PulseAudio stream per utterance.
#pragma once

#include "audio/platform/pulse_connection.h"
#include "audio/platform/speech_platform.h"

#include <memory>

namespace norvale::audio {

// The synthesizer joins its thread when destroyed; it posts the ends of
// utterances to `mainThread`, which must outlive it.
std::unique_ptr<Synthesizer> makeEspeakSynthesizer(MainThread& mainThread, PulseConnection& pulse);

}  // namespace norvale::audio
