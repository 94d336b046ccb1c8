/*
 * Plays clips on SDL_mixer channels, one voice per source, and fills clips from WAV files. play()
 * converts a clip to the device's format, caches the result by the clip's address and starts a
 * channel. A voice remembers its channel and the owner table remembers each channel's source; the
 * channel counts as the source's only while the two agree. advance() must run regularly: it moves
 * positions on, replays late loops, and drops finished voices and conversions of clips that are
 * gone. The mixed sound then passes through postMix() on the audio thread.
 */
#include "platform/sdl/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/engine/audio_limiter.h"
#include "platform/engine/log.h"
#include "platform/json/json.h"
#include "platform/sdl/sdl_util.h"

#ifndef PT_SOUND_DIR
// Used when the build defines no folder: a relative path, so it depends on the working directory.
#define PT_SOUND_DIR "sounds"
#endif

namespace sdl {

namespace {

// A clip converted to the device's format, kept while some source may still play it.
struct Converted {
  // Weak, so the cache keeps no clip alive. The map's key is a bare address, which a new clip may
  // get again; an expired pointer here tells the two apart.
  std::weak_ptr<const engine::AudioClip> clip;
  size_t sampleCount = 0;  // of the clip when converted; a change means convert again
  // The chunk plays straight from these bytes, so they must neither move nor be freed while a
  // channel uses the chunk.
  std::vector<Uint8> buffer;
  ChunkPtr chunk;
  bool refused = false;  // too large to convert: said once, then silent
};

// The most a clip may take in the device's format, and while being converted to it. A sound
// file whose header names a rate of a few hertz is stretched by the device's rate over its own
// (and by the device's channels) when played: a 200 KB file at 1 Hz would need gigabytes.
constexpr size_t kMaxConvertedClipBytes = size_t{256} << 20;

// Maps 0..1 to the mixer's 0..128, clamping first: 0.5 gives 64, and 1.7 gives 128.
int mixVolume(float v) {
  return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * MIX_MAX_VOLUME));
}

// The mixer sums its channels at a quarter of full scale, so several loud sounds meet without
// saturating; the post-mix stage restores the level (kMakeUp, which with the quarter gives the
// three quarters the mix always had) and limits the peaks. Runs on the audio thread, the only
// user of the limiter's state once installed.
constexpr int kChannelSumVolume = MIX_MAX_VOLUME / 4;
constexpr float kMakeUp = 3.0f;

// The mixer holds a bare pointer to this object, so it must stay in place until the post-mix hook
// is removed.
struct PostMix {
  engine::PeakLimiter limiter;
  Uint16 format;
  int channels;
  std::vector<float> scratch;
};

// `len` is in bytes: 4096 bytes of 16-bit stereo are 2048 samples, or 1024 frames for the limiter.
// The work is done in floats because the make-up gain can pass the 16-bit range (12000 becomes
// 36000) before the limiter sees it; the final clamp keeps the cast back in range.
void postMix(void* udata, Uint8* stream, int len) {
  auto* pm = static_cast<PostMix*>(udata);
  const int ch = std::max(1, pm->channels);
  if (pm->format == AUDIO_S16SYS) {
    auto* s = reinterpret_cast<Sint16*>(stream);
    size_t n = static_cast<size_t>(len) / sizeof(Sint16);
    pm->scratch.resize(n);
    for (size_t i = 0; i < n; ++i) pm->scratch[i] = static_cast<float>(s[i]) * kMakeUp;
    pm->limiter.process(pm->scratch.data(), n / static_cast<size_t>(ch), ch);
    for (size_t i = 0; i < n; ++i)
      s[i] = static_cast<Sint16>(std::lround(std::clamp(pm->scratch[i], -32768.0f, 32767.0f)));
  } else if (pm->format == AUDIO_F32SYS) {
    auto* f = reinterpret_cast<float*>(stream);
    size_t n = static_cast<size_t>(len) / sizeof(float);
    // Float samples are raised to the 16-bit scale so the limiter works in the same units for both
    // formats: 0.25 becomes 24576 here and is divided back afterwards.
    for (size_t i = 0; i < n; ++i) f[i] *= kMakeUp * 32768.0f;
    pm->limiter.process(f, n / static_cast<size_t>(ch), ch);
    for (size_t i = 0; i < n; ++i) f[i] /= 32768.0f;
  }
}

}  // namespace

// The channel number can go stale, since the mixer hands a finished channel to the next sound;
// check it with Impl::live() before using it. `chunk` is borrowed from the conversion cache.
struct MixerAudio::Voice {
  int channel = -1;  // mixer channel, -1 when none
  std::shared_ptr<const engine::AudioClip> clip;
  Mix_Chunk* chunk = nullptr;
  float volume = 1;
  bool loop = false;
  bool paused = false;    // paused by the game
  bool loopLate = false;  // looping switched on during a single pass: replay at its end
  double position = 0;    // seconds into the current pass
};

struct MixerAudio::Impl {
  std::unique_ptr<Subsystem> audio;
  // Tells the destructor whether there is a mixer to shut down, as open() can fail before that.
  bool opened = false;
  Uint16 format = AUDIO_S16SYS;
  std::map<int, Voice> voices;
  std::vector<int> owner;  // source id per channel (0: none)
  std::map<const engine::AudioClip*, Converted> chunks;
  std::unique_ptr<PostMix> postMix;

  // Whether the voice still holds its channel and the mixer is playing it.
  bool live(int sourceId, const Voice& v) const {
    // The range test comes first because Mix_Playing(-1) would count all channels instead of
    // asking about one. A paused channel still counts as playing, so a paused voice stays live.
    return v.channel >= 0 && v.channel < static_cast<int>(owner.size()) &&
           owner[static_cast<size_t>(v.channel)] == sourceId && Mix_Playing(v.channel);
  }
  // Stops the channel only if it is still this source's, and does so before clearing the owner
  // entry that live() reads. Calling it twice is harmless: the second time the channel is -1.
  void halt(int sourceId, Voice& v) {
    if (live(sourceId, v)) Mix_HaltChannel(v.channel);
    if (v.channel >= 0 && v.channel < static_cast<int>(owner.size()) &&
        owner[static_cast<size_t>(v.channel)] == sourceId)
      owner[static_cast<size_t>(v.channel)] = 0;
    v.channel = -1;
  }
};

MixerAudio::MixerAudio() : impl_(std::make_unique<Impl>()) {}

// On failure the half-built object is destroyed on return, releasing only the audio subsystem.
// `why` may be null.
std::unique_ptr<MixerAudio> MixerAudio::open(std::string* why) {
  std::unique_ptr<MixerAudio> m(new MixerAudio());
  m->impl_->audio = std::make_unique<Subsystem>(SDL_INIT_AUDIO);
  if (!m->impl_->audio->ok()) {
    if (why) *why = "no audio: " + m->impl_->audio->error();
    return nullptr;
  }
  if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
    if (why) *why = std::string("no audio device: ") + Mix_GetError();
    return nullptr;
  }
  m->impl_->opened = true;
  // The format, rate and channel count asked for above are a request; conversions and the limiter
  // use what the mixer reports here.
  int freq = 0, channels = 0;
  Uint16 format = 0;
  Mix_QuerySpec(&freq, &format, &channels);
  m->rate_ = freq;
  m->channels_ = channels;
  m->impl_->format = format;
  Mix_AllocateChannels(32);
  Mix_MasterVolume(kChannelSumVolume);
  m->impl_->postMix.reset(new PostMix{
      engine::PeakLimiter(engine::PeakLimiter::kMixCeiling, freq), format, channels, {}});
  Mix_SetPostMix(postMix, m->impl_->postMix.get());
  // One entry per mixer channel: the table must grow whenever channels are added, as play() does.
  m->impl_->owner.assign(32, 0);
  return m;
}

// The order matters: channels stop and the hook goes before the buffers and limiter state they
// read are freed, and the chunks are freed while the mixer is still open. The subsystem, declared
// first in Impl, is released last.
MixerAudio::~MixerAudio() {
  if (!impl_->opened) return;
  Mix_HaltChannel(-1);
  Mix_SetPostMix(nullptr, nullptr);
  impl_->chunks.clear();
  Mix_CloseAudio();
}

int MixerAudio::channelCount() const {
  return static_cast<int>(impl_->owner.size());
}

// Restarts the source from the beginning, dropping any pause or late loop. A null clip just stops
// it. Each early return leaves the voice without a channel, and the next advance() forgets it.
void MixerAudio::play(int sourceId, std::shared_ptr<const engine::AudioClip> clip, float volume,
                      bool loop) {
  Voice& v = impl_->voices[sourceId];
  impl_->halt(sourceId, v);
  v.clip = std::move(clip);
  v.volume = volume;
  v.loop = loop;
  v.paused = false;
  v.loopLate = false;
  v.position = 0;
  v.chunk = nullptr;
  if (!v.clip) return;

  // The clip in the device's format, converted once.
  Converted& cv = impl_->chunks[v.clip.get()];
  const std::vector<int16_t>& samples = v.clip->pcm();
  // A clip refused for its size returns quietly here, so its warning is not repeated unless its
  // sample count changes.
  if (cv.refused && !cv.clip.expired() && cv.sampleCount == samples.size()) return;
  // Converts when there is no chunk yet, when the address now belongs to another clip, or when the
  // sample count changed. Other voices on the old chunk are halted first, because its buffer is
  // about to be freed; this voice was halted above.
  if (!cv.chunk || cv.clip.expired() || cv.sampleCount != samples.size()) {
    for (auto& [id, other] : impl_->voices)
      if (other.chunk == cv.chunk.get() && &other != &v) impl_->halt(id, other);
    cv = Converted{};
    cv.clip = v.clip;
    cv.sampleCount = samples.size();
    int srcChannels = std::max(1, v.clip->channels);
    int srcRate = v.clip->sampleRate > 0 ? v.clip->sampleRate : 44100;
    // A clip without sound still lasts its length.
    const double count =
        !samples.empty() ? static_cast<double>(samples.size())
        : v.clip->duration > 0
            ? std::floor(static_cast<double>(v.clip->duration) * srcRate) * srcChannels
            : 0.0;
    // The count covers all channels: a clip of 0.5 s at 22050 Hz stereo without samples gives
    // 11025 * 2 = 22050.
    if (count < 1) return;
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, AUDIO_S16SYS, static_cast<Uint8>(srcChannels), srcRate,
                          impl_->format, static_cast<Uint8>(channels_), rate_) < 0) {
      engine::log::warning("audio: cannot convert clip \"" + v.clip->name +
                           "\": " + SDL_GetError());
      return;
    }
    // SDL converts in place and may need len_mult times the input's bytes on the way. One minute
    // of 44100 Hz stereo is 10584000 bytes, so a factor of 8 would need about 81 MiB. Doubles keep
    // a huge count from wrapping, and the limit also keeps the byte length within cvt.len, an int.
    const double need = count * sizeof(int16_t) * std::max(1, cvt.len_mult);
    if (need > static_cast<double>(kMaxConvertedClipBytes)) {
      cv.refused = true;
      engine::log::warning(
          "audio: clip \"" + v.clip->name + "\" (" + std::to_string(v.clip->sampleRate) + " Hz, " +
          std::to_string(srcChannels) + " channels, " +
          std::to_string(static_cast<int64_t>(count) / srcChannels) + " frames) would need " +
          std::to_string(static_cast<int64_t>(need / (1 << 20))) + " MiB to play at " +
          std::to_string(rate_) + " Hz (at most " + std::to_string(kMaxConvertedClipBytes >> 20) +
          "); it stays silent");
      return;
    }
    std::vector<int16_t> pcm = samples;
    if (pcm.empty()) pcm.assign(static_cast<size_t>(count), 0);
    size_t bytes = pcm.size() * sizeof(int16_t);
    cv.buffer.assign(bytes * static_cast<size_t>(std::max(1, cvt.len_mult)), 0);
    std::memcpy(cv.buffer.data(), pcm.data(), bytes);
    cvt.buf = cv.buffer.data();
    cvt.len = static_cast<int>(bytes);
    Uint32 outLen = static_cast<Uint32>(bytes);
    if (cvt.needed) {
      // A failure leaves the chunk empty but not refused, so the next play() tries again.
      if (SDL_ConvertAudio(&cvt) != 0) {
        engine::log::warning("audio: cannot convert clip \"" + v.clip->name + "\"");
        return;
      }
      outLen = static_cast<Uint32>(cvt.len_cvt);
    }
    // The chunk gets the converted length, not the buffer's size, which includes working room.
    cv.chunk.reset(Mix_QuickLoad_RAW(cv.buffer.data(), outLen));
  }
  if (!cv.chunk) return;
  v.chunk = cv.chunk.get();

  // Channel -1 picks a free one; -1 loops repeat without end, and 0 plays once.
  int ch = Mix_PlayChannel(-1, v.chunk, loop ? -1 : 0);
  // Doubles the channels, 32 to 64 the first time, and the owner table with them; sounds already
  // playing go on.
  if (ch < 0) {  // every channel busy: make room
    int n = Mix_AllocateChannels(-1) * 2;
    Mix_AllocateChannels(n);
    impl_->owner.resize(static_cast<size_t>(n), 0);
    ch = Mix_PlayChannel(-1, v.chunk, loop ? -1 : 0);
  }
  if (ch < 0) {
    engine::log::warning(std::string("audio: cannot play: ") + Mix_GetError());
    return;
  }
  if (ch >= static_cast<int>(impl_->owner.size()))
    impl_->owner.resize(static_cast<size_t>(ch) + 1, 0);
  // Set on every start, since a channel keeps the volume its last sound had.
  Mix_Volume(ch, mixVolume(volume));
  impl_->owner[static_cast<size_t>(ch)] = sourceId;
  v.channel = ch;
  // A sound started during a hold waits silently. Its own paused flag stays false, so hold(false)
  // starts it.
  if (held_) Mix_Pause(ch);
}

void MixerAudio::stop(int sourceId) {
  auto it = impl_->voices.find(sourceId);
  if (it == impl_->voices.end()) return;
  impl_->halt(sourceId, it->second);
  it->second.paused = false;
  it->second.position = 0;
}

void MixerAudio::pause(int sourceId) {
  auto it = impl_->voices.find(sourceId);
  if (it == impl_->voices.end() || !impl_->live(sourceId, it->second)) return;
  it->second.paused = true;
  Mix_Pause(it->second.channel);
}

// During a hold only the flag is cleared; hold(false) then resumes the channel.
void MixerAudio::resume(int sourceId) {
  auto it = impl_->voices.find(sourceId);
  if (it == impl_->voices.end()) return;
  Voice& v = it->second;
  if (!v.paused) return;
  v.paused = false;
  if (impl_->live(sourceId, v) && !held_) Mix_Resume(v.channel);
}

// The volume is stored even without a live channel, so a late loop's replay uses it.
void MixerAudio::setVolume(int sourceId, float volume) {
  auto it = impl_->voices.find(sourceId);
  if (it == impl_->voices.end()) return;
  it->second.volume = volume;
  if (impl_->live(sourceId, it->second)) Mix_Volume(it->second.channel, mixVolume(volume));
}

// A playing channel's loop count cannot be changed, so looping is switched off with a timed stop
// and on with a replay at the end of the pass.
void MixerAudio::setLoop(int sourceId, bool loop) {
  auto it = impl_->voices.find(sourceId);
  if (it == impl_->voices.end()) return;
  Voice& v = it->second;
  bool was = v.loop;
  v.loop = loop;
  if (!impl_->live(sourceId, v) || was == loop) return;
  if (!loop) {
    // Let the current pass finish, then end: the mixer stops the channel after what is left.
    double length = v.clip ? v.clip->duration : 0;
    // The position keeps growing over looped passes, hence the modulo: 5.5 s into a 2 s clip
    // leaves 0.5 s, or 500 ms. An unknown length stops after 1 ms.
    double left = length > 0 ? length - std::fmod(v.position, length) : 0;
    v.loopLate = false;
    Mix_ExpireChannel(v.channel, std::max(1, static_cast<int>(std::lround(left * 1000))));
  } else {
    v.loopLate = true;  // replayed, looping, when this pass ends (see advance)
  }
}

// A late loop counts as playing in the gap between its pass ending and advance() replaying it. A
// hold does not change the answer, but a pause by the game does.
bool MixerAudio::isPlaying(int sourceId) const {
  auto it = impl_->voices.find(sourceId);
  if (it == impl_->voices.end()) return false;
  const Voice& v = it->second;
  return !v.paused && (impl_->live(sourceId, v) || v.loopLate);
}

// Replays are collected and started after the walk, because play() itself goes through the voices
// and may halt some.
void MixerAudio::advance(double seconds) {
  std::vector<int> replay;
  for (auto it = impl_->voices.begin(); it != impl_->voices.end();) {
    int id = it->first;
    Voice& v = it->second;
    bool live = impl_->live(id, v);
    if (live) {
      if (!v.paused && !held_) v.position += seconds;
      ++it;
    } else if (v.loopLate && v.loop && v.clip) {
      replay.push_back(id);
      ++it;
    } else if (!v.paused) {
      // Clears the owner entry too, so no channel names a source that has no voice.
      impl_->halt(id, v);  // finished or stopped: forget it
      it = impl_->voices.erase(it);
    } else {
      ++it;
    }
  }
  for (int id : replay) {
    Voice& v = impl_->voices[id];
    auto clip = v.clip;
    play(id, clip, v.volume, true);
  }
  // Converted clips nobody holds any more.
  for (auto it = impl_->chunks.begin(); it != impl_->chunks.end();) {
    // Voices share ownership of their clips, so a clip still assigned to a voice cannot have
    // expired here.
    if (it->second.clip.expired()) {
      for (auto& [id, v] : impl_->voices) {
        if (v.chunk != it->second.chunk.get()) continue;
        impl_->halt(id, v);
        v.chunk = nullptr;
      }
      it = impl_->chunks.erase(it);
    } else {
      ++it;
    }
  }
}

// Leaves each voice's paused flag alone, which is how the game's own pauses survive. Positions
// stand still meanwhile, as advance() checks held_.
void MixerAudio::hold(bool on) {
  if (held_ == on) return;
  held_ = on;
  for (auto& [id, v] : impl_->voices) {
    if (!impl_->live(id, v) || v.paused) continue;
    if (on)
      Mix_Pause(v.channel);
    else
      Mix_Resume(v.channel);
  }
}

// ---------------------------------------------------------------- clip files

bool loadWavInto(engine::AudioClip& clip, const std::string& path, std::string* why) {
  if (std::string refusal = pt::fileRefusal(path); !refusal.empty()) {
    if (why) *why = "cannot read " + path + ": " + refusal;
    return false;
  }
  SDL_AudioSpec format;
  Uint8* data = nullptr;
  Uint32 len = 0;
  if (!SDL_LoadWAV(path.c_str(), &format, &data, &len)) {
    if (why) *why = "cannot read " + path + ": " + SDL_GetError();
    return false;
  }
  std::unique_ptr<Uint8, void (*)(Uint8*)> owned(data, [](Uint8* p) { SDL_FreeWAV(p); });
  SDL_AudioCVT cvt;
  // Only the sample format changes here; rate and channels stay the file's, and play() adapts them
  // to the device.
  if (SDL_BuildAudioCVT(&cvt, format.format, format.channels, format.freq, AUDIO_S16SYS,
                        format.channels, format.freq) < 0) {
    if (why) *why = "cannot convert " + path + ": " + SDL_GetError();
    return false;
  }
  // Room for converting in place: 1000 bytes of 8-bit sound become 2000 bytes, still 1000 samples.
  std::vector<Uint8> buf(static_cast<size_t>(len) * static_cast<size_t>(std::max(1, cvt.len_mult)));
  std::memcpy(buf.data(), data, len);
  size_t outLen = len;
  if (cvt.needed) {
    cvt.buf = buf.data();
    cvt.len = static_cast<int>(len);
    if (SDL_ConvertAudio(&cvt) != 0) {
      if (why) *why = "cannot convert " + path + ": " + SDL_GetError();
      return false;
    }
    outLen = static_cast<size_t>(cvt.len_cvt);
  }
  // Nothing below reports failure, so a file that cannot be read or converted leaves the clip as
  // it was.
  clip.render = nullptr;  // the file's samples are the clip's from now on
  clip.samples.resize(outLen / sizeof(int16_t));
  std::memcpy(clip.samples.data(), buf.data(), clip.samples.size() * sizeof(int16_t));
  clip.sampleRate = format.freq;
  clip.channels = format.channels;
  // Samples over channels over rate: 88200 stereo samples at 44100 Hz last 1 s.
  clip.duration = static_cast<float>(static_cast<double>(clip.samples.size()) /
                                     std::max(1, static_cast<int>(format.channels)) / format.freq);
  return true;
}

std::string defaultSoundDir() {
  return PT_SOUND_DIR;
}

int loadSoundFiles(engine::Engine& e, const std::string& dir,
                   const std::vector<SoundFile>& sounds) {
  int loaded = 0;
  for (const SoundFile& s : sounds) {
    auto clip = e.resources().load<engine::AudioClip>(s.resourcePath);
    if (!clip) {
      clip = std::make_shared<engine::AudioClip>();
      // "jump.wav" is named "jump"; a name without a dot is kept whole.
      clip->name = s.file.substr(0, s.file.rfind('.'));
      // Registered before its file is read, so the clip can be found, without samples, even when
      // loading fails.
      e.resources().add<engine::AudioClip>(s.resourcePath, clip);
    }
    std::string why;
    if (loadWavInto(*clip, (std::filesystem::path(dir) / s.file).string(), &why))
      ++loaded;
    else
      engine::log::warning("audio: sound " + std::to_string(s.id) + " (" + s.what + "): " + why);
  }
  return loaded;
}

}  // namespace sdl
