// The scripted synthesizer: voices, and utterances that end on the virtual clock.
#include "audio/platform/fake_parts.h"

namespace norvale::audio {

namespace {

class FakeSynthesizer final : public Synthesizer {
 public:
  explicit FakeSynthesizer(FakePlatform::State& state) : state_(state) {}

  void setDelegate(std::function<void(const UtteranceEnded&)> d) override { delegate = std::move(d); }
  std::optional<Voice> voiceWithLanguage(const std::string& locale) override {
    std::string wanted = fake::lower(locale);
    for (const auto& voice : state_.voices) {
      if (fake::lower(voice) == wanted) return Voice{voice, fake::lower(voice)};
    }
    std::string language = wanted.substr(0, wanted.find('-'));
    for (const auto& voice : state_.voices) {
      if (fake::lower(voice) == language) return Voice{voice, fake::lower(voice)};
    }
    return std::nullopt;
  }
  void scheduleEnd(double seconds) {
    UtteranceId id = speaking->id;
    speaking->endsAt = state_.clock.now() + seconds;
    speaking->timer = state_.clock.after(seconds, [this, id] {
      speaking.reset();
      state_.note("finished " + std::to_string(id));
      if (state_.speechError) {
        if (delegate) delegate(UtteranceEnded{id, UtteranceEnd::Failed, PlatformError{*state_.speechError}});
        return;
      }
      if (delegate) delegate(UtteranceEnded{id, UtteranceEnd::Finished, std::nullopt});
    });
  }
  UtteranceId speak(const std::string& text, const Voice& voice) override {
    if (speaking) stop();
    UtteranceId id = ++nextUtterance;
    state_.note("speak " + std::to_string(id) + " voice=" + voice.name + " text=" + fake::quoted(text));
    speaking = Speaking{.id = id};
    if (state_.speechSeconds) scheduleEnd(*state_.speechSeconds);
    return id;
  }
  bool pause() override {
    state_.note("pause");
    if (state_.refusePause || !speaking || speaking->paused) return false;
    speaking->paused = true;
    if (speaking->timer) {
      state_.clock.cancel(*speaking->timer);
      speaking->timer.reset();
      speaking->remaining = speaking->endsAt - state_.clock.now();
    }
    return true;
  }
  bool resume() override {
    state_.note("resume");
    if (state_.refuseResume || !speaking || !speaking->paused) return false;
    speaking->paused = false;
    if (state_.speechSeconds) scheduleEnd(speaking->remaining);
    return true;
  }
  void stop() override {
    if (!speaking) return;
    UtteranceId id = speaking->id;
    if (speaking->timer) state_.clock.cancel(*speaking->timer);
    speaking.reset();
    state_.note("stop " + std::to_string(id));
    state_.clock.after(0, [this, id] {
      if (delegate) delegate(UtteranceEnded{id, UtteranceEnd::Cancelled, std::nullopt});
    });
  }

 private:
  // The utterance being spoken, if any.
  struct Speaking {
    UtteranceId id;
    bool paused = false;
    double remaining = 0;  // seconds of speech left when paused
    double endsAt = 0;
    std::optional<Clock::TimerId> timer;
  };
  std::optional<Speaking> speaking;
  UtteranceId nextUtterance = 0;
  std::function<void(const UtteranceEnded&)> delegate;
  FakePlatform::State& state_;
};

}  // namespace

std::unique_ptr<Synthesizer> makeFakeSynthesizer(FakePlatform::State& state) {
  return std::make_unique<FakeSynthesizer>(state);
}

}  // namespace norvale::audio
