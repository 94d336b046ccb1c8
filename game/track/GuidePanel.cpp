/*
 * Shows the tutorial hints while the shadow overlaps an enemy and ends the tutorial pause on a
 * drag. ShadowCollider fills the stack and calls ShowTips(); update() derives showGuide from the
 * stack each frame and hides the hints once it is empty. CheckPoint reads showGuide and sets
 * hasStop, which update() needs before it reacts to a touch. GuideSlider works apart from this,
 * sweeping its slider to and fro.
 */
#include "game/track/GuidePanel.h"

#include "game/state/GlobalValuesManager.h"
#include "game/track/Enemy.h"
#include "platform/engine/engine.h"
#include "platform/engine/process_state.h"

namespace game {

// Shared by the whole process: start() leaves it as it is, and EnemyTips::onDisable() clears it.
bool GuidePanel::hasStop = false;

namespace {
void show(const engine::Ref<engine::GameObject>& o) {
  if (o) o->setActive(true);
}
void hideIfShown(const engine::Ref<engine::GameObject>& o) {
  // CloseTips() runs on every frame with an empty stack; this test limits setActive() to objects
  // that are still on.
  if (o && o->activeSelf()) o->setActive(false);
}
}  // namespace

void GuidePanel::ShowTips(bool dir) {
  // Only switches objects on. The other side keeps its state, and CloseTips() is what hides both.
  if (dir) {
    show(rightHand);
    show(rightArrow);
  } else {
    show(leftArrow);
    show(leftHand);
  }
}

void GuidePanel::CloseTips() {
  hideIfShown(tipsTxt);
  hideIfShown(leftHand);
  hideIfShown(rightHand);
  hideIfShown(leftArrow);
  hideIfShown(rightArrow);
}

void GuidePanel::start() {
  showGuide = false;
  shadowCollidersStack.clear();
}

void GuidePanel::update() {
  if (!shadowCollidersStack.empty()) {
    showGuide = true;
  } else {
    showGuide = false;
    CloseTips();
  }
  engine::Input& in = engine().input();
  // The count is tested before getTouch(0) is read. Only the first touch matters, and it must
  // move: a finger that merely rests on the screen does not end the pause.
  if (hasStop && in.touchCount() > 0 && in.getTouch(0).phase == engine::TouchPhase::Moved) {
    hideIfShown(tipsTxt);
    GlobalValuesManager::EndTutorialPause();
  }
}

const FieldTable& GuidePanel::fields() {
  static const FieldTable table = FieldTableBuilder<GuidePanel>("GuidePanel")
                                      .object("tipsTxt", &GuidePanel::tipsTxt)
                                      .object("leftHand", &GuidePanel::leftHand)
                                      .object("rightHand", &GuidePanel::rightHand)
                                      .object("leftArrow", &GuidePanel::leftArrow)
                                      .object("rightArrow", &GuidePanel::rightArrow)
                                      .build();
  return table;
}

void GuideSlider::update() {
  if (GlobalValuesManager::isSetting || !guideSlider) return;
  // Used directly as a normalized step, so a full sweep takes one second: at 0.02 s per frame, 50
  // frames from 0 to 1.
  float step = engine().time().deltaTime;
  guideSlider->setNormalizedValue(guideSlider->normalizedValue() + (isBack ? -step : step));
  // Read back from the slider because the exact comparisons rely on it holding the value within 0
  // to 1. From 0.99, a step of 0.02 then gives 1.0, isBack turns true, and the next frame moves to
  // 0.98.
  float n = guideSlider->normalizedValue();
  if (n == 1.0f) isBack = true;
  if (n == 0.0f) isBack = false;
}

const FieldTable& GuideSlider::fields() {
  static const FieldTable table =
      FieldTableBuilder<GuideSlider>("GuideSlider")
          .component<engine::Slider>("guideSlider", "Slider", &GuideSlider::guideSlider)
          .boolean("isBack", &GuideSlider::isBack)
          .build();
  return table;
}

void HandAnimController::awake() {
  handAnim = gameObject().getComponent<engine::Animator>();
}

const FieldTable& HandAnimController::fields() {
  static const FieldTable table =
      FieldTableBuilder<HandAnimController>("HandAnimController").build();
  return table;
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("GuidePanel", &GuidePanel::resetStaticsForTesting);
}  // namespace

}  // namespace game
