// A peak limiter for the final mix: what several sounds sum to never goes past its ceiling.
// The gain drops at once on a sample that would pass the ceiling and comes back smoothly
// (release), so a loud meeting of sounds is turned down instead of clipped. Frames of
// interleaved channels share one gain, so the stereo image stays where it was.
#pragma once

#include <cstddef>

namespace engine {

class PeakLimiter {
 public:
  // `ceiling` in the samples' own units (32767 for 16-bit values); `releaseSeconds` is how long
  // the gain takes to come back most of the way (about 63%) at `sampleRate`.
  PeakLimiter(float ceiling, int sampleRate, float releaseSeconds = 0.08f);

  // Limits `frames` frames of `channels` interleaved samples in place.
  void process(float* samples, size_t frames, int channels = 1);
  // Gain applied to the last frame (1: untouched).
  float gain() const { return gain_; }

  // The ceiling of the game's mixes: about -1 dB below 16-bit full scale.
  static constexpr float kMixCeiling = 29000.0f;

 private:
  float ceiling_;
  float release_;  // share of the distance back to 1 regained per frame
  float gain_ = 1;
};

}  // namespace engine
