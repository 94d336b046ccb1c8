// A fingerprint of a run, to show that the same script, seed and build give the same run. At
// every whole second of frame time the state of the game is hashed: the active scene and the
// game time, the game's shared flags and counters, and for every scene object in creation order
// its name, whether it is shown and its world position, rotation and scale. The per-second
// hashes are chained into one value, printed at the end of a headless run (and of a recorded
// window run) as "run: state hash <16 hex digits> after <N> s".
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/engine.h"

namespace content {

class RunStateHash {
 public:
  // After each frame: its number (1 for the first) and the frame delay in seconds.
  void afterFrame(const engine::Engine& e, int64_t frame, double dt);

  uint64_t value() const { return chain_; }
  int64_t seconds() const { return samples_; }
  // "run: state hash 0123456789abcdef after 12 s".
  std::string line() const;

  // The hash of the state now.
  static uint64_t stateOf(const engine::Engine& e);

 private:
  uint64_t chain_ = 14695981039346656037ull;  // FNV-1a offset basis
  int64_t samples_ = 0;
};

}  // namespace content
