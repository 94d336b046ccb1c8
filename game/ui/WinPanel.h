// The win panel: opening it stops the run, shows the level's money, reports the win and moves
// the banner to the game-over location. A pointer sweeps the multiplier bar back and forth
// (one full sweep per second of frame time) and the level's money times the multiplier of the
// pointer's zone is shown live. The reward button freezes the pointer and asks for a rewarded
// video; each watched video credits that sum. Next moves on to the next level (30 wraps to 1).
#pragma once

#include <cstdint>

#include "game/track/DesignerFields.h"
#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {

class WinPanel : public engine::Component {
 public:
  engine::Ref<engine::GameObject> sliderAnimation;  // steering; may be unset; designer-set
  engine::Ref<engine::GameObject> setBtnGo;         // "SetBtn", looked up in awake
  engine::Ref<engine::Slider> moneySlider;          // the bar; its normalised value is used
  bool isBack = false;                              // sweeping towards 0
  bool isStopSlider = false;                        // frozen by the reward button
  engine::Ref<engine::Text> moneyLevelTxt;          // the level's money
  int32_t addMoney = 0;                             // credited by the last reward (at most
                                                    // what the balance's limit let in)
  int32_t moneySum = 0;                             // the sum at the pointer
  engine::Ref<engine::Text> moneySumText;           // shows moneySum
  engine::Ref<engine::GameObject> videoFailMsg;
  engine::Ref<engine::GameObject> videoSuccessMsg;

  // The multiplier of the zone that holds the normalised bar value v: 2 below 0.123, 3 up to
  // 0.332, 5 up to 0.669, 3 up to 0.868, 2 above (compared in double precision).
  static int32_t Multiplier(float v);

  // Freezes the pointer, logs the value, asks for a rewarded video that pays the sum frozen at
  // the tap, even when it is answered after the panel is gone.
  void RewardMoney();
  // Click sound, tally cleared, run flags off, level + 1 (31 becomes 1) saved, its scene.
  void Next();
  // Banner at the game-over location, the current one hidden first.
  void ShowAd();
  void HideAd() {}  // nothing calls it; it does nothing

  void awake() override;
  void onEnable() override;
  void update() override;  // the sweep and the live sum

  // The designer's references, as the scene set-up and dumps see them.
  static const FieldTable& fields();
  const char* typeName() const override { return "WinPanel"; }

 private:
  float barValue() const;
  // A watched video's sum credited to the balance.
  static int32_t payReward(int32_t sum);
};

}  // namespace game
