// The game's shared state: every run flag, the level, the coin balance, the chosen skin and the
// player settings live in the public static fields below, read and written directly by every
// behaviour (there are no accessors and no change notices; readers poll). The behaviour itself
// sits on a persistent start-up object: awake() loads the settings, the chosen skin and the
// skin-unlock keys (writing defaults for absent keys) and resets the run flags; start() loads
// the coin balance. AddCoin/ReduceCoin save the balance after every change.
// Saved progress goes through store::current(); the game stores integers only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/object.h"

namespace game {

// The persisted game keys. Skin keys are the prefix followed by the decimal skin index 1..5.
struct SaveKeys {
  static constexpr const char* Coin = "Coin";
  static constexpr const char* ChoseSkin = "ChoseSkin";
  static constexpr const char* MusicOn = "MusicOn";
  static constexpr const char* SoundOn = "SoundOn";
  static constexpr const char* ShakeOn = "ShakeOn";
  static constexpr const char* UnlockSkin = "UnlockSkin";
  static constexpr const char* UnlockVideo = "UnlockVideo";
  static constexpr const char* NeedUnlockVideo = "NeedUnlockVideo";
  static constexpr const char* CurrentLevel = "CurrentLevel";
  static constexpr int kSkinCount = 5;  // skins 1..5; skin 0 is always available, no keys
  // Videos needed to unlock skins 1..5 (index 0 unused).
  static constexpr int32_t kNeedUnlockVideo[kSkinCount + 1] = {0, 1, 1, 2, 3, 3};

  static std::string unlockSkin(int skin) { return UnlockSkin + std::to_string(skin); }
  static std::string unlockVideo(int skin) { return UnlockVideo + std::to_string(skin); }
  static std::string needUnlockVideo(int skin) { return NeedUnlockVideo + std::to_string(skin); }
};

class GlobalValuesManager : public engine::Component {
 public:
  // Class defaults are given here; the values awake() sets are in brackets.
  static engine::Ref<GlobalValuesManager> instance;  // the most recently created manager
  static bool isGameOver;                            // false [false]: game-over or win panel is up
  static bool isStart;                               // false [false]: a run is under way
  static int32_t currentLevel;    // 1 [unchanged]: level 1..30, loaded by the loading panel
  static int32_t coin;            // 0 [unchanged; loaded in start()]: always equals saved "Coin"
  static float itemSpeed;         // 0 [-0.5]: track scroll per physics step along local z
  static bool changeSkin;         // false [false]: a skin was just chosen in the shop
  static int32_t choseSkin;       // 0 [saved "ChoseSkin"]: the skin the character wears
  static bool isBuySkin;          // false [unchanged]: a skin was just unlocked
  static bool isRefreshVideoBtn;  // false [unchanged]: a video just counted toward an unlock
  static bool isLastPoint;        // false [false]: the run failed at the level's final gate
  static bool musicOn;            // false [saved "MusicOn" != 0]
  static bool soundOn;            // false [saved "SoundOn" != 0]
  static bool shakeOn;            // false [saved "ShakeOn" != 0]; read by nothing
  static bool canMove;    // false [false]: true BLOCKS steering (the tutorial pause sets it)
  static bool isSetting;  // false [false]: shop or settings open; freezes the track
  static bool isGame;     // false [false]: a revive was granted, resumes on message close

  // The live run: started, not over, no panel of settings or shop open.
  static bool runIsLive() { return isStart && !isGameOver && !isSetting; }

  // Adds `num` (any sign, no bound) to coin, then saves "Coin".
  void AddCoin(int32_t num);
  // Subtracts `num` from coin without checking the balance, then saves "Coin".
  void ReduceCoin(int32_t num);

  // First-created step: settings, chosen skin, skin keys, instance, run flags, persistence.
  void awake() override;
  // Start step: loads "Coin" into coin (writing 0 when absent).
  void start() override;
  // Development aid: the K key logs the chosen skin.
  void update() override;

  const char* typeName() const override { return "GlobalValuesManager"; }

  // Restores every static field to its class default (statics outlive engines in tests).
  static void resetStaticsForTesting();
};

}  // namespace game
