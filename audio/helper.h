// The run of the speech helper process: standard input read on a thread of
// its own, every line handed to the session on the main-thread loop, and the
// shutdown at the end of input.
#pragma once

#include "audio/loop.h"
#include "audio/platform/speech_platform.h"

namespace norvale::audio {

// Reads `inputFd` to its end, handles every line, shuts the session down and
// returns the exit status. The platform must outlive the call; the loop is
// finished when it returns.
int runAudioHelper(HelperLoop& loop, SpeechPlatform& platform, int inputFd);

}  // namespace norvale::audio
