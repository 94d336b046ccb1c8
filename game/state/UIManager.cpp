#include "game/state/UIManager.h"

#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"

namespace game {

std::function<void(UIManager&)> UIManager::onStartScreen;

namespace {

// A missing audio manager or panel is a scene set-up error: say so and skip that step.
void playSound(int32_t soundId) {
  if (MusicManager::instance)
    MusicManager::instance->PlaySound(soundId, false, 1.0f);
  else
    engine::log::error("UIManager: no MusicManager in the game #soundId=" +
                       std::to_string(soundId));
}

void show(const engine::Ref<engine::GameObject>& panel, const char* field) {
  if (panel)
    panel->setActive(true);
  else
    engine::log::error(std::string("UIManager: panel not set #field=") + field);
}

}  // namespace

void UIManager::start() {
  if (onStartScreen) onStartScreen(*this);
}

void UIManager::GameOver() {
  engine::log::info("游戏结束");
  playSound(kSoundGameOver);
  show(gameOverPanel, "gameOverPanel");
}

void UIManager::Win() {
  playSound(kSoundWin);
  GlobalValuesManager::EndRun(GlobalValuesManager::RunEnd::Won);
  engine::log::info("游戏结束");
  show(winPanel, "winPanel");
}

void UIManager::Restart() {
  GlobalValuesManager::LeaveToScene(engine(), engine().activeSceneName());
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("UIManager", [] { UIManager::onStartScreen = nullptr; });
}  // namespace

}  // namespace game
