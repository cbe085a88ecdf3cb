// The run of the speech helper process: standard input read on a thread of
// its own, every line handed to the session on the main-thread loop, and the
// shutdown at the end of input.
#pragma once

#include "audio/loop.h"
#include "audio/platform/speech_platform.h"

#include <functional>
#include <memory>

namespace norvale::audio {

// The whole process: the version request, the helper texts, then one session
// on the platform `makePlatform` builds on the loop (it may return null after
// writing why to standard error: the exit status is then 2). Returns the exit
// status.
int runAudioProcess(int argc, char** argv,
                    const std::function<std::unique_ptr<SpeechPlatform>(HelperLoop&)>& makePlatform);

// Reads `inputFd` to its end, handles every line, shuts the session down and
// returns the exit status. The platform must outlive the call; the loop is
// finished when it returns.
int runAudioHelper(HelperLoop& loop, SpeechPlatform& platform, int inputFd);

}  // namespace norvale::audio
