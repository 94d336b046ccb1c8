// The tutorial guide on the scene object "GuidePanel". While an enemy overlaps the shadow (the
// shadow colliders keep one stack entry per overlap), a hand and an arrow point to the side to
// drag; in the first frame with an empty stack every hint is hidden. A checkpoint may start
// the tutorial pause (track stopped, steering blocked, hint text shown); the first frame with a
// moving first touch ends it. hasStop stays set until an EnemyTips is disabled or the next
// level loads, so one enemy causes at most one pause. GuideSlider swings a demonstration slider
// (1 s each way) unless the shop or settings are open; HandAnimController holds a hand's
// animator.
#pragma once

#include <vector>

#include "game/track/DesignerFields.h"
#include "platform/engine/animator.h"
#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {

class ShadowCollider;

class GuidePanel : public engine::Component {
 public:
  static constexpr float kResumeItemSpeed = -0.5f;  // the track speed a drag restores

  engine::Ref<engine::GameObject> tipsTxt;     // hint text of the tutorial pause; designer-set
  engine::Ref<engine::GameObject> leftHand;    // designer-set
  engine::Ref<engine::GameObject> rightHand;   // designer-set
  engine::Ref<engine::GameObject> leftArrow;   // designer-set
  engine::Ref<engine::GameObject> rightArrow;  // designer-set
  // Last in, first out (push_back / pop_back): one entry per current overlap of an enemy with
  // a shadow collider; created empty in start(). Pushed and popped by the shadow colliders.
  std::vector<engine::Ref<ShadowCollider>> shadowCollidersStack;
  // A tutorial pause was started and not yet released for the next enemy.
  static bool hasStop;
  bool showGuide = false;  // the stack is not empty; recomputed every frame

  // true: shows rightHand then rightArrow; false: leftArrow then leftHand. The other side's
  // hints are left as they are.
  void ShowTips(bool dir);
  // Hides every one of tipsTxt, the hands and the arrows that is shown.
  void CloseTips();

  void start() override;
  // showGuide from the stack (CloseTips when empty); then, while hasStop, a moving first
  // touch hides tipsTxt, sets itemSpeed -0.5 and canMove false.
  void update() override;

  static const FieldTable& fields();
  const char* typeName() const override { return "GuidePanel"; }
  static void resetStaticsForTesting() { hasStop = false; }
};

class GuideSlider : public engine::Component {
 public:
  engine::Ref<engine::Slider> guideSlider;  // designer-set
  bool isBack = false;                      // swing direction; false rises

  // Unless isSetting: the normalized value moves by the frame delay (down while isBack); at
  // exactly 1 isBack turns true, at exactly 0 false.
  void update() override;

  static const FieldTable& fields();
  const char* typeName() const override { return "GuideSlider"; }
};

class HandAnimController : public engine::Component {
 public:
  engine::Ref<engine::Animator> handAnim;  // the animator on the same object, from awake()

  void awake() override;

  static const FieldTable& fields();
  const char* typeName() const override { return "HandAnimController"; }
};

}  // namespace game
