#include "audio/platform/linux_platform.h"

#include "audio/platform/espeak_synthesizer.h"
#include "audio/platform/linux_recognition.h"
#include "audio/platform/pulse_capture.h"
#include "audio/platform/pulse_connection.h"
#include "audio/platform/worker.h"

namespace norvale::audio {
namespace {

class LinuxPlatform : public SpeechPlatform {
 public:
  LinuxPlatform(MainThread& mainThread, Clock& clock)
      : clock_(clock),
        recognizer_(makePocketsphinxRecognizer(mainThread)),
        microphone_(makePulseMicrophone(mainThread, pulse_, pulseRequests_)),
        synthesizer_(makeEspeakSynthesizer(mainThread, pulse_)),
        files_(makeSndfileAudioFiles()) {}

  bool recognitionSupported() override { return true; }
  Recognizer& recognizer() override { return *recognizer_; }
  Microphone& microphone() override { return *microphone_; }
  Synthesizer& synthesizer() override { return *synthesizer_; }
  AudioFiles& audioFiles() override { return *files_; }
  Clock& clock() override { return clock_; }

 private:
  // Members go in reverse order: the services and their threads first, the
  // sound server connection last.
  Clock& clock_;
  PulseConnection pulse_;
  Worker pulseRequests_;
  std::unique_ptr<Recognizer> recognizer_;
  std::unique_ptr<Microphone> microphone_;
  std::unique_ptr<Synthesizer> synthesizer_;
  std::unique_ptr<AudioFiles> files_;
};

}  // namespace

std::unique_ptr<SpeechPlatform> makeLinuxPlatform(MainThread& mainThread, Clock& clock) {
  return std::make_unique<LinuxPlatform>(mainThread, clock);
}

}  // namespace norvale::audio
