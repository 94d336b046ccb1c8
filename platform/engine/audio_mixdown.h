// A recording backend that also mixes what it plays into one mono track, as a speaker would
// have sounded, so a headless run can be listened to afterwards. Clips are summed at their
// volume from their PCM (a clip without samples is silent), resampled to the track's rate by
// the nearest sample; the written file is the track through the mix's peak limiter, so sounds
// that meet are turned down instead of clipped.
//
// The track is either kept in memory (track(), writeWav) or streamed into its file as it is
// mixed (streamTo, finishStream), which keeps the memory of a run of any length to one frame's
// samples. Both write the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/engine/audio.h"
#include "platform/engine/audio_limiter.h"

namespace engine {

// The most samples a 16-bit mono WAV file can hold: its sizes are 32-bit (at 44,100 Hz a little
// over 13.5 hours).
constexpr uint64_t kMaxWavSamples = (0xFFFFFFFFull - 36) / 2;

class MixdownAudioBackend : public RecordingAudioBackend {
 public:
  static constexpr int kDefaultSampleRate = 44100;
  explicit MixdownAudioBackend(int sampleRate = kDefaultSampleRate);
  ~MixdownAudioBackend() override;  // a stream not finished leaves nothing behind
  MixdownAudioBackend(const MixdownAudioBackend&) = delete;
  MixdownAudioBackend& operator=(const MixdownAudioBackend&) = delete;

  void advance(double seconds) override;

  int sampleRate() const { return rate_; }
  // Samples mixed so far.
  uint64_t samplesMixed() const { return mixed_; }
  // The mixed track so far, one value per sample in 16-bit units (not yet limited). Empty
  // while streaming.
  const std::vector<float>& track() const { return track_; }
  // The track as it is written: through a PeakLimiter at PeakLimiter::kMixCeiling.
  std::vector<float> limitedTrack() const;
  // Writes the limited track as a 16-bit PCM mono WAV file. False, with a reason naming the file,
  // when it cannot be written.
  bool writeWav(const std::string& path, std::string* why) const;

  // From now on (before anything is mixed) writes the limited track into a WAV file for `path`
  // as it is mixed: into `path`.part, moved over `path` by finishStream, or, when `path` is
  // not a plain file (a pipe, a device), into an unnamed temporary file that finishStream copies
  // to it. False, with a reason naming the file, when that file cannot be made.
  bool streamTo(const std::string& path, std::string* why);
  // Completes the streamed file and puts it in place, whole or not at all: a write that failed
  // during the mix (a full disk), or a track longer than a WAV file holds, gives false with the
  // reason, and what was at the path is left as it was.
  bool finishStream(std::string* why);

 private:
  void emit(std::vector<float>& samples);
  void dropStream();

  int rate_;
  uint64_t mixed_ = 0;
  std::vector<float> track_;  // the whole track, when it is kept in memory
  // Streaming:
  std::string path_;            // the file asked for
  std::string file_;            // the file it names (through links)
  std::string part_;            // the file written, when it is moved into place at the end
  std::FILE* spool_ = nullptr;  // open while streaming
  std::vector<float> chunk_;    // one advance's samples
  std::vector<char> bytes_;     // the same as 16-bit little-endian values
  PeakLimiter limiter_;
  std::string failure_;  // the first reason the stream cannot be completed
};

// Writes 16-bit PCM mono samples as a canonical WAV file, whole or not at all (a failed write
// leaves what was at `path` as it was).
bool writeWavFile(const std::string& path, const std::vector<int16_t>& samples, int sampleRate,
                  std::string* why);

}  // namespace engine
