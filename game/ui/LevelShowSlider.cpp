#include "game/ui/LevelShowSlider.h"

#include "game/state/GlobalValuesManager.h"

namespace game {

void LevelShowSlider::start() {
  const int32_t level = GlobalValuesManager::currentLevel;
  // Groups of five up to 30; above 30 the labels keep their scene values.
  if (level <= 30) {
    int32_t first = level <= 5 ? 1 : ((level - 1) / 5) * 5 + 1;
    for (int i = 0; i < kLabels; ++i)
      if (levelTxtList[i]) levelTxtList[i]->text = std::to_string(first + i);
  }
  const int32_t r = level % 5;  // the sign of the dividend
  if (r < 0 || !levelShowSlider) return;
  levelShowSlider->setValue(kBarValues[r == 0 ? 4 : r - 1]);
}

}  // namespace game
