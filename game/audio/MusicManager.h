// The game's only audio component, reached through MusicManager::instance: the looping
// background music and every sound effect, addressed by sound id (an index into clipList).
// Every source and object it plays on is created on first use: "BkMusic", "ClickSound" and
// "sparkleSound" persist across scene switches; "Sound" (one fresh source per PlaySound, so
// effects overlap) and "cheerSound" belong to the scene they were made in. The settings
// musicOn and soundOn are read at each call. The music starts 1.0 s after the first frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/audio.h"
#include "platform/engine/object.h"

namespace game {

// Sound ids: indices into MusicManager::clipList (it holds at least kSoundCount clips).
enum SoundId : int32_t {
  kSoundMusic = 0,         // background music, looping
  kSoundMoney = 1,         // money picked up
  kSoundGameOver = 2,      // run lost
  kSoundWrongGate = 3,     // colour gate passed in the wrong pose
  kSoundClick = 4,         // button click
  kSoundWin = 5,           // level won
  kSoundHit = 6,           // character hit by an enemy
  kSoundBuy = 7,           // purchase; also the first sparkle
  kSoundSparkleFirst = 7,  // sparkle variants 7, 8, 9
  kSoundCheerFirst = 10,   // character cheers 10..16, in rotation
  kSoundCheerLast = 16,
  kSoundCount = 17,
};

class MusicManager : public engine::Component {
 public:
  static engine::Ref<MusicManager> instance;  // the live manager, set in awake()

  engine::Ref<engine::AudioSource> bkMusic;       // on "BkMusic"
  engine::Ref<engine::AudioSource> clickSound;    // on "ClickSound", shared by click and buy
  engine::Ref<engine::GameObject> soundObj;       // "Sound", one source per PlaySound call
  engine::Ref<engine::AudioSource> sparkleSound;  // on "sparkleSound"
  engine::Ref<engine::GameObject> sparkleObj;
  engine::Ref<engine::AudioSource> cheerSound;  // on "cheerSound"
  engine::Ref<engine::GameObject> cheerObj;
  int32_t cheerSoundId = 0;                                  // clip of the next cheer, 10..16
  int32_t sparkleSoundId = 0;                                // clip of the last random sparkle
  std::vector<std::shared_ptr<engine::AudioClip>> clipList;  // by sound id; designer-filled

  void PlayBkMusic();
  void PauseBKMusic();
  void StopBKMusic();
  // Plays clipList[soundId] on a fresh source of "Sound". An id outside clipList logs an
  // error and plays nothing.
  void PlaySound(int32_t soundId, bool isLoop, float soundVolume);
  void PauseSound();
  void PlayClickSound();
  void PlayBuySound();
  void PlaySparkleSound();
  void PlayCharacterCheerSound();

  void awake() override;
  void start() override;
  const char* typeName() const override { return "MusicManager"; }

  // Clears instance (statics outlive engines in tests).
  static void resetStaticsForTesting();
};

}  // namespace game
