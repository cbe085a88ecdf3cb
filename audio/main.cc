// norvale-mac-audio: start-up, then one helper session over the standard
// streams until input ends.
#include "audio/helper.h"
#include "audio/loop.h"
#include "audio/platform/linux_platform.h"
#include "audio/scripted_platform.h"
#include "audio/text_keys.h"
#include "shared/standard_error.h"
#include "shared/text_catalog.h"
#include "shared/version.h"

#include <csignal>
#include <cstdlib>

using namespace norvale;
using namespace norvale::audio;

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (isVersionRequest(arguments)) {
    writeAll(1, audioVersionLine());
    return 0;
  }
  const TextCatalog* catalog = textCatalog([] { return loadTextCatalog(audioTextSource(), audioTextKeys()); });
  if (!catalog) {
    writeStandardErrorLine("The helper texts named by ZORVIK_TEXTE and ZORVIK_VARIANTE are missing or incomplete.");
    return 2;
  }
  // A parent that stops reading must not kill the helper mid-line.
  std::signal(SIGPIPE, SIG_IGN);

  // The loop outlives the platform: the platform's threads post to it until
  // they are joined.
  HelperLoop loop;
  if (const char* script = std::getenv("NORVALE_AUDIO_FAKE")) {
    std::unique_ptr<ScriptedPlatform> scripted;
    try {
      scripted = std::make_unique<ScriptedPlatform>(loop, script, std::getenv("NORVALE_AUDIO_FAKE_TIME"));
    } catch (const FakeScriptError& error) {
      writeStandardErrorLine("Bad fake platform script: " + error.reason);
      return 2;
    }
    return runAudioHelper(loop, scripted->platform(), 0);
  }
  std::unique_ptr<SpeechPlatform> platform = makeLinuxPlatform(loop, loop.steadyClock());
  return runAudioHelper(loop, *platform, 0);
}
