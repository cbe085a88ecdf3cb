#include "audio/platform/pulse_connection.h"

#include <cmath>

namespace norvale::audio {

PulseConnection::PulseConnection() : loop_(pa_threaded_mainloop_new()) { pa_threaded_mainloop_start(loop_); }

PulseConnection::~PulseConnection() {
  {
    Lock lock(*this);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::waitFor(double seconds, const std::function<bool()>& done) {
  if (done()) return true;
  bool expired = false;
  PulseTimer timer(*this, seconds, [this, &expired] {
    expired = true;
    signal();
  });
  while (!done()) {
    if (expired) return false;
    wait();
  }
  return true;
}

pa_context* PulseConnection::ready(std::string& error) {
  if (!context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) connect();
  if (!context_) {
    unreachable_ = true;
    error = "The sound server cannot be reached.";
    return nullptr;
  }
  // A context still connecting to a stopped server is kept: it becomes
  // ready once the server runs again.
  pa_context* context = context_;
  bool settled = waitFor(kPulseAnswerSeconds, [context] {
    pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) {
    unreachable_ = false;
    error = "The sound server did not answer.";
    return nullptr;
  }
  if (pa_context_get_state(context) == PA_CONTEXT_READY) {
    unreachable_ = false;
    return context;
  }
  unreachable_ = true;
  error = std::string("The sound server cannot be reached: ") + pa_strerror(pa_context_errno(context));
  return nullptr;
}

void PulseConnection::connect() {
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  context_ = pa_context_new(api(), "norvale-mac-audio");
  if (!context_) return;
  pa_context_set_state_callback(
      context_, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); }, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    pa_context_unref(context_);
    context_ = nullptr;
  }
}

void PulseConnection::discard(pa_stream* stream) {
  if (!stream) return;
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
    // The server has not confirmed the stream yet, so it cannot be
    // disconnected now; it is once the server has. Our reference goes when
    // the stream has ended.
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* s, void*) {
          pa_stream_state_t state = pa_stream_get_state(s);
          if (state == PA_STREAM_READY) {
            pa_stream_disconnect(s);
          } else if (!PA_STREAM_IS_GOOD(state)) {
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
          }
        },
        nullptr);
    return;
  }
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

namespace {

timeval fromNow(double seconds) {
  timeval when;
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(std::llround(std::max(0.0, seconds) * 1e6)));
  return when;
}

}  // namespace

PulseTimer::PulseTimer(PulseConnection& pulse, double seconds, std::function<void()> work)
    : api_(pulse.api()), work_(std::move(work)) {
  timeval when = fromNow(seconds);
  event_ = api_->time_new(
      api_, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        auto* timer = static_cast<PulseTimer*>(self);
        if (timer->work_) timer->work_();
      },
      this);
}

void PulseTimer::restart(double seconds) {
  timeval when = fromNow(seconds);
  if (event_) api_->time_restart(event_, &when);
}

PulseTimer::~PulseTimer() {
  if (event_) api_->time_free(event_);
}

}  // namespace norvale::audio
