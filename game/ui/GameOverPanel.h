// The game-over panel: opening it stops the run, reports the failure and moves the banner to
// the game-over location, then a five-second clock counts down (the face drains once per
// second of physics time) and at 0 the skip button appears and the clock stands still. The
// revive button asks for a rewarded video at any time while the panel is up; a watched video
// either wins the level (the run failed at its final gate) or grants a revive that the success
// message resumes when it closes 2.0 s later. Skip clears the level's tally and reloads it.
// VideoMsg is the self-closing result message of every rewarded video of the panels.
#pragma once

#include <cstdint>

#include "game/track/DesignerFields.h"
#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {

class UIManager;

class GameOverPanel : public engine::Component {
 public:
  engine::Ref<engine::GameObject> sliderAniGo;  // "SliderAnimation", looked up in awake
  engine::Ref<UIManager> uiManager;             // on "Canvas", looked up in awake
  engine::Ref<engine::Image> clockMaskImg;      // the clock face; designer-set
  int32_t timenumber = 5;                       // shown on the clock
  engine::Ref<engine::Text> timertxt;           // shows timenumber; designer-set
  bool isStop = false;                          // the countdown has ended
  engine::Ref<engine::GameObject> setBtnGo;     // "SetBtn", looked up in awake
  engine::Ref<engine::GameObject> skipBtnGo;    // hidden until the countdown ends
  engine::Ref<engine::GameObject> videoFailMsg;
  engine::Ref<engine::GameObject> videoSuccessMsg;  // not under the panel: it outlives it

  // Click sound, then a rewarded video whose outcome revives (or wins) or shows the failure.
  void Revive();
  // Clears the tally, click sound, isStart and isLastPoint off, reloads the scene, then
  // isGameOver off.
  void Skip();
  // Banner at the game-over location, the current one hidden first.
  void ShowAd();
  void HideAd() {}  // nothing calls it; it does nothing

  void awake() override;
  // Clock at 5, steering and settings hidden, the run ended, failure reported, banner.
  void onEnable() override;
  void onDisable() override;    // hides the skip button
  void fixedUpdate() override;  // the countdown
  void update() override;       // the end of the countdown, read from the clock text

  // The designer's references, as the scene set-up and dumps see them.
  static const FieldTable& fields();
  const char* typeName() const override { return "GameOverPanel"; }

 private:
  void reviveSucceeded();
  void reviveFailed();
};

class VideoMsg : public engine::Component {
 public:
  static constexpr float kShowSeconds = 2.0f;

  // Resumes a pending revive (isGame), then hides the message.
  void Close();
  // Schedules Close kShowSeconds later.
  void onEnable() override;

  const char* typeName() const override { return "VideoMsg"; }
};

}  // namespace game
