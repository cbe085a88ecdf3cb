// The connection to the PulseAudio server shared by playback and capture.
// Everything here is used with the threaded main loop locked (Lock). Nothing
// waits without a time limit: a stopped server is an error after
// kPulseAnswerSeconds, never a hang.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

namespace norvale::audio {

// How long the server may take to answer one request.
inline constexpr double kPulseAnswerSeconds = 2.0;

class PulseConnection {
 public:
  PulseConnection();
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  struct Lock {
    explicit Lock(PulseConnection& c) : connection(c) { pa_threaded_mainloop_lock(c.loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(connection.loop_); }
    PulseConnection& connection;
  };

  // Wakes every thread waiting in wait() or waitFor().
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  // Waits for a signal without a limit; only for waits the caller ends
  // itself (a paused stream).
  void wait() { pa_threaded_mainloop_wait(loop_); }
  // Waits, releasing the lock meanwhile, until `done()` holds or `seconds`
  // have passed; false on the time limit.
  bool waitFor(double seconds, const std::function<bool()>& done);

  // The connected context, reconnecting after a failure; null when the
  // server cannot be reached, refused the connection or did not answer in
  // time, and `error` then says which. Waits: never call on the main thread.
  pa_context* ready(std::string& error);

  // True when the last ready() failed because no server is there at all
  // (as opposed to one that did not answer).
  bool unreachable() const { return unreachable_; }

  pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop_); }

  // Lets go of a stream at once, also one the server has not confirmed yet
  // (it is disconnected as soon as the server does), so no playback or
  // capture stream outlives its use on the server.
  static void discard(pa_stream* stream);

 private:
  void connect();

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  bool unreachable_ = false;
};

// A one-shot timer on the PulseAudio thread; `work` runs there with the lock
// held. Create, cancel and destroy it with the lock held.
class PulseTimer {
 public:
  PulseTimer(PulseConnection& pulse, double seconds, std::function<void()> work);
  ~PulseTimer();
  PulseTimer(const PulseTimer&) = delete;
  PulseTimer& operator=(const PulseTimer&) = delete;
  // Fires once more, `seconds` from now; may be called from `work`.
  void restart(double seconds);

 private:
  pa_mainloop_api* api_;
  pa_time_event* event_ = nullptr;
  std::function<void()> work_;
};

}  // namespace norvale::audio
