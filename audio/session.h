// One helper session: the host of the speech helper, driven by input lines
// on the main-thread loop, writing reply and event lines.
#pragma once

#include "audio/input_reader.h"
#include "audio/loop.h"
#include "audio/platform/speech_platform.h"

#include <functional>
#include <memory>
#include <string_view>

namespace norvale::audio {

class AudioSession {
 public:
  // `writeLine` gets each output line without its line feed. Starts the
  // first capability refresh.
  AudioSession(HelperLoop& loop, SpeechPlatform& platform, std::function<void(std::string_view)> writeLine);
  ~AudioSession();
  // Starts a task that handles one line.
  void receive(InputLine line);
  // Starts the shutdown; `done` runs on the loop once every operation has
  // ended and no platform work of the session runs on another thread.
  void shutdown(std::function<void()> done);

  struct Host;

 private:
  std::unique_ptr<Host> host_;
};

}  // namespace norvale::audio
