/*
 * Runs a pose gate on the track. update() poses both figures and compares the target with the
 * steering slider, leaving the answer in isRight; fixedUpdate() shows the matching figure once the
 * preview is over and scrolls the gate. onTriggerEnter() then uses that same isRight to let the
 * character through or end the run, so the outcome follows the last computed match.
 */
#include "game/track/AlphaBaffle.h"

#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/Barrage.h"
#include "game/track/SliderAnimation.h"
#include "game/track/TrackItem.h"
#include "platform/engine/engine.h"

namespace game {

void AlphaBaffle::awake() {
  // The animators are switched off because update() sets the pose by hand and the clip must not
  // play on.
  if (characterGreenAni) characterGreenAni->setEnabled(false);
  if (characterRedAni) characterRedAni->setEnabled(false);
  isStopAni = false;
  uiManager = track::lookUp<UIManager>(engine(), track::kCanvasName, "AlphaBaffle");
  _sliderCharacter =
      track::lookUp<engine::Slider>(engine(), track::kSliderAnimationName, "AlphaBaffle");
  sliderAnimation =
      track::lookUp<SliderAnimation>(engine(), track::kSliderAnimationName, "AlphaBaffle");
  enemySpakle =
      track::lookUp<engine::ParticleEffect>(engine(), track::kEnemySparkleName, "AlphaBaffle");
  barrageCtrl =
      track::lookUp<BarrageController>(engine(), track::kBarrageControllerName, "AlphaBaffle");
  // An empty state name leaves the designer's aniName in force.
  if (std::string name = moveAnimationStateName(moveAni); !name.empty()) aniName = name;
}

void AlphaBaffle::start() {
  invoke("StopAnimation", kPreviewSeconds, [this] { StopAnimation(); });
  isRight = false;
}

void AlphaBaffle::update() {
  // play() selects the clip time and evaluate(0) below applies it without advancing, so the
  // figures hold still at aniFloat.
  if (characterRedAni) characterRedAni->play(aniName, 0, aniFloat);
  if (characterGreenAni) characterGreenAni->play(aniName, 0, aniFloat);
  if (characterGreenAni) characterGreenAni->evaluate(0);
  if (characterRedAni) characterRedAni->evaluate(0);
  if (_sliderCharacter) {
    // With a target of 0.50, a slider at 0.52 gives -0.02 and matches, while 0.54 gives -0.04 and
    // does not. Without a slider isRight keeps its value, false from start().
    float d = aniFloat - _sliderCharacter->normalizedValue();
    isRight = d > -kMatchTolerance && d < kMatchTolerance;
  }
}

void AlphaBaffle::fixedUpdate() {
  // During the preview neither figure's visibility is touched here.
  if (isStopAni) {
    if (characterGreen) characterGreen->setActive(isRight);
    if (characterRed) characterRed->setActive(!isRight);
  }
  track::scrollWithTrack(transform());
}

void AlphaBaffle::onTriggerEnter(engine::Collider& other) {
  if (!track::onCharacterLayer(other)) return;
  double step = engine().time().fixedTime;
  // passStep_ starts at -1, which no step time equals, so the first contact gets through.
  if (step == passStep_) return;  // another collider of the same body, same step
  passStep_ = step;

  if (isRight) {
    track::passThrough(gameObject(), enemySpakle.get(), barrageCtrl.get(), uiManager.get(),
                       sliderAnimation.get(), isEndPoint, kShadowMoveDistance);
    return;
  }

  // Marked before GameOver() opens the panel, so the flag is already set for whatever reacts to
  // it.
  if (isEndPoint) GlobalValuesManager::FailAtFinalGate();
  if (sliderAnimation) sliderAnimation->MoveAnimator(kShadowMoveDistance);
  track::playSound(kSoundWrongGate, false, 0.3f);
  if (uiManager) uiManager->GameOver();
  track::moveAside(transform());
}

const FieldTable& AlphaBaffle::fields() {
  // Built once, on the first call, and shared by all gates.
  static const FieldTable table =
      FieldTableBuilder<AlphaBaffle>("AlphaBaffle")
          .levelItem({.triggerBox = true})
          .object("characterRed", &AlphaBaffle::characterRed)
          .setByLoader()  // the gate's own figures
          .object("characterGreen", &AlphaBaffle::characterGreen)
          .setByLoader()
          .component<engine::Animator>("characterRedAni", "Animator", &AlphaBaffle::characterRedAni)
          .setByLoader()
          .component<engine::Animator>("characterGreenAni", "Animator",
                                       &AlphaBaffle::characterGreenAni)
          .setByLoader()
          .boolean("isEndPoint", &AlphaBaffle::isEndPoint)
          .float32("aniFloat", &AlphaBaffle::aniFloat)
          .required()
          .bounded(FieldBound::Pose)  // a target outside the clip could never be matched
          .moveAnimation("moveAni", &AlphaBaffle::moveAni)
          .bounded(FieldBound::LevelClip)
          .text("aniName", &AlphaBaffle::aniName)
          .build();
  return table;
}

}  // namespace game
