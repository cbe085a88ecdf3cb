#include "audio/platform/fake_platform.h"

#include "audio/platform/fake_parts.h"
#include "audio/platform/fake_script.h"
#include "shared/json.h"

#include <algorithm>
#include <boost/json/object.hpp>

namespace norvale::audio {

namespace fake {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string quoted(std::string_view text) {
  std::string out;
  json::writeString(out, text);
  return out;
}

}  // namespace fake

FakePlatform::FakePlatform(std::string_view scriptJson, std::function<void(std::string_view)> log)
    : state_(std::make_unique<State>(clock_, std::move(log))),
      recognizer_(makeFakeRecognizer(*state_)),
      microphone_(makeFakeMicrophone(*state_)),
      synthesizer_(makeFakeSynthesizer(*state_)),
      audioFiles_(makeFakeAudioFiles(*state_)) {
  std::optional<json::Object> parsed = json::parseObject(scriptJson);
  if (!parsed) throw FakeScriptError{"the script is not a JSON object"};
  const json::Object& script = *parsed;
  using R = ScriptReader;
  const std::string top = "script";
  R::allow(script, top,
           {"recognition",
            "supportedLocales",
            "installedLocales",
            "installable",
            "installError",
            "microphone",
            "voices",
            "speechSeconds",
            "speechError",
            "refusePause",
            "refuseResume",
            "audioFiles",
            "fileResults",
            "analysisSeconds",
            "microphoneAfterRequest",
            "microphoneFormat",
            "analyzerFormat",
            "formatError",
            "converter",
            "engineError",
            "captureLostAfter",
            "sounds",
            "micResults",
            "analyzerStalls",
            "modelError",
            "delays"});
  State& s = *state_;
  s.recognition = R::flag(script, "recognition", top, true);
  s.supported = R::strings(script, "supportedLocales", top);
  s.installed = R::strings(script, "installedLocales", top);
  s.installable = R::strings(script, "installable", top);
  s.voices = R::strings(script, "voices", top);
  s.refusePause = R::flag(script, "refusePause", top, false);
  s.refuseResume = R::flag(script, "refuseResume", top, false);
  s.installError = R::string(script, "installError", top);
  s.speechSeconds = R::number(script, "speechSeconds", top);
  s.speechError = R::string(script, "speechError", top);
  s.microphone = R::status(script, "microphone", top, MicrophoneStatus::NotDetermined);
  s.afterRequest = R::status(script, "microphoneAfterRequest", top, MicrophoneStatus::Authorized);
  if (const json::Value* v = script.if_contains("audioFiles")) {
    for (const auto& [path, seconds] : R::object(*v, "script: \"audioFiles\"")) {
      s.audioFileSeconds[std::string(path)] = R::number(seconds, "audio file \"" + std::string(path) + "\"");
    }
  }
  auto results = [&](std::string_view key, std::vector<State::ScriptedResult>& out) {
    for (const json::Value& item : R::array(script, key, top)) {
      std::string where = std::string(key) + " entry";
      const json::Object& result = R::object(item, where);
      R::allow(result, where, {"text", "final", "at"});
      std::optional<std::string> text = R::string(result, "text", where);
      if (!text) throw FakeScriptError{where + ": \"text\" is missing"};
      out.push_back(State::ScriptedResult{*text, R::flag(result, "final", where, false),
                                          R::number(result, "at", where).value_or(0)});
    }
  };
  results("fileResults", s.fileResults);
  results("micResults", s.micResults);
  auto format = [&](std::string_view key, std::optional<AudioFormat>& out) {
    const json::Value* v = script.if_contains(key);
    if (!v) return;
    if (v->is_null()) {
      out.reset();
      return;
    }
    std::string where(key);
    const json::Object& o = R::object(*v, where);
    R::allow(o, where, {"sampleRate", "channels"});
    out = AudioFormat{R::requiredNumber(o, "sampleRate", where),
                      static_cast<int>(R::requiredNumber(o, "channels", where))};
  };
  format("microphoneFormat", s.microphoneFormat);
  format("analyzerFormat", s.analyzerFormat);
  s.formatError = R::string(script, "formatError", top);
  s.converterExists = R::flag(script, "converter", top, true);
  s.analyzerStalls = R::flag(script, "analyzerStalls", top, false);
  s.engineError = R::string(script, "engineError", top);
  s.captureLostAfter = R::number(script, "captureLostAfter", top);
  s.modelError = R::string(script, "modelError", top);
  for (const json::Value& item : R::array(script, "sounds", top)) {
    const json::Object& o = R::object(item, "sound");
    R::allow(o, "sound", {"from", "to", "level"});
    s.sounds.push_back(State::Sound{R::requiredNumber(o, "from", "sound"), R::requiredNumber(o, "to", "sound"),
                                    static_cast<float>(R::requiredNumber(o, "level", "sound"))});
  }
  s.analysisSeconds = R::number(script, "analysisSeconds", top);
  if (const json::Value* v = script.if_contains("delays")) {
    static constexpr std::string_view operations[] = {
        "supportedLocales",   "installedLocales", "supportedLocale", "assetInstallationRequest",
        "downloadAndInstall", "finalize",         "loadModel",       "inputFormat",
        "engineStart"};
    for (const auto& [key, delay] : R::object(*v, "script: \"delays\"")) {
      if (std::find(std::begin(operations), std::end(operations), key) == std::end(operations)) {
        throw FakeScriptError{"delays: unknown key \"" + std::string(key) + "\""};
      }
      s.delays[std::string(key)] =
          delay.is_null() ? std::nullopt : std::optional(R::number(delay, "delays: \"" + std::string(key) + "\""));
    }
  }
}

FakePlatform::~FakePlatform() = default;

bool FakePlatform::recognitionSupported() { return state_->recognition; }
Recognizer& FakePlatform::recognizer() { return *recognizer_; }
Microphone& FakePlatform::microphone() { return *microphone_; }
Synthesizer& FakePlatform::synthesizer() { return *synthesizer_; }
AudioFiles& FakePlatform::audioFiles() { return *audioFiles_; }

}  // namespace norvale::audio
