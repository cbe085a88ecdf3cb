// The fake platform as the test driver of the protocol (fake_main.cc) runs
// it: NORVALE_AUDIO_FAKE names a script (the format is in
// audio/platform/fake_platform.h); NORVALE_AUDIO_FAKE_TIME optionally names an
// inherited socket descriptor on which each "<seconds>" line lets virtual time
// run on, answered with "ok" once every timer due by then has fired and the
// helper is idle again (without it, time runs freely). Platform calls are
// logged to standard error, one "fake: " line each.
#pragma once

#include "audio/loop.h"
#include "audio/platform/fake_platform.h"

#include <string>
#include <thread>

namespace norvale::audio {

class ScriptedPlatform : public FakePlatform {
 public:
  // Throws FakeScriptError when the script cannot be read or is invalid.
  ScriptedPlatform(HelperLoop& loop, const std::string& scriptPath, const char* timeDescriptor);
  // Ends the thread reading the time socket before the platform goes.
  ~ScriptedPlatform() override;

 private:
  int timeFd_ = -1;
  std::thread timeReader_;
};

}  // namespace norvale::audio
