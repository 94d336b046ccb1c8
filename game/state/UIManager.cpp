#include "game/state/UIManager.h"

#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace game {

std::function<void(UIManager&)> UIManager::onStartScreen;

void UIManager::start() {
  if (onStartScreen) onStartScreen(*this);
}

void UIManager::GameOver() {
  engine::log::info("游戏结束");
  MusicManager::instance->PlaySound(kSoundGameOver, false, 1.0f);
  gameOverPanel->setActive(true);
}

void UIManager::Win() {
  MusicManager::instance->PlaySound(kSoundWin, false, 1.0f);
  GlobalValuesManager::isLastPoint = false;
  engine::log::info("游戏结束");
  winPanel->setActive(true);
}

void UIManager::Restart() {
  GlobalValuesManager::isStart = false;
  engine().loadScene(engine().activeSceneName());
  GlobalValuesManager::isGameOver = false;
}

}  // namespace game
