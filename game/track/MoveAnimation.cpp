/*
 * Maps a clip value to its state name; an unlisted value falls through to the empty string.
 */
#include "game/track/MoveAnimation.h"

namespace game {

std::string moveAnimationStateName(MoveAnimation m) {
  switch (m) {
    case MoveAnimation::anim1_1:
      return "anim1_1";
    case MoveAnimation::anim2:
      return "anim2";
  }
  return {};
}

}  // namespace game
