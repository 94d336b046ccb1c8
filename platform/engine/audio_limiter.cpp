/*
 * Scales each frame by one running gain that falls at once and recovers exponentially, carried
 * over between process() calls so that consecutive buffers join smoothly.
 */
#include "platform/engine/audio_limiter.h"

#include <algorithm>
#include <cmath>

namespace engine {

PeakLimiter::PeakLimiter(float ceiling, int sampleRate, float releaseSeconds)
    : ceiling_(std::max(1.0f, ceiling)) {
  // At least one frame, which avoids dividing by zero; 0.08 s at 44100 gives 3528.
  float frames = std::max(1.0f, releaseSeconds * static_cast<float>(std::max(1, sampleRate)));
  release_ = 1.0f - std::exp(-1.0f / frames);
}

void PeakLimiter::process(float* samples, size_t frames, int channels) {
  const size_t n = static_cast<size_t>(std::max(1, channels));
  for (size_t f = 0; f < frames; ++f) {
    float* frame = samples + f * n;
    float peak = 0;
    for (size_t c = 0; c < n; ++c) peak = std::max(peak, std::fabs(frame[c]));
    // The gain this frame may have: recovering towards 1, never above what keeps it under.
    float allowed = peak > ceiling_ ? ceiling_ / peak : 1.0f;
    // With ceiling 29000, a peak of 58000 allows 0.5.
    gain_ = std::min(allowed, gain_ + (1.0f - gain_) * release_);
    for (size_t c = 0; c < n; ++c) frame[c] *= gain_;
  }
}

}  // namespace engine
