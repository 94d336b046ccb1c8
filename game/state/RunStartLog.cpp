#include "game/state/Test.h"

#include "game/state/GlobalValuesManager.h"
#include "platform/engine/log.h"

namespace game {

void Test::update() {
  if (GlobalValuesManager::isStart && !isShow) {
    engine::log::info("isStart变为真了");
    isShow = true;
  }
}

}  // namespace game
