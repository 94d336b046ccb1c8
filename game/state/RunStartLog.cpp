/*
 * Polls the shared start flag each frame and latches isShow after logging.
 */
#include "game/state/RunStartLog.h"

#include "game/state/GlobalValuesManager.h"
#include "platform/engine/log.h"

namespace game {

void RunStartLog::update() {
  if (GlobalValuesManager::isStart && !isShow) {
    engine::log::info("isStart变为真了");
    isShow = true;
  }
}

}  // namespace game
