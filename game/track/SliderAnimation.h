// Steering: a sideways drag moves the steering slider, and the slider's normalized value
// scrubs the frozen clip of the character and of its shadow (0 the first frame, 1 the last).
// Lives on the scene object "SliderAnimation", which also carries the slider. awake() takes
// the animators of "Character" (slot 0) and "Shadow" (slot 1) and the level's clip from
// "AlphaBaffle" when there is one, and poses both figures at 0.5; from start() on both
// animators run at speed 0 and are posed only by play requests. While canMove is true drags
// leave the slider alone. Steering ignores isStart, isGameOver and isSetting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/track/MoveAnimation.h"
#include "platform/engine/animator.h"
#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {

class SliderAnimation : public engine::Component {
 public:
  // Slider change per pixel of drag per second of frame delay.
  static constexpr float kDragFactor = 0.1f;

  engine::Ref<engine::Slider> _sd;  // the steering slider; designer-set
  // At least two slots, made by the designer; awake() fills 0 (character) and 1 (shadow).
  std::vector<engine::Ref<engine::Animator>> _anArray =
      std::vector<engine::Ref<engine::Animator>>(2);
  MoveAnimation moveAni = MoveAnimation::anim1_1;  // copied from "AlphaBaffle" when present
  std::string aniName;                             // state played on both animators
  engine::Ref<engine::GameObject> alphaBaffleGo;   // the object "AlphaBaffle", if any

  // Bound to the slider's value-changed event: poses both figures at the slider's value.
  void sliderChanger();
  // Moves the shadow to (x, y, x + distance) in world space (depth from x, not from z).
  void MoveAnimator(int32_t distance);
  // Hides the shadow for the rest of the scene.
  void CloseAnimator();

  void awake() override;
  void start() override;
  void update() override;
  const char* typeName() const override { return "SliderAnimation"; }

  float lastSpeed() const { return _speed; }  // the slider change of the last drag

 private:
  void poseBoth(float normalizedTime);
  void setSpeedBoth(float speed);
  void ShowAd();  // does nothing; nothing calls it

  float _speed = 0;
};

}  // namespace game
