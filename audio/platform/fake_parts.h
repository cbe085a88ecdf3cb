// The parts of the scripted platform: the state they share (the script's
// values, the virtual clock, the call log and the scripted delays) and one
// maker per interface, each part in a file of its own.
#pragma once

#include "audio/platform/fake_platform.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::audio {

struct FakePlatform::State {
  VirtualClock& clock;
  std::function<void(std::string_view)> log;
  bool recognition = true;
  std::vector<std::string> supported, installed, installable, voices;
  std::optional<std::string> installError;
  MicrophoneStatus microphone = MicrophoneStatus::NotDetermined;
  std::optional<double> speechSeconds;
  bool refusePause = false, refuseResume = false;
  std::map<std::string, std::optional<double>, std::less<>> delays;
  std::map<std::string, double> audioFileSeconds;
  struct ScriptedResult {
    std::string text;
    bool isFinal;
    double at;
  };
  std::vector<ScriptedResult> fileResults;
  std::optional<double> analysisSeconds;
  std::vector<ScriptedResult> micResults;
  MicrophoneStatus afterRequest = MicrophoneStatus::Authorized;
  std::optional<AudioFormat> microphoneFormat = AudioFormat{48000, 1};
  std::optional<AudioFormat> analyzerFormat = AudioFormat{16000, 1};
  bool converterExists = true;
  bool analyzerStalls = false;
  std::optional<std::string> engineError;
  std::optional<std::string> formatError;
  std::optional<double> captureLostAfter;
  std::optional<std::string> modelError;
  std::optional<std::string> speechError;
  struct Sound {
    double from, to;
    float level;
  };
  std::vector<Sound> sounds;

  State(VirtualClock& c, std::function<void(std::string_view)> l) : clock(c), log(std::move(l)) {}

  void note(const std::string& line) {
    if (log) log(line);
  }

  // Answers after the scripted delay; a null delay never answers.
  void answer(std::string_view operation, std::function<void()> work) { after(operation, std::move(work)); }
  std::optional<Clock::TimerId> after(std::string_view operation, std::function<void()> work) {
    auto found = delays.find(operation);
    double delay = 0;
    if (found != delays.end()) {
      if (!found->second) return std::nullopt;
      delay = *found->second;
    }
    return clock.after(delay, std::move(work));
  }
};

namespace fake {

// `text` in lower case (ASCII letters only).
std::string lower(std::string text);
// `text` as a JSON string, quotes included.
std::string quoted(std::string_view text);

}  // namespace fake

std::unique_ptr<Recognizer> makeFakeRecognizer(FakePlatform::State& state);
std::unique_ptr<Microphone> makeFakeMicrophone(FakePlatform::State& state);
std::unique_ptr<Synthesizer> makeFakeSynthesizer(FakePlatform::State& state);
std::unique_ptr<AudioFiles> makeFakeAudioFiles(FakePlatform::State& state);

}  // namespace norvale::audio
