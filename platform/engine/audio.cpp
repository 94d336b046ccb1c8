/*
 * Simulates playback without a sound device and connects audio sources to whichever backend the
 * engine's audio system holds. A source gets its id at its first successful play(); its other
 * calls do nothing before that. Each id has a voice, and active_ mirrors the voices that are
 * playing and not paused, so noteActive must follow every change to those flags. Once a frame
 * afterInput advances the backend, which moves the active voices and ends or wraps those that
 * reached their duration.
 */
#include "platform/engine/audio.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/log.h"

namespace engine {

namespace {
// Slack for durations reached by summing float frame delays.
constexpr double kEndSlack = 1e-6;
}  // namespace

// ---------------------------------------------------------------- AudioClip

const std::vector<int16_t>& AudioClip::pcm() const {
  // A render that returns no samples leaves the vector empty, so it runs again at the next call.
  if (samples.empty() && render) samples = render();
  return samples;
}

// ---------------------------------------------------------------- RecordingAudioBackend

RecordingAudioBackend::Voice* RecordingAudioBackend::voice(int sourceId) {
  auto it = voices_.find(sourceId);
  return it == voices_.end() ? nullptr : &it->second;
}

const RecordingAudioBackend::Voice* RecordingAudioBackend::voice(int sourceId) const {
  auto it = voices_.find(sourceId);
  return it == voices_.end() ? nullptr : &it->second;
}

// Call this after the voice has been changed: the entry copies the voice's volume and loop as they
// stand.
void RecordingAudioBackend::record(Kind kind, int sourceId, const Voice& v) {
  calls_.push_back({kind, sourceId, v.clip ? v.clip->name : std::string(), v.volume, v.loop, now_});
}

void RecordingAudioBackend::noteActive(int sourceId, const Voice& v) {
  if (v.playing && !v.paused)
    active_.insert(sourceId);
  else
    active_.erase(sourceId);
}

void RecordingAudioBackend::play(int sourceId, std::shared_ptr<const AudioClip> clip, float volume,
                                 bool loop) {
  Voice& v = voices_[sourceId];
  v.clip = std::move(clip);
  v.volume = volume;
  v.loop = loop;
  v.playing = v.clip != nullptr;
  v.paused = false;
  v.position = 0;
  noteActive(sourceId, v);
  record(Kind::Play, sourceId, v);
}

void RecordingAudioBackend::stop(int sourceId) {
  // Indexing creates a default voice for an unknown id, so a stop on an idle source is recorded
  // too. The clip is kept, which lets the entry name it.
  Voice& v = voices_[sourceId];
  v.playing = v.paused = false;
  v.position = 0;
  noteActive(sourceId, v);
  record(Kind::Stop, sourceId, v);
}

void RecordingAudioBackend::pause(int sourceId) {
  Voice& v = voices_[sourceId];
  if (v.playing) v.paused = true;
  noteActive(sourceId, v);
  record(Kind::Pause, sourceId, v);
}

void RecordingAudioBackend::resume(int sourceId) {
  Voice& v = voices_[sourceId];
  v.paused = false;
  noteActive(sourceId, v);
  record(Kind::Resume, sourceId, v);
}

void RecordingAudioBackend::setVolume(int sourceId, float volume) {
  Voice& v = voices_[sourceId];
  v.volume = volume;
  record(Kind::SetVolume, sourceId, v);
}

void RecordingAudioBackend::setLoop(int sourceId, bool loop) {
  Voice& v = voices_[sourceId];
  v.loop = loop;
  record(Kind::SetLoop, sourceId, v);
}

bool RecordingAudioBackend::isPlaying(int sourceId) const {
  const Voice* v = voice(sourceId);
  return v && v->playing && !v->paused;
}

double RecordingAudioBackend::position(int sourceId) const {
  const Voice* v = voice(sourceId);
  return v && v->playing ? v->position : 0;
}

void RecordingAudioBackend::advance(double seconds) {
  // Written as a negation so that NaN is rejected along with zero and negative steps.
  if (!(seconds > 0)) return;
  // The clock moves first, so an Ended entry carries the time at the end of this step.
  now_ += seconds;
  for (auto it = active_.begin(); it != active_.end();) {
    const int id = *it;
    // Ids enter active_ only through noteActive, so the voice exists, and a playing voice has a
    // clip.
    Voice& v = voices_.at(id);
    v.position += seconds;
    double length = v.clip->duration;
    // With a duration of 1, a summed position of 0.9999995 already counts as the end instead of
    // lasting another frame.
    if (v.position + kEndSlack < length) {
      ++it;
      continue;
    }
    if (v.loop && length > 0) {
      // Keeps the overshoot: position 2.5 in a clip of length 1 goes on from 0.5. A remainder
      // within the slack of the end, such as 0.9999995, becomes 0 on the next line.
      v.position = std::fmod(v.position, length);
      if (v.position + kEndSlack >= length) v.position = 0;
      ++it;
    } else {
      // A looping clip of no length cannot loop; it ends like any other.
      v.playing = false;
      v.position = 0;
      it = active_.erase(it);
      record(Kind::Ended, id, v);
    }
  }
}

std::vector<RecordingAudioBackend::Call> RecordingAudioBackend::plays() const {
  std::vector<Call> out;
  for (auto& c : calls_)
    if (c.kind == Kind::Play) out.push_back(c);
  return out;
}

std::vector<std::string> RecordingAudioBackend::playedClips() const {
  std::vector<std::string> out;
  for (auto& c : calls_)
    if (c.kind == Kind::Play) out.push_back(c.clip);
  return out;
}

// ---------------------------------------------------------------- AudioSystem

AudioSystem::AudioSystem(Engine& engine)
    : engine_(engine), backend_(std::make_unique<RecordingAudioBackend>()) {}

void AudioSystem::setBackend(std::unique_ptr<AudioBackend> backend) {
  backend_ = backend ? std::move(backend) : std::make_unique<RecordingAudioBackend>();
}

RecordingAudioBackend* AudioSystem::recorder() {
  // The cast also succeeds for backends derived from the recording one, such as the mixdown.
  return dynamic_cast<RecordingAudioBackend*>(backend_.get());
}

void AudioSystem::afterInput() {
  backend_->advance(engine_.time().unscaledDeltaTime);
}

void AudioSystem::componentRemoved(Component& c) {
  if (auto* s = c.as<AudioSource>()) s->silence();
}

// ---------------------------------------------------------------- AudioSource

AudioBackend* AudioSource::backend() const {
  if (id_ == 0) return nullptr;
  auto* sys = engine().findSystem<AudioSystem>();
  return sys ? &sys->backend() : nullptr;
}

void AudioSource::setVolume(float v) {
  // NaN fails the comparison and becomes 0; 1.5 becomes 1. The backend hears of it only while a
  // clip is playing or paused, otherwise the next play() passes volume_ on.
  volume_ = v >= 0 ? std::min(v, 1.0f) : 0.0f;
  if (auto* b = backend(); b && (b->isPlaying(id_) || paused_)) b->setVolume(id_, volume_);
}

void AudioSource::setLoop(bool on) {
  loop_ = on;
  if (auto* b = backend(); b && (b->isPlaying(id_) || paused_)) b->setLoop(id_, loop_);
}

void AudioSource::play() {
  if (!clip) return;
  if (!isActiveAndEnabled()) {
    log::warning("Can not play a disabled audio source (" + gameObject().name() + ")");
    return;
  }
  AudioSystem& sys = AudioSystem::of(engine());
  if (id_ == 0) id_ = sys.newSourceId();
  paused_ = false;
  sys.backend().play(id_, clip, volume_, loop_);
}

void AudioSource::pause() {
  auto* b = backend();
  if (!b) return;
  // Must read isPlaying before the backend pauses, as it is false afterwards. Keeping an already
  // set flag makes a second pause() harmless to it.
  paused_ = paused_ || b->isPlaying(id_);
  b->pause(id_);
}

void AudioSource::unPause() {
  auto* b = backend();
  if (!b) return;
  paused_ = false;
  b->resume(id_);
}

void AudioSource::stop() {
  auto* b = backend();
  if (!b) return;
  paused_ = false;
  b->stop(id_);
}

void AudioSource::silence() {
  // isPlaying is false for a paused clip, hence the second test. An idle source adds no Stop
  // entry.
  if (isPlaying() || paused_) stop();
}

bool AudioSource::isPlaying() const {
  auto* b = backend();
  return b && b->isPlaying(id_);
}

void AudioSource::onEnable() {
  if (playOnAwake) play();
}

void AudioSource::onDisable() {
  silence();
}

}  // namespace engine
