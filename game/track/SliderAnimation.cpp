/*
 * Turns a drag into a pose in two steps: update() adds the drag to the slider, and the slider's
 * change event runs sliderChanger(), which plays the state at that point on both figures. awake()
 * has to settle the animators and the state name before it can pose anything. start() then stops
 * both animators, so a pose holds until the next play request.
 */
#include "game/track/SliderAnimation.h"

#include <cstdio>

#include "game/state/GlobalValuesManager.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace game {

namespace {

engine::Animator* animatorOf(engine::Engine& e, const char* name) {
  engine::GameObject* go = e.find(name);
  if (!go) {
    engine::log::error(std::string("SliderAnimation: no scene object #name=") + name);
    return nullptr;
  }
  auto* a = go->getComponent<engine::Animator>();
  if (!a) engine::log::error(std::string("SliderAnimation: no animator on #name=") + name);
  return a;
}

}  // namespace

void SliderAnimation::awake() {
  // The designer can set the list's size, and filling slots 0 and 1 of a shorter one would write
  // out of bounds.
  if (_anArray.size() < 2) {
    engine::log::error("SliderAnimation: _anArray needs two slots #size=" +
                       std::to_string(_anArray.size()));
    return;
  }
  _anArray[0] = animatorOf(engine(), "Character");
  _anArray[1] = animatorOf(engine(), "Shadow");
  if (!_anArray[0] || !_anArray[1]) return;  // a scene set-up error, logged above

  alphaBaffleGo = engine().find("AlphaBaffle");
  if (alphaBaffleGo)
    if (auto* gate = alphaBaffleGo->getComponent<LevelClipSource>()) moveAni = gate->levelClip();

  // Without a gate moveAni keeps its own value, anim1_1 by default, so the designer's aniName is
  // replaced in that case too.
  if (std::string name = moveAnimationStateName(moveAni); !name.empty()) aniName = name;

  poseBoth(0.5f);
}

void SliderAnimation::start() {
  setSpeedBoth(0.0f);
}

void SliderAnimation::update() {
  engine::Input& in = engine().input();
  if (in.touchCount() == 0) return;
  const engine::Touch& touch = in.getTouch(0);
  if (touch.phase == engine::TouchPhase::Ended) setSpeedBoth(0.0f);
  if (touch.phase == engine::TouchPhase::Moved && !GlobalValuesManager::canMove) {
    // A drag of 100 pixels in a 0.02 s frame gives 100 * 0.02 * 0.1 = 0.2, a fifth of the slider's
    // range.
    _speed = touch.deltaPosition.x * engine().time().deltaTime * kDragFactor;
    if (_sd) _sd->setNormalizedValue(_sd->normalizedValue() + _speed);
  }
}

void SliderAnimation::sliderChanger() {
  if (!_sd) return;
  float t = _sd->normalizedValue();
  char line[160];
  // The log prints the raw slider value beside the normalized one used for the pose; they differ
  // when the slider's range is not 0 to 1.
  std::snprintf(line, sizeof line, "steering #value=%.4f #pose=%s #clipTime=%.4f", _sd->value(),
                aniName.c_str(), t);
  engine::log::debug(line);  // every slider change: shown with --verbose
  poseBoth(t);
}

void SliderAnimation::MoveAnimator(int32_t distance) {
  if (_anArray.size() < 2 || !_anArray[1]) return;
  engine::Transform& shadow = _anArray[1]->transform();
  engine::Vec3 p = shadow.position();
  shadow.setPosition({p.x, p.y, p.x + static_cast<float>(distance)});
}

void SliderAnimation::CloseAnimator() {
  if (_anArray.size() < 2 || !_anArray[1]) return;
  _anArray[1]->gameObject().setActive(false);
}

void SliderAnimation::poseBoth(float normalizedTime) {
  for (size_t i = 0; i < 2 && i < _anArray.size(); ++i)
    if (_anArray[i]) _anArray[i]->play(aniName, -1, normalizedTime);
}

void SliderAnimation::setSpeedBoth(float speed) {
  for (size_t i = 0; i < 2 && i < _anArray.size(); ++i)
    if (_anArray[i]) _anArray[i]->speed = speed;
}

void SliderAnimation::ShowAd() {}

}  // namespace game
