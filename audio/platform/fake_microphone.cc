// The scripted microphone: its permission, and capture at the scripted levels
// on the virtual clock.
#include "audio/platform/fake_parts.h"

namespace norvale::audio {

namespace {

class FakeMicrophone final : public Microphone {
 public:
  explicit FakeMicrophone(FakePlatform::State& state) : state_(state) {}

  MicrophoneStatus authorizationStatus() override { return state_.microphone; }
  void requestAccess(std::function<void()> done) override {
    state_.note("requestAccess");
    state_.clock.after(0, [this, done] {
      state_.microphone = state_.afterRequest;
      done();
    });
  }

  // Capture: one buffer every 2048 frames of virtual time, at the scripted
  // level.
  struct FakeEngine : AudioEngine {
    FakePlatform::State* state;
    std::function<void(const float*, int)> tap;
    std::function<void()> lost;
    int frames = 0;
    double started = 0;
    std::optional<Clock::TimerId> timer, lostTimer, answer;
    AudioFormat format() const { return state->microphoneFormat.value_or(AudioFormat{}); }
    void inputFormat(std::function<void(Outcome<AudioFormat>)> done) override {
      state->note("inputFormat");
      std::optional<std::string> error = state->formatError;
      AudioFormat f = format();
      answer = state->after("inputFormat", [this, done, error, f] {
        answer.reset();
        if (error)
          done(PlatformError{*error});
        else
          done(f);
      });
    }
    void start(int f, std::function<void(const float*, int)> t, std::function<void()> l,
               std::function<void(std::optional<PlatformError>)> done) override {
      answer = state->after("engineStart", [this, f, t = std::move(t), l = std::move(l), done]() mutable {
        answer.reset();
        if (state->engineError) {
          done(PlatformError{*state->engineError});
          return;
        }
        state->note("engine start");
        frames = f;
        tap = std::move(t);
        lost = std::move(l);
        started = state->clock.now();
        schedule();
        if (state->captureLostAfter) {
          lostTimer = state->clock.after(*state->captureLostAfter, [this] {
            lostTimer.reset();
            state->note("capture lost");
            auto l = std::move(lost);
            halt();
            if (l) l();
          });
        }
        done(std::nullopt);
      });
    }
    void schedule() {
      timer = state->clock.after(frames / format().sampleRate, [this] {
        double at = state->clock.now() - started;
        float level = 0;
        for (const auto& sound : state->sounds) {
          if (at >= sound.from && at < sound.to) level = sound.level;
        }
        std::vector<float> buffer(static_cast<std::size_t>(frames * format().channels), level);
        tap(buffer.data(), frames);
        schedule();
      });
    }
    void halt() {
      for (auto* t : {&timer, &lostTimer}) {
        if (*t) state->clock.cancel(**t);
        t->reset();
      }
      if (tap) state->note("engine stop");
      tap = nullptr;
      lost = nullptr;
    }
    void stop() override {
      if (answer) state->clock.cancel(*answer);
      answer.reset();
      halt();
    }
    ~FakeEngine() override { stop(); }
  };
  std::unique_ptr<AudioEngine> makeEngine() override {
    auto engine = std::make_unique<FakeEngine>();
    engine->state = &state_;
    return engine;
  }

 private:
  FakePlatform::State& state_;
};

}  // namespace

std::unique_ptr<Microphone> makeFakeMicrophone(FakePlatform::State& state) {
  return std::make_unique<FakeMicrophone>(state);
}

}  // namespace norvale::audio
