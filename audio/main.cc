// norvale-mac-audio: start-up, then one helper session over the standard
// streams on the Linux backend until input ends.
#include "audio/helper.h"
#include "audio/platform/linux_platform.h"

int main(int argc, char** argv) {
  using namespace norvale::audio;
  return runAudioProcess(argc, argv, [](HelperLoop& loop) { return makeLinuxPlatform(loop, loop.steadyClock()); });
}
