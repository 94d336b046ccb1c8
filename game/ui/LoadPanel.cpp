/*
 * Turns the stored level number into a running level scene, with a timed progress bar in between.
 * awake settles currentLevel first; the routine begun by start reads it only after the delay. The
 * bar and the routine share just delayLoadPlayingScene, so the bar shows elapsed time, not loading
 * progress.
 */
#include "game/ui/LoadPanel.h"

#include "game/state/GlobalValuesManager.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace game {

std::string LoadPanel::levelSceneName(int32_t level) {
  return "Level" + std::to_string(level);
}

void LoadPanel::awake() {
  if (!GlobalValuesManager::HasSaved(SaveKeys::CurrentLevel)) {
    GlobalValuesManager::SaveInt(SaveKeys::CurrentLevel, kFirstLevel);
    return;  // currentLevel keeps its initial value
  }
  int32_t saved = GlobalValuesManager::ReadSavedInt(SaveKeys::CurrentLevel, kFirstLevel);
  if (saved < kFirstLevel || saved > kLastLevel) {
    engine::log::error("LoadPanel: saved level out of range #CurrentLevel=" +
                       std::to_string(saved) + "; playing level 1");
    saved = kFirstLevel;
  }
  GlobalValuesManager::SetLevel(saved);
}

void LoadPanel::start() {
  startRoutine(LoadAsynchronously());
}

engine::Routine LoadPanel::LoadAsynchronously() {
  co_await engine::waitSeconds(delayLoadPlayingScene);
  std::string scene = levelSceneName(GlobalValuesManager::currentLevel);
  if (!engine().hasScene(scene)) {
    engine::log::error("LoadPanel: the game has no scene #name=" + scene + "; playing level 1");
    // currentLevel is corrected along with the name, so code that reads it in the loaded scene
    // sees level 1 too.
    GlobalValuesManager::SetLevel(kFirstLevel);
    scene = levelSceneName(kFirstLevel);
  }
  auto load = engine().loadSceneAsync(scene);
  while (!load->isDone) co_await engine::nextFrame();
}

void LoadPanel::update() {
  if (!loadSlider) return;
  if (loadSlider->value() < 1.0f) {
    // With a delay of 1.0 s, a 0.02 s frame adds 0.02, filling the bar in about 50 frames.
    proValue = (1.0f / delayLoadPlayingScene) * engine().time().deltaTime;
    loadSlider->setValue(loadSlider->value() + proValue);
  } else {
    loadSlider->setValue(1.0f);
  }
}

}  // namespace game
