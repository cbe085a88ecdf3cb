// The speech helper's main thread: the loop every task runs on, and the run
// of one helper session from the first input line to the end of input.
#pragma once

#include "audio/platform/speech_platform.h"

#include <functional>
#include <memory>
#include <string>

namespace norvale::audio {

// The main-thread loop. Work posted from any thread runs on the thread that
// calls run(), one handler at a time.
class HelperLoop : public MainThread {
 public:
  HelperLoop();
  ~HelperLoop() override;
  HelperLoop(const HelperLoop&) = delete;
  HelperLoop& operator=(const HelperLoop&) = delete;

  void post(std::function<void()> work) override;

  // Called whenever nothing is ready to run; returns true when it started
  // something. The fake platform's virtual clock moves here, so its timers
  // fire only once every ready task has gone as far as it can.
  void setIdleHook(std::function<bool()> hook);

  // A Clock on the real monotonic time, with timers on this loop.
  Clock& steadyClock();

  // Runs handlers until finish() is called.
  void run();
  void finish();
  // Runs every ready handler and idle-hook step, then returns. For the fuzz
  // target, which drives the loop by hand.
  void runUntilIdle();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One input line as the reader delivers it: the bytes without the line feed,
// or the mark that the line was longer than the helper accepts (its bytes are
// then dropped, so memory stays bounded).
struct InputLine {
  std::string text;
  bool overlong = false;
};

// Splits a byte stream into InputLines at line feeds; a final line without a
// line feed is delivered by end().
class LineSplitter {
 public:
  void feed(std::string_view bytes, const std::function<void(InputLine)>& deliver);
  void end(const std::function<void(InputLine)>& deliver);

 private:
  std::string current_;
  bool overlong_ = false;
};

// The host of one helper session, driven by input lines.
class AudioSession {
 public:
  // `writeLine` gets each output line without its line feed.
  AudioSession(HelperLoop& loop, SpeechPlatform& platform, std::function<void(std::string_view)> writeLine);
  ~AudioSession();
  // Starts a task that handles one line.
  void receive(InputLine line);
  // Starts the shutdown; `done` runs when it has ended all work.
  void shutdown(std::function<void()> done);

 private:
  struct Host;
  std::unique_ptr<Host> host_;
};

// Reads `inputFd` to its end, handles every line and shuts down; returns the
// exit status.
int runAudioHelper(HelperLoop& loop, SpeechPlatform& platform, int inputFd);

}  // namespace norvale::audio
