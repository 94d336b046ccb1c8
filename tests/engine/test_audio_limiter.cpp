// The mix's peak limiter: loud meetings of sounds are turned down under the ceiling at once,
// quiet passages go through untouched, and the gain comes back after a peak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/engine/audio_limiter.h"
#include "platform/engine/audio_mixdown.h"

namespace {

using engine::PeakLimiter;

std::vector<float> sine(float amplitude, int frames, int rate = 1000, float hz = 50) {
  std::vector<float> v(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    v[static_cast<size_t>(i)] =
        amplitude * std::sin(6.2831853f * hz * static_cast<float>(i) / static_cast<float>(rate));
  return v;
}

float peakOf(const std::vector<float>& v) {
  float p = 0;
  for (float x : v) p = std::max(p, std::fabs(x));
  return p;
}

TEST(PeakLimiter, KeepsEveryLevelUnderTheCeilingAndLeavesQuietSoundAlone) {
  struct Case {
    float amplitude;
    bool touched;
  };
  const Case cases[] = {{1000, false}, {28000, false}, {40000, true}, {3 * 32767.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amplitude);
    std::vector<float> v = sine(c.amplitude, 2000);
    const std::vector<float> before = v;
    PeakLimiter lim(PeakLimiter::kMixCeiling, 1000);
    lim.process(v.data(), v.size());
    EXPECT_LE(peakOf(v), PeakLimiter::kMixCeiling + 0.5f);
    EXPECT_EQ(v != before, c.touched);
    if (!c.touched) continue;
    // Turned down, not squared off: the louder half-waves still rise and fall.
    int rising = 0;
    for (size_t i = 1; i < 20; ++i) rising += v[i] > v[i - 1];
    EXPECT_GE(rising, 4);
  }
}

TEST(PeakLimiter, GainComesBackAfterAPeakAndStereoFramesShareIt) {
  PeakLimiter lim(1000, 1000, 0.05f);
  std::vector<float> burst = {4000, -100};  // one stereo frame: the left is four times too loud
  lim.process(burst.data(), 1, 2);
  EXPECT_FLOAT_EQ(burst[0], 1000);
  EXPECT_FLOAT_EQ(burst[1], -25);  // the right gets the same gain
  std::vector<float> quiet(2 * 500, 100.0f);
  lim.process(quiet.data(), 500, 2);
  EXPECT_LT(quiet[0], 100.0f);
  EXPECT_GT(quiet.back(), 99.0f);  // half a second later the gain is back
}

TEST(PeakLimiter, TheMixdownFileIsTheLimitedTrack) {
  auto clip = std::make_shared<engine::AudioClip>();
  clip->sampleRate = 100;
  clip->samples.assign(100, 30000);
  clip->duration = 1;
  engine::MixdownAudioBackend mix(100);
  mix.play(1, clip, 1.0f, false);
  mix.play(2, clip, 1.0f, false);  // two full-scale sounds meet
  mix.advance(1.0);
  EXPECT_FLOAT_EQ(peakOf(mix.track()), 60000);
  EXPECT_LE(peakOf(mix.limitedTrack()), PeakLimiter::kMixCeiling + 0.5f);
}

}  // namespace
