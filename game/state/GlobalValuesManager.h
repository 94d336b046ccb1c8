// The game's shared state: every run flag, the level, the coin balance, the chosen skin and the
// player settings live in the public static fields below, read and written directly by every
// behaviour (there are no accessors and no change notices; readers poll). The behaviour itself
// sits on a persistent start-up object: awake() loads the settings, the chosen skin and the
// skin-unlock keys (writing defaults for absent keys) and resets the run flags; start() loads
// the coin balance. AddCoin/ReduceCoin save the balance after every change.
// Saved progress goes through store::current(); the game stores integers only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/object.h"

namespace game {

// Amounts of coins and counts are 32-bit; their sums and products saturate at the int limits
// instead of wrapping (a balance near the top plus a reward stays at the top).
int32_t saturatingAdd(int32_t a, int64_t b);
int32_t saturatingMul(int32_t a, int32_t b);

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

  // ---- Named transitions: the only writers of the flags above.
  enum class RunEnd { Lost, Won };
  // The start gesture: the run is under way.
  static void BeginRun();
  // The game-over (Lost) or win (Won) panel opens: the run has ended and the track stops. A
  // win also clears the failure at the final gate.
  static void EndRun(RunEnd how);
  // The run failed at the level's final colour gate (a revive then wins the level).
  static void FailAtFinalGate();
  // A rewarded video granted a revive; the run resumes when ResumeRevive runs.
  static void GrantRevive();
  // The revive message closes: a granted revive resumes the run (true), else nothing (false).
  static bool ResumeRevive();
  // The tutorial pause: the track stops and drags stop steering; the next drag ends it.
  static void PauseForTutorial();
  static void EndTutorialPause();
  // The shop or the settings panel opens or closes over the run.
  static void OpenPanel();
  static void ClosePanel();
  // Leaves the current scene for `scene`: every run flag back to a fresh start screen
  // (not started, not over, no panel open, no revive pending, no final-gate failure, steering
  // free, the track at its speed, no one-shot shop flag), then the switch is asked for; it
  // takes place after the current frame.
  static void LeaveToScene(engine::Engine& e, const std::string& scene);
  // The level to play: kept within 1..30 (out of range: an error line, level 1).
  static void SetLevel(int32_t level);
  // The win panel's next level: +1, back to 1 after 30.
  static void AdvanceLevel();
  // The shop: a skin chosen (its cell shows the frame, then SkinFrameShown), a skin unlocked
  // (the cell drops its lock, then LockRemoved), a video counted toward an unlock (the shown
  // cell redraws its counter, then VideoCounterRedrawn).
  static void ChooseSkin(int32_t skin);
  static void SkinFrameShown();
  static void SkinUnlocked();
  static void LockRemoved();
  static void VideoCounted();
  static void VideoCounterRedrawn();
  // The settings toggles.
  static void SetMusic(bool on);
  static void SetSound(bool on);

  // The saved integer under `key`, read as the game reads every saved int (a value it saved
  // itself and has not yet got into the store counts as saved). A whole number within the
  // key's range is taken as it is, also from a number of another type when that loses nothing
  // (5000.0 is 5000). Anything else (a text, a fraction, out of range) is an error line naming
  // the key, the value found and the value the game plays with, and the stored value stays as
  // it is until the game writes its own: an amount (the balance, the video counts) is kept to
  // its whole part within its range (12.5 plays as 12, 5000000000 as 2147483647, -5 as 0, a
  // text as 0), so that the next save never keeps less than was found; any other key plays
  // with `fallback`. Absent: `fallback`, silently.
  static int32_t ReadSavedInt(const std::string& key, int32_t fallback);
  // ReadSavedInt without the error line: the value the game plays with (nothing when absent,
  // or when a key that is not an amount holds a value it cannot take), and the text of a value
  // that was not taken as it is (quoted when it is a text) in `unreadable`.
  static std::optional<int32_t> PeekSavedInt(const std::string& key,
                                             std::string* unreadable = nullptr);

  // Every int the game saves goes through these. A save the store could not keep (a full
  // disk, a lost file: the store says so in its own error line) is kept here and goes again,
  // with everything else kept, in the one write of the next save; the game reads it back as
  // saved meanwhile. SaveInts saves all of `values` in one write.
  static void SaveInt(const std::string& key, int32_t value);
  static void SaveInts(const std::vector<std::pair<std::string, int32_t>>& values);
  // True when `key` is in the store or waits to be saved.
  static bool HasSaved(const std::string& key);
  // How many values wait to be saved; SaveUnsaved tries them again (the end of a run).
  static size_t UnsavedCount();
  static void SaveUnsaved();

  // Adds `num` (any sign) to coin, saturating at the int limits, then saves "Coin". Returns
  // what was added; when the limit took part of it, a line says so.
  int32_t AddCoin(int32_t num);
  // Subtracts `num` from coin without checking the balance (saturating), then saves "Coin".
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
