// Sound output through SDL_mixer: an AudioBackend that plays each source's clip on a mixer
// channel (so effects overlap), with looping, volume, pause and stop; and loading of the game's
// WAV clips into AudioClip PCM. This header needs no SDL headers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/audio.h"
#include "platform/engine/engine.h"

namespace sdl {

class MixerAudio : public engine::AudioBackend {
 public:
  // Opens the default audio device (SDL's audio driver picks it; SDL_AUDIODRIVER may name
  // one). Null, with a reason, when there is no usable device.
  static std::unique_ptr<MixerAudio> open(std::string* why);
  ~MixerAudio() override;

  void play(int sourceId, std::shared_ptr<const engine::AudioClip> clip, float volume,
            bool loop) override;
  void stop(int sourceId) override;
  void pause(int sourceId) override;
  void resume(int sourceId) override;
  void setVolume(int sourceId, float volume) override;
  void setLoop(int sourceId, bool loop) override;
  bool isPlaying(int sourceId) const override;
  void advance(double seconds) override;

  // Silences everything while the application is paused (on) and goes on where each source
  // was (off). Sources the game paused itself stay paused.
  void hold(bool on);
  bool held() const { return held_; }
  // Mixer channels allocated (grows when every channel is busy).
  int channelCount() const;
  // Sample rate and channel count of the device.
  int deviceRate() const { return rate_; }
  int deviceChannels() const { return channels_; }

 private:
  MixerAudio();
  struct Impl;
  struct Voice;
  std::unique_ptr<Impl> impl_;
  bool held_ = false;
  int rate_ = 0, channels_ = 0;
};

// Replaces `clip`'s PCM, sample rate, channel count and duration with the WAV file's contents
// (converted to 16-bit samples). False, with a reason, when the file cannot be read.
bool loadWavInto(engine::AudioClip& clip, const std::string& path, std::string* why);

// The folder the build writes the game's clips to.
std::string defaultSoundDir();

// One clip to fill from a WAV file: its sound id, resource path, file name in the sound folder
// and what it is (the last two for the warning when it cannot be read).
struct SoundFile {
  int id = 0;
  std::string resourcePath;
  std::string file;
  std::string what;
};

// Fills each clip of `sounds` from its WAV file in `dir`; a clip missing from resources is
// created and registered. Returns how many were loaded; each failure is a warning line.
int loadSoundFiles(engine::Engine& e, const std::string& dir, const std::vector<SoundFile>& sounds);

}  // namespace sdl
