// norvale-mac-audio: start-up, then one helper session over the standard
// streams until input ends.
#include "audio/helper.h"
#include "audio/platform/fake_platform.h"
#include "audio/platform/linux_platform.h"
#include "audio/text_keys.h"
#include "shared/standard_error.h"
#include "shared/text_catalog.h"
#include "shared/version.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace norvale;
using namespace norvale::audio;

namespace {

// Test-only: NORVALE_AUDIO_FAKE names a script for the fake platform;
// NORVALE_AUDIO_FAKE_TIME names a descriptor from which the test allows
// virtual time to pass (a socket; without it time runs freely);
// the fake logs the platform calls to standard error.
std::unique_ptr<SpeechPlatform> fakePlatform(HelperLoop& loop, const char* scriptPath) {
  std::ifstream file(scriptPath);
  std::stringstream script;
  script << file.rdbuf();
  auto platform = std::make_unique<FakePlatform>(script.str(), [](std::string_view line) {
    writeStandardErrorLine(std::string("fake: ").append(line));
  });
  VirtualClock& clock = platform->virtualClock();
  const char* timeFd = std::getenv("NORVALE_AUDIO_FAKE_TIME");
  if (!timeFd) {
    clock.runFreely();
    loop.setIdleHook([&clock] { return clock.fireNext(); });
    return platform;
  }
  // Each "<seconds>" line lets time run on; "ok" goes back once every timer
  // due by then has fired and the helper is idle again.
  int fd = std::atoi(timeFd);
  auto acks = std::make_shared<int>(0);
  loop.setIdleHook([&clock, acks, fd] {
    if (clock.fireNext()) return true;
    for (; *acks > 0; --*acks) writeAll(fd, "ok\n");
    return false;
  });
  std::thread([&loop, &clock, acks, fd] {
    std::string pending;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
      pending.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        double seconds = std::atof(pending.substr(0, end).c_str());
        loop.post([&clock, acks, seconds] {
          clock.allow(seconds);
          ++*acks;
        });
      }
    }
  }).detach();
  return platform;
}

}  // namespace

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

  HelperLoop loop;
  std::unique_ptr<SpeechPlatform> platform;
  if (const char* script = std::getenv("NORVALE_AUDIO_FAKE")) {
    try {
      platform = fakePlatform(loop, script);
    } catch (const FakeScriptError& error) {
      writeStandardErrorLine("Bad fake platform script: " + error.reason);
      return 2;
    }
  } else {
    platform = makeLinuxPlatform(loop, loop.steadyClock());
  }
  int status = runAudioHelper(loop, *platform, 0);
  platform.reset();
  return status;
}
