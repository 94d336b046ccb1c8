// The loading panel of the loading scene. When its object is created it restores the saved
// level ("CurrentLevel", written as 1 on the very first start) into currentLevel; just before
// its first frame it starts the loading routine, which waits delayLoadPlayingScene seconds and
// then loads the scene "Level" + currentLevel in the background. Each frame while the panel is
// shown the bar grows by frame time / delayLoadPlayingScene, so it is full when the load starts.
// A saved level outside 1..30, or one whose scene the game does not have, is a damaged or
// edited store: it is logged as an error and level 1 is played instead.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/engine/ui.h"

namespace game {

class LoadPanel : public engine::Component {
 public:
  static constexpr int32_t kFirstLevel = 1;
  static constexpr int32_t kLastLevel = 30;

  float delayLoadPlayingScene = 1.0f;  // seconds before the load starts, and the bar's fill time
  engine::Ref<engine::Slider> loadSlider;  // the progress bar, 0..1; designer-set
  float proValue = 0;                      // the bar's increase in the current frame

  // The scene name of a level: "Level" + the number in decimal.
  static std::string levelSceneName(int32_t level);

  // Waits, starts the background load of the level scene, then polls it once per frame.
  engine::Routine LoadAsynchronously();

  void awake() override;   // level restore
  void start() override;   // starts the loading routine
  void update() override;  // the progress bar
  const char* typeName() const override { return "LoadPanel"; }
};

}  // namespace game
