/*
 * Turns a drag into sideways movement by way of the slider: update() changes only the slider,
 * whose change event runs sliderChanger() to place the player.
 */
#include "game/track/SliderMove.h"

#include "platform/engine/engine.h"

namespace game {

void SliderMove::update() {
  engine::Input& in = engine().input();
  if (in.touchCount() == 0) return;
  const engine::Touch& touch = in.getTouch(0);
  if (touch.phase != engine::TouchPhase::Moved) return;
  _speed = touch.deltaPosition.x * engine().time().deltaTime * 0.1f;
  if (_sd) _sd->setNormalizedValue(_sd->normalizedValue() + _speed);
}

void SliderMove::sliderChanger() {
  if (!_sd || !player) return;
  float v = _sd->value();
  // A value of 0.55 puts the player at x = 0 (0.55 * 20 - 11).
  player->setPosition({v * 20.0f - 11.0f, 1.2f, -12.0f});
}

void SliderMove::HideAd() {}

}  // namespace game
