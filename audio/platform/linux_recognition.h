// Recognition services of the Linux backend: audio files read with
// libsndfile, and pocketsphinx analyzers fed with 16 kHz mono audio.
#pragma once

#include "audio/platform/speech_platform.h"

#include <memory>
#include <string>

namespace norvale::audio {

// Hands work to the main thread while the platform lives; afterwards it is
// dropped. Background threads of the backend post only through it.
class MainThreadGate {
 public:
  explicit MainThreadGate(MainThread& main);
  void post(std::function<void()> work);
  // Drops everything posted from now on and waits until no worker is active.
  void close();
  // A worker counts as active between enter() and leave().
  void enter();
  void leave();

 private:
  struct Impl;
  MainThread* main_;
  std::shared_ptr<Impl> impl_;
};

std::unique_ptr<AudioFiles> makeSndfileAudioFiles();

// `modelFolder` holds the acoustic model, language model and dictionary of
// one pocketsphinx model ("/usr/share/pocketsphinx/model/en-us").
std::shared_ptr<Analyzer> makePocketsphinxAnalyzer(std::shared_ptr<MainThreadGate> gate, std::string modelFolder,
                                                   std::function<void(RecognitionResult)> onResult);

}  // namespace norvale::audio
