// Synthesis speed of the speech helper's espeak-ng set-up (synchronous
// synthesis in 20 ms chunks, default rate, the voice the helper would pick),
// as seconds of computing per second of speech.
#include "audio/platform/espeak_voices.h"

#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>

#include <string>
#include <vector>

namespace {

using namespace norvale::audio;

std::size_t samples = 0;

int collect(short*, int count, espeak_EVENT*) {
  if (count > 0) samples += static_cast<std::size_t>(count);
  return 0;
}

void Synthesis(benchmark::State& state, const char* locale, const char* text) {
  static int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 20, nullptr, 0);
  espeak_SetSynthCallback(collect);
  std::vector<InstalledVoice> voices;
  for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
    voices.push_back(InstalledVoice{(*v)->name, espeakLanguages((*v)->languages)});
  }
  auto voice = chooseVoice(voices, locale);
  if (!voice || rate <= 0) {
    state.SkipWithError("no voice");
    return;
  }
  espeak_SetVoiceByName(voice->name.c_str());
  std::string words(text);
  double audioSeconds = 0;
  for (auto _ : state) {
    samples = 0;
    espeak_Synth(words.c_str(), words.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    audioSeconds = static_cast<double>(samples) / rate;
  }
  state.counters["audio_seconds"] = audioSeconds;
}

constexpr const char* kSentence = "The quick brown fox jumps over the lazy dog, and then it runs away into the woods.";

BENCHMARK_CAPTURE(Synthesis, OneSentence, "en-GB", kSentence)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
