// The level strip of a level scene: five labels with the level numbers of the current group of
// five (1-5, 6-10, ... 26-30) and a bar (range 0..5) that marks the current level's place in
// the group. Drawn once, just before its first frame; later changes of currentLevel in the same
// scene are not followed.
#pragma once

#include <array>

#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {

class LevelShowSlider : public engine::Component {
 public:
  static constexpr int kLabels = 5;
  // Bar values for currentLevel modulo 5 = 1, 2, 3, 4 and 0.
  static constexpr float kBarValues[kLabels] = {1.06f, 2.09f, 3.13f, 4.15f, 5.0f};

  std::array<engine::Ref<engine::Text>, kLabels> levelTxtList;  // left to right; designer-set
  engine::Ref<engine::Slider> levelShowSlider;                  // range 0..5; designer-set

  void start() override;
  const char* typeName() const override { return "LevelShowSlider"; }
};

}  // namespace game
