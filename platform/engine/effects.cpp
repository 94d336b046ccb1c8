/*
 * Keeps a particle effect's play state in scaled time; a one-shot's end is worked out when asked,
 * so playing_ stays set after it.
 */
#include "platform/engine/effects.h"

#include "platform/engine/engine.h"

namespace engine {

void ParticleEffect::play() {
  playing_ = true;
  startedAt_ = engine().time().time;
  playTimes_.push_back(startedAt_);
}

void ParticleEffect::stop() {
  playing_ = false;
}

bool ParticleEffect::isPlaying() const {
  if (!playing_) return false;
  return loop || engine().time().time - startedAt_ < static_cast<double>(duration);
}

void ParticleEffect::awake() {
  if (playOnAwake) play();
}

}  // namespace engine
