// The simpler steering: a sideways drag moves its slider, and the slider's value moves a
// transform sideways, x from -11 (value 0) to 9 (value 1). Does not look at canMove. A scene
// uses this or SliderAnimation.
#pragma once

#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {

class SliderMove : public engine::Component {
 public:
  engine::Ref<engine::Slider> _sd;      // designer-set
  engine::Transform* player = nullptr;  // the transform moved sideways; designer-set

  // Bound to the slider's value-changed event: player at (v * 20 - 11, 1.2, -12).
  void sliderChanger();

  void update() override;
  const char* typeName() const override { return "SliderMove"; }

 private:
  void HideAd();  // does nothing; nothing calls it

  float _speed = 0;
};

}  // namespace game
