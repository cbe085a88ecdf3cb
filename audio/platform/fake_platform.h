// A scriptable SpeechPlatform for protocol tests: locales, assets, voices,
// microphone permission and the timing of every answer come from a JSON
// script, and time is virtual. What the helper asked of it is logged, one
// line per call, to a descriptor the test reads.
#pragma once

#include "audio/platform/fake_clock.h"
#include "audio/platform/fake_script.h"
#include "audio/platform/speech_platform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norvale::audio {

// Script members (all optional; an unknown member, or one of the wrong type,
// is refused with a FakeScriptError that names it):
//   "recognition": bool                  recognition services exist (true)
//   "supportedLocales", "installedLocales": [string]
//   "installable": [string]              locales an installation request installs
//   "installError": string               the download fails with this description
//   "microphone": "notDetermined"|"authorized"|"denied"|"restricted"
//   "voices": [string]                   language tags that have a voice
//   "speechSeconds": number              length of every utterance (absent: until stopped)
//   "speechError": string                instead of finishing, every utterance is
//                                        cut off with this error
//   "refusePause", "refuseResume": bool  the synthesizer answers false
//   "audioFiles": {path: seconds}        paths the fake opens as audio (others
//                                        fail); attributes come from the disk
//   "fileResults": [{"text", "final", "at"}]  results of every file analysis,
//                                        "at" virtual seconds after its start
//   "analysisSeconds": number            when a file analysis ends (default:
//                                        the last result)
//   "microphoneAfterRequest": status     what the person answers when asked
//   "microphoneFormat", "analyzerFormat": {"sampleRate", "channels"}|null
//   "converter": bool                    a converter between them exists
//   "formatError": string                reading the microphone format fails
//   "engineError": string                starting capture fails
//   "captureLostAfter": number           capture ends by itself this many seconds
//                                        after it started
//   "sounds": [{"from", "to", "level"}]  captured sample level over time
//   "micResults": [{"text", "final", "at"}]  results of a microphone stream
//   "analyzerStalls": bool               the analyzer takes no input
//   "modelError": string                 loading a speech model fails
//   "delays": {operation: number|null}   virtual seconds before an answer, null
//            for never; operations: "supportedLocales", "installedLocales",
//            "supportedLocale", "assetInstallationRequest", "downloadAndInstall",
//            "finalize", "loadModel", "inputFormat", "engineStart"
class FakePlatform : public SpeechPlatform {
 public:
  // `log` receives one line per platform call (may be empty).
  FakePlatform(std::string_view scriptJson, std::function<void(std::string_view)> log);
  ~FakePlatform() override;

  bool recognitionSupported() override;
  Recognizer& recognizer() override;
  Microphone& microphone() override;
  Synthesizer& synthesizer() override;
  AudioFiles& audioFiles() override;
  Clock& clock() override { return clock_; }
  VirtualClock& virtualClock() { return clock_; }

  struct State;

 private:
  VirtualClock clock_;
  std::unique_ptr<State> state_;  // what the parts below share
  std::unique_ptr<Recognizer> recognizer_;
  std::unique_ptr<Microphone> microphone_;
  std::unique_ptr<Synthesizer> synthesizer_;
  std::unique_ptr<AudioFiles> audioFiles_;
};

}  // namespace norvale::audio
