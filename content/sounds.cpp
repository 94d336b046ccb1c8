#include "content/sounds.h"

#include <string>

#include "content/sound_bank.h"

namespace content {

namespace {

constexpr int kClipCount = static_cast<int>(kSounds.size());

// The clip is timed from the sound's length; its samples are synthesised when a backend that
// mixes first plays it, never in a run that only records what is played.
std::shared_ptr<engine::AudioClip> soundClip(const SoundEntry& sound) {
  auto clip = std::make_shared<engine::AudioClip>();
  std::string name = sound.file;
  clip->name = name.substr(0, name.rfind('.'));
  clip->sampleRate = kSoundSampleRate;
  clip->channels = 1;
  clip->duration =
      static_cast<float>(static_cast<double>(soundSampleCount(sound.id)) / kSoundSampleRate);
  clip->render = [id = sound.id] { return synthesiseSoundPcm16(id); };
  return clip;
}

// Made once per process; every engine shares the same clips (and so each clip is synthesised at
// most once).
const std::vector<std::shared_ptr<engine::AudioClip>>& clips() {
  static const std::vector<std::shared_ptr<engine::AudioClip>> all = [] {
    std::vector<std::shared_ptr<engine::AudioClip>> v;
    for (const SoundEntry& sound : kSounds) v.push_back(soundClip(sound));
    return v;
  }();
  return all;
}

}  // namespace

std::string soundClipPath(int soundId) {
  return "Sounds/" + std::to_string(soundId);
}

void registerSounds(engine::Engine& e) {
  const auto& all = clips();
  for (int id = 0; id < kClipCount; ++id)
    e.resources().add<engine::AudioClip>(soundClipPath(id), all[static_cast<size_t>(id)]);
}

std::vector<std::shared_ptr<engine::AudioClip>> soundClipList(engine::Engine& e) {
  if (!e.resources().load<engine::AudioClip>(soundClipPath(kClipCount - 1))) registerSounds(e);
  std::vector<std::shared_ptr<engine::AudioClip>> list;
  for (int id = 0; id < kClipCount; ++id)
    list.push_back(e.resources().load<engine::AudioClip>(soundClipPath(id)));
  return list;
}

}  // namespace content
