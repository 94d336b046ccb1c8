// A recording backend that also mixes what it plays into one mono track, as a speaker would
// have sounded, so a headless run can be listened to afterwards. Clips are summed at their
// volume from their PCM (a clip without samples is silent), resampled to the track's rate by
// the nearest sample; the written file is the track through the mix's peak limiter, so sounds
// that meet are turned down instead of clipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/audio.h"

namespace engine {

class MixdownAudioBackend : public RecordingAudioBackend {
 public:
  explicit MixdownAudioBackend(int sampleRate = 44100);

  void advance(double seconds) override;

  int sampleRate() const { return rate_; }
  // The mixed track so far, one value per sample in 16-bit units (not yet limited).
  const std::vector<float>& track() const { return track_; }
  // The track as it is written: through a PeakLimiter at PeakLimiter::kMixCeiling.
  std::vector<float> limitedTrack() const;
  // Writes the limited track as a 16-bit PCM mono WAV file. False, with a reason naming the file,
  // when it cannot be written.
  bool writeWav(const std::string& path, std::string* why) const;

 private:
  int rate_;
  std::vector<float> track_;
};

// Writes 16-bit PCM mono samples as a canonical WAV file, whole or not at all (a failed write
// leaves what was at `path` as it was).
bool writeWavFile(const std::string& path, const std::vector<int16_t>& samples, int sampleRate,
                  std::string* why);

}  // namespace engine
