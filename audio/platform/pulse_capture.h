// Capture of the Linux backend: the microphone is PulseAudio's default
// source, recorded as float samples. There is no per-application consent on
// Linux, so access counts as authorised; whether there is anything to record
// from is the capture engine's question (a sink's monitor only repeats what
// is played, so it is no microphone).
#pragma once

#include "audio/platform/pulse_connection.h"
#include "audio/platform/speech_platform.h"
#include "audio/platform/worker.h"

#include <memory>

namespace norvale::audio {

// Requests to the server run on `requests`, answers come on `mainThread`;
// both must outlive the microphone and its engines.
std::unique_ptr<Microphone> makePulseMicrophone(MainThread& mainThread, PulseConnection& pulse, Worker& requests);

}  // namespace norvale::audio
