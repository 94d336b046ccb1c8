// The launch hook: once when the game launches it creates the persistent object
// "HideLoadingPage" carrying a CheckFrame, which lives for two frames. Nothing else uses it.
#pragma once

namespace game {

class HideLoadingPage {
 public:
  static constexpr const char* kObjectName = "HideLoadingPage";

  // Creates the object in the current engine; a second call in the same game does nothing.
  static void OnGameLaunch();
};

}  // namespace game
