// Which of the figure's two clips a level uses, and the animation state that plays it.
#pragma once

#include <cstdint>
#include <string>

namespace game {

enum class MoveAnimation : int32_t {
  anim1_1 = 0,  // state "anim1_1"
  anim2 = 1,    // state "anim2"
};

// The state name for a clip value, or empty for a value outside the enumeration (callers then
// keep the designer's name).
std::string moveAnimationStateName(MoveAnimation m);

// Implemented by the behaviour that decides the level's clip (the colour gate): the steering
// behaviour copies the clip from the one on the scene object "AlphaBaffle". Found with
// GameObject::getComponent<LevelClipSource>().
class LevelClipSource {
 public:
  virtual ~LevelClipSource() = default;
  virtual MoveAnimation levelClip() const = 0;
};

}  // namespace game
