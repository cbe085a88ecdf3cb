// The speech helper on the scripted fake platform, for the end-to-end tests
// of the protocol (never installed): the same process as norvale-mac-audio
// with the platform swapped, selected by NORVALE_AUDIO_FAKE (see
// scripted_platform.h).
#include "audio/helper.h"
#include "audio/scripted_platform.h"
#include "shared/standard_error.h"

#include <cstdlib>

int main(int argc, char** argv) {
  using namespace norvale;
  using namespace norvale::audio;
  return runAudioProcess(argc, argv, [](HelperLoop& loop) -> std::unique_ptr<SpeechPlatform> {
    const char* script = std::getenv("NORVALE_AUDIO_FAKE");
    if (!script) {
      writeStandardErrorLine("NORVALE_AUDIO_FAKE names no fake platform script.");
      return nullptr;
    }
    try {
      return std::make_unique<ScriptedPlatform>(loop, script, std::getenv("NORVALE_AUDIO_FAKE_TIME"));
    } catch (const FakeScriptError& error) {
      writeStandardErrorLine("Bad fake platform script: " + error.reason);
      return nullptr;
    }
  });
}
