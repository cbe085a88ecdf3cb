#include "audio/input_pump.h"

#include <gtest/gtest.h>

namespace norvale::audio {
namespace {

struct Halving : AudioConverter {
  bool fail = false;
  bool convert(const float* in, int frames, std::vector<float>& out) override {
    if (fail) return false;
    for (int i = 0; i < frames; i += 2) out.push_back(in[i]);
    return true;
  }
};

TEST(IsSound, ThresholdIsExclusiveOnChannelZero) {
  // Two equal samples sum and average without rounding, so the RMS is
  // exactly the threshold.
  std::vector<float> exact(2, kSoundThreshold), above(kCaptureFrames, 0.0121f);
  EXPECT_FALSE(isSound(exact.data(), 2, 1));
  EXPECT_TRUE(isSound(above.data(), kCaptureFrames, 1));
  // Stereo: channel 0 silent, channel 1 loud.
  std::vector<float> stereo;
  for (int i = 0; i < 100; ++i) stereo.insert(stereo.end(), {0.0f, 0.9f});
  EXPECT_FALSE(isSound(stereo.data(), 100, 2));
  EXPECT_FALSE(isSound(nullptr, 0, 1));
}

TEST(InputPump, QueuesUntilFullThenReportsLostInputAndNothingAfterStop) {
  auto stream = std::make_shared<InputStream>();
  auto converter = std::make_unique<Halving>();
  Halving* raw = converter.get();
  int sounds = 0, failures = 0;
  InputPump pump(
      std::move(converter), stream, 1, [&] { ++sounds; }, [&] { ++failures; });
  std::vector<float> loud(kCaptureFrames, 0.5f), quiet(kCaptureFrames, 0.0f);
  for (std::size_t i = 0; i < InputStream::kCapacity; ++i) pump.accept(quiet.data(), kCaptureFrames);
  EXPECT_EQ(failures, 0);
  pump.accept(loud.data(), kCaptureFrames);
  EXPECT_EQ(std::make_pair(sounds, failures), std::make_pair(1, 1));
  bool ended = false;
  ASSERT_TRUE(stream->poll(ended));
  EXPECT_EQ(stream->poll(ended)->size(), static_cast<std::size_t>(kCaptureFrames / 2));
  raw->fail = true;
  pump.accept(quiet.data(), kCaptureFrames);
  EXPECT_EQ(failures, 2);
  pump.stop();
  pump.accept(loud.data(), kCaptureFrames);
  EXPECT_EQ(std::make_pair(sounds, failures), std::make_pair(1, 2));
  std::size_t left = 0;
  while (stream->next()) ++left;
  EXPECT_EQ(left, InputStream::kCapacity - 2);
}

}  // namespace
}  // namespace norvale::audio
