// Audio clips, audio sources and the output backend behind them.
// An AudioSource plays one clip at a time through its engine's AudioBackend; play() always
// starts the clip from its beginning. Playback runs on real (unscaled) time: each frame,
// right after input, the backend is advanced by that frame's unscaled delay, so a clip that
// does not loop reads as stopped from the first frame at or past its duration. Headless runs and
// tests use RecordingAudioBackend, which records every call. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/engine.h"

namespace engine {

// A sound asset, shared by the sources that play it (Resources::load<AudioClip>(path)).
// A clip may be made on demand: it has its duration from the start and a `render` that makes
// its PCM when a backend that mixes first asks for it (pcm()), so a run whose backend only times
// its clips never makes them.
struct AudioClip {
  std::string name;
  float duration = 0;      // seconds
  int sampleRate = 44100;  // samples per second per channel, for a real backend
  int channels = 1;        // 1 mono, 2 interleaved stereo
  // PCM; may be empty (recording backend, tests). Filled by `render` at the first pcm() while
  // empty.
  mutable std::vector<int16_t> samples;
  // Makes the PCM; unset for a clip whose samples are given.
  std::function<std::vector<int16_t>()> render;

  // The PCM a backend plays: `samples`, made by `render` first while they are empty.
  const std::vector<int16_t>& pcm() const;
};

// The output device. Source ids are small positive integers handed out by AudioSystem; a
// backend keeps at most one playing clip per source id.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Starts `clip` (never null) on the source from its beginning, replacing what it played.
  virtual void play(int sourceId, std::shared_ptr<const AudioClip> clip, float volume,
                    bool loop) = 0;
  virtual void stop(int sourceId) = 0;
  // Holds playback where it is; resume() goes on from there. Both do nothing when idle.
  virtual void pause(int sourceId) = 0;
  virtual void resume(int sourceId) = 0;
  virtual void setVolume(int sourceId, float volume) = 0;  // 0..1
  // Takes effect at the end of the current pass: a source that stops looping ends there.
  virtual void setLoop(int sourceId, bool loop) = 0;
  // Playing and not paused.
  virtual bool isPlaying(int sourceId) const = 0;
  // Moves the backend's clock on by `seconds` of real time (called once per frame).
  virtual void advance(double /*seconds*/) {}
};

// Records every call and simulates playback time. Query it from tests through
// AudioSystem::recorder().
class RecordingAudioBackend : public AudioBackend {
 public:
  enum class Kind { Play, Stop, Pause, Resume, SetVolume, SetLoop, Ended };
  struct Call {
    Kind kind;
    int sourceId;
    std::string clip;  // the clip the source holds (empty when none)
    float volume;      // the source's volume after the call
    bool loop;         // the source's looping after the call
    double time;       // the backend's clock, seconds since it was made
  };

  void play(int sourceId, std::shared_ptr<const AudioClip> clip, float volume, bool loop) override;
  void stop(int sourceId) override;
  void pause(int sourceId) override;
  void resume(int sourceId) override;
  void setVolume(int sourceId, float volume) override;
  void setLoop(int sourceId, bool loop) override;
  bool isPlaying(int sourceId) const override;
  void advance(double seconds) override;

  const std::vector<Call>& calls() const { return calls_; }
  // Only the Play calls, in order.
  std::vector<Call> plays() const;
  // Clip names of the Play calls, in order.
  std::vector<std::string> playedClips() const;
  void clear() { calls_.clear(); }
  double now() const { return now_; }
  // Seconds into the clip of a source, 0 when idle.
  double position(int sourceId) const;

 protected:
  struct Voice {
    std::shared_ptr<const AudioClip> clip;
    float volume = 1;
    bool loop = false;
    bool playing = false;
    bool paused = false;
    double position = 0;
  };
  const std::map<int, Voice>& voices() const { return voices_; }
  // The sources playing and not paused, by id: what a frame advances. A long run keeps a voice
  // for every source it ever played, so a frame must not walk them all.
  const std::set<int>& activeVoices() const { return active_; }

 private:
  Voice* voice(int sourceId);
  const Voice* voice(int sourceId) const;
  void record(Kind kind, int sourceId, const Voice& v);
  void noteActive(int sourceId, const Voice& v);

  std::map<int, Voice> voices_;
  std::set<int> active_;
  std::vector<Call> calls_;
  double now_ = 0;
};

// The engine's audio service: owns the backend (a RecordingAudioBackend until one is set)
// and advances it after each frame's input by the frame's unscaled delay.
class AudioSystem : public EngineSystem {
 public:
  explicit AudioSystem(Engine& engine);
  static AudioSystem& of(Engine& engine) { return engine.system<AudioSystem>(); }

  AudioBackend& backend() { return *backend_; }
  // Replaces the backend; sources playing on the old one are forgotten.
  void setBackend(std::unique_ptr<AudioBackend> backend);
  // The backend when it is the recording one, else null.
  RecordingAudioBackend* recorder();

  int newSourceId() { return nextSourceId_++; }
  void afterInput() override;
  void componentRemoved(Component& c) override;

 private:
  Engine& engine_;
  std::unique_ptr<AudioBackend> backend_;
  int nextSourceId_ = 1;
};

// Plays a clip on its object. Disabling or destroying the source stops it.
class AudioSource : public Component {
 public:
  std::shared_ptr<AudioClip> clip;
  bool playOnAwake = false;  // play each time the source is enabled

  float volume() const { return volume_; }
  void setVolume(float v);  // clamped to 0..1; applies to a playing clip at once
  bool loop() const { return loop_; }
  void setLoop(bool on);  // a playing clip stops looping at the end of its pass

  // Starts the clip from its beginning (also when it was playing or paused). Does nothing
  // without a clip; nor while the source is disabled or inactive (a warning line says so).
  void play();
  // Each is passed to the backend once the source has played (recorded even when idle).
  void pause();
  void unPause();
  void stop();
  bool isPlaying() const;
  int sourceId() const { return id_; }

  void onEnable() override;
  void onDisable() override;
  const char* typeName() const override { return "AudioSource"; }

 private:
  friend class AudioSystem;
  AudioBackend* backend() const;  // null until this source first plays
  void silence();                 // stops it when it is playing or paused
  int id_ = 0;
  bool paused_ = false;
  float volume_ = 1;
  bool loop_ = false;
};

}  // namespace engine
