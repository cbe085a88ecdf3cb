// Recognition of the Linux backend: locales from the pocketsphinx models on
// disk, audio files read with libsndfile, and pocketsphinx analyses of 16 kHz
// mono audio on one worker thread. Each model is loaded once; every analysis
// starts it from the state it had when loaded.
#pragma once

#include "audio/platform/speech_platform.h"
#include "audio/platform/worker.h"

#include <memory>
#include <string>
#include <vector>

namespace norvale::audio {

// The folder holding one sub-folder per pocketsphinx model ("en-us").
inline constexpr const char* kPocketsphinxModels = "/usr/share/pocketsphinx/model";

// Locale identifiers of the models found in `folder`: "en-us" becomes
// "en-US". A model counts when it has its acoustic model, dictionary and
// language model.
std::vector<std::string> pocketsphinxLocales(const std::string& folder);

// Analyses run on a worker of the recognizer's own, joined when it is
// destroyed; answers come on `mainThread`, which must outlive it.
std::unique_ptr<Recognizer> makePocketsphinxRecognizer(MainThread& mainThread);

// Reads exactly the file the path names: a final symbolic link is refused,
// also one swapped in after the attributes were read.
std::unique_ptr<AudioFiles> makeSndfileAudioFiles();

}  // namespace norvale::audio
