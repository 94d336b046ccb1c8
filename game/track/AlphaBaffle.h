// A colour gate: a track item that asks for one pose. Its two figures (red and green) show the
// target pose from the first frame on; 2.0 s after the gate's start step the green one shows
// while the character's pose (the steering slider) is within 0.03 of the target, the red one
// otherwise. When the character's body (layer 8) reaches the gate, a match lets it through
// (sparkle, cheer, barrage, the shadow moves) and a mismatch ends the run (wrong-gate sound at
// 0.3, GameOver, the gate moves aside to x = -90). A final gate (isEndPoint) wins on a match;
// on a mismatch it marks isLastPoint so that a revive wins. The gate also names the level's
// clip for the steering behaviour (LevelClipSource).
#pragma once

#include <string>

#include "game/track/DesignerFields.h"
#include "game/track/MoveAnimation.h"
#include "platform/engine/animator.h"
#include "platform/engine/effects.h"
#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {

class UIManager;
class SliderAnimation;
class BarrageController;

class AlphaBaffle : public engine::Component, public LevelClipSource {
 public:
  static constexpr float kMatchTolerance = 0.03f;  // |aniFloat - slider| below this matches
  static constexpr float kPreviewSeconds = 2.0f;   // StopAnimation this long after start()
  static constexpr int32_t kShadowMoveDistance = 90;

  engine::Ref<engine::GameObject> characterRed;    // shown while not matched; designer-set
  engine::Ref<engine::GameObject> characterGreen;  // shown while matched; designer-set
  bool isRight = false;                            // the pose matches now; recomputed every frame
  bool isStopAni = false;  // the first 2 s are over; from then on one figure shows
  engine::Ref<engine::Animator> characterRedAni;    // designer-set
  engine::Ref<engine::Animator> characterGreenAni;  // designer-set
  engine::Ref<SliderAnimation> sliderAnimation;     // on "SliderAnimation", looked up
  bool isEndPoint = false;                          // the level's final gate; designer-set
  engine::Ref<UIManager> uiManager;                 // on "Canvas", looked up
  engine::Ref<engine::Slider> _sliderCharacter;     // the steering slider, looked up
  float aniFloat = 0;  // target pose, normalized clip time 0..1; designer-set
  MoveAnimation moveAni = MoveAnimation::anim1_1;  // clip of the target pose; designer-set
  std::string aniName;  // state played on the figures; from moveAni, else the designer's
  engine::Ref<engine::ParticleEffect> enemySpakle;  // on "EnemySparkle", looked up
  engine::Ref<BarrageController> barrageCtrl;       // on "BarrageController", looked up

  // Ends the 2 s preview: from the next physics step the figures follow the match.
  void StopAnimation() { isStopAni = true; }

  MoveAnimation levelClip() const override { return moveAni; }

  // Disables both figure animators, looks up the scene references, derives aniName.
  void awake() override;
  // Schedules StopAnimation 2.0 s later; isRight false.
  void start() override;
  // Poses both figures at aniFloat (play then evaluate(0)), recomputes isRight.
  void update() override;
  // Figure visibility (after the preview), then the track scroll.
  void fixedUpdate() override;
  // Layer 8: the pass, decided by isRight as last computed. The character's body is several
  // colliders; contacts of one physics step after the one that decided the pass are ignored.
  void onTriggerEnter(engine::Collider& other) override;

  static const FieldTable& fields();
  const char* typeName() const override { return "AlphaBaffle"; }

 private:
  double passStep_ = -1;  // engine fixedTime of the step that decided the pass
};

}  // namespace game
