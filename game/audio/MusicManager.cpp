/*
 * Plays the music and the effects on sources that are made when first needed and then held in the
 * manager's references. A play method first checks its setting, then finds or makes its source,
 * then looks up the clip by sound id and starts it. Sparkles and cheers also use the presence of
 * their object to tell a first call from a later one. clipList has to be filled before anything
 * can sound.
 */
#include "game/audio/MusicManager.h"

#include "game/state/GlobalValuesManager.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"

namespace game {

engine::Ref<MusicManager> MusicManager::instance;

namespace {

// Sparkles after the first are drawn from [7, 10).
constexpr int32_t kSparkleEnd = 10;
constexpr float kMusicVolume = 0.6f;
constexpr float kFirstSparkleVolume = 0.6f;
constexpr float kSparkleVolume = 0.7f;
constexpr float kCheerVolume = 0.6f;

}  // namespace

void MusicManager::resetStaticsForTesting() {
  instance = nullptr;
}

void MusicManager::awake() {
  instance = this;
  // Other scenes reach the clips and sources through instance, so the object has to outlive a
  // scene switch.
  engine().dontDestroyOnLoad(&gameObject());
}

void MusicManager::start() {
  // musicOn is read when the delayed call fires, not here.
  invoke("PlayBkMusic", 1.0f, [this] { PlayBkMusic(); });
}

// The clip of a sound id, or null with an error line when the id is outside the list.
static std::shared_ptr<engine::AudioClip> clipOf(const MusicManager& m, int32_t soundId) {
  // With 17 clips, ids 0 to 16 pass, and an empty list refuses every id. A null entry in the list
  // is returned as null without an error line, so callers test the result either way.
  if (soundId < 0 || static_cast<size_t>(soundId) >= m.clipList.size()) {
    engine::log::error("sound id outside the clip list #soundId=" + std::to_string(soundId) +
                       " #clipCount=" + std::to_string(m.clipList.size()));
    return nullptr;
  }
  return m.clipList[static_cast<size_t>(soundId)];
}

// A new empty object carrying one audio source; persistent when asked.
static engine::AudioSource* newSourceObject(engine::Engine& e, const char* name, bool persistent,
                                            engine::GameObject** object = nullptr) {
  engine::GameObject* go = e.createObject(name);
  auto* source = go->addComponent<engine::AudioSource>();
  if (persistent) e.dontDestroyOnLoad(go);
  if (object) *object = go;
  return source;
}

void MusicManager::PlayBkMusic() {
  // Turning the setting off does not silence music that is already playing; that takes
  // PauseBKMusic or StopBKMusic.
  if (!GlobalValuesManager::musicOn) return;
  // The one source is reused, so a repeated call does not layer a second tune over the first.
  if (!bkMusic) bkMusic = newSourceObject(engine(), "BkMusic", true);
  auto clip = clipOf(*this, kSoundMusic);
  if (!clip) return;
  bkMusic->clip = clip;
  bkMusic->setVolume(kMusicVolume);
  bkMusic->setLoop(true);
  bkMusic->play();
}

// Like StopBKMusic, this does not look at musicOn, so it still works after the setting has been
// turned off. Before the first play there is no source and nothing happens.
void MusicManager::PauseBKMusic() {
  if (bkMusic) bkMusic->pause();
}

void MusicManager::StopBKMusic() {
  if (bkMusic) bkMusic->stop();
}

void MusicManager::PlaySound(int32_t soundId, bool isLoop, float soundVolume) {
  if (!GlobalValuesManager::soundOn) return;
  if (!soundObj) soundObj = engine().createObject("Sound");
  // A source of its own keeps this effect's clip, volume and loop flag apart from those of effects
  // still playing.
  auto* source = soundObj->addComponent<engine::AudioSource>();
  auto clip = clipOf(*this, soundId);
  if (!clip) return;
  source->clip = clip;
  source->setVolume(soundVolume);
  source->setLoop(isLoop);
  source->play();
}

void MusicManager::PauseSound() {
  if (!soundObj) return;
  // Works by clearing the loop flag on the one source getComponent returns; no pause or stop call
  // is made.
  if (auto* first = soundObj->getComponent<engine::AudioSource>()) first->setLoop(false);
}

void MusicManager::PlayClickSound() {
  if (!GlobalValuesManager::soundOn) return;
  if (!clickSound) clickSound = newSourceObject(engine(), "ClickSound", true);
  auto clip = clipOf(*this, kSoundClick);
  if (!clip) return;
  clickSound->clip = clip;
  clickSound->setLoop(false);
  clickSound->play();
}

void MusicManager::PlayBuySound() {
  if (!GlobalValuesManager::soundOn) return;
  // Whichever of click and buy comes first makes the shared source, and each call puts its own
  // clip on it. Neither sets a volume.
  if (!clickSound) clickSound = newSourceObject(engine(), "ClickSound", true);
  auto clip = clipOf(*this, kSoundBuy);
  if (!clip) return;
  clickSound->clip = clip;
  clickSound->setLoop(false);
  clickSound->play();
}

// The first call makes the object and plays clip 7 at volume 0.6. While that object exists, later
// calls draw 7, 8 or 9 at 0.7, and the same clip may come up twice running. A muted call returns
// before the draw and uses up no random number.
void MusicManager::PlaySparkleSound() {
  if (!GlobalValuesManager::soundOn) return;
  int32_t id;
  float volume;
  if (!sparkleObj) {
    engine::GameObject* go = nullptr;
    sparkleSound = newSourceObject(engine(), "sparkleSound", true, &go);
    sparkleObj = go;
    id = kSoundSparkleFirst;
    volume = kFirstSparkleVolume;
  } else {
    sparkleSoundId = engine().random().range(kSoundSparkleFirst, kSparkleEnd);
    id = sparkleSoundId;
    volume = kSparkleVolume;
  }
  auto clip = clipOf(*this, id);
  if (!clip) return;
  sparkleSound->clip = clip;
  sparkleSound->setVolume(volume);
  sparkleSound->setLoop(false);
  sparkleSound->play();
}

// Cheers go through the clips in order. The object is not persistent, so the rotation begins again
// at clip 10 whenever it has to be made anew.
void MusicManager::PlayCharacterCheerSound() {
  if (!GlobalValuesManager::soundOn) return;
  if (!cheerObj) {
    engine::GameObject* go = nullptr;
    cheerSound = newSourceObject(engine(), "cheerSound", false, &go);
    cheerObj = go;
    // This call plays clip 10 itself, so the rotation continues from 11.
    cheerSoundId = kSoundCheerFirst + 1;
    auto clip = clipOf(*this, kSoundCheerFirst);
    if (!clip) return;
    cheerSound->clip = clip;
    cheerSound->setVolume(kCheerVolume);
    cheerSound->setLoop(false);
    cheerSound->play();
    return;
  }
  auto clip = clipOf(*this, cheerSoundId);
  if (!clip) return;
  cheerSound->clip = clip;
  cheerSound->setVolume(kCheerVolume);
  cheerSound->setLoop(false);
  // After clip 11 the next is 12; after 16, 17 exceeds the last id and the rotation returns to 10.
  cheerSoundId = cheerSoundId + 1 > kSoundCheerLast ? kSoundCheerFirst : cheerSoundId + 1;
  cheerSound->play();
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("MusicManager", &MusicManager::resetStaticsForTesting);
}  // namespace

}  // namespace game
