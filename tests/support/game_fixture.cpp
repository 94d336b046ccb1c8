#include "support/game_fixture.h"

#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/ui/PanelKit.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/log.h"
#include "platform/store/store.h"

namespace testing_support {

void resetGameStatics() {
  game::GlobalValuesManager::resetStaticsForTesting();
  game::MusicManager::resetStaticsForTesting();
  game::MoneyMgr::resetStaticsForTesting();
  game::GuidePanel::resetStaticsForTesting();
}

void FreshGameTest::SetUp() {
  engine::log::setConsoleEnabled(false);
  store::setCurrent(store::makeMemoryStore());
  resetGameStatics();
  qo::QoUtils::resetForTesting();
}

void FreshGameTest::TearDown() {
  resetGameStatics();
  qo::QoUtils::resetForTesting();
  engine::log::setConsoleEnabled(true);
}

void resetGameAndKit() {
  resetGameStatics();
  game::UIManager::onStartScreen = nullptr;
  game::setPanelKit(nullptr);
  qo::QoUtils::resetForTesting();
}

}  // namespace testing_support
