// The run outcome controller on the level's UI root "Canvas": whatever ends a run calls
// GameOver() or Win(), which play the matching sound and show the game-over or win panel;
// the panel's own enable handling stops the track and reports the result. Showing a panel
// that is already up runs no enable handling, so a second call in a run only plays the sound.
// Restart() reloads the current level scene.
#pragma once

#include <functional>

#include "platform/engine/object.h"

namespace game {

class UIManager : public engine::Component {
 public:
  engine::Ref<engine::GameObject> gameOverPanel;  // hidden until a run fails; designer-set
  engine::Ref<engine::GameObject> winPanel;       // hidden until a level is won; designer-set

  void GameOver();
  void Win();
  void Restart();

  // The start step places the start screen's adverts and widgets. That placement belongs to
  // the start screen's menus, which install it here; while unset the start step does nothing.
  static std::function<void(UIManager&)> onStartScreen;
  void start() override;

  const char* typeName() const override { return "UIManager"; }
};

}  // namespace game
