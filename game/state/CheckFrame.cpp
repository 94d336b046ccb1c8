/*
 * Counts its own updates and has the engine destroy it on the second.
 */
#include "game/state/CheckFrame.h"

#include "platform/engine/engine.h"

namespace game {

void CheckFrame::update() {
  ++frameCnt;
  if (frameCnt == 2) engine().destroy(this);
}

}  // namespace game
