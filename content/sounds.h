// The game's 17 sound clips, by sound id (content/sound_bank.h), made once per process and
// registered as AudioClip resources under "Sounds/<id>". Each clip has its duration at once; its
// samples are synthesised the first time a backend that mixes reads them (AudioClip::pcm()).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/audio.h"
#include "platform/engine/engine.h"

namespace content {

// The resource path of a sound id's clip ("Sounds/0" .. "Sounds/16").
std::string soundClipPath(int soundId);

// Registers the 17 clips (idempotent).
void registerSounds(engine::Engine& e);

// The clip list in sound-id order, as the audio manager's designer fills it; registers the
// clips first when needed.
std::vector<std::shared_ptr<engine::AudioClip>> soundClipList(engine::Engine& e);

}  // namespace content
