/*
 * Adds one persistent object with a CheckFrame to the current engine.
 */
#include "game/state/HideLoadingPage.h"

#include "game/state/CheckFrame.h"
#include "platform/engine/engine.h"

namespace game {

void HideLoadingPage::OnGameLaunch() {
  engine::Engine& e = engine::current();
  // An object already pending destruction does not count, so a new one is made.
  for (const auto& o : e.objects())
    if (o->name() == kObjectName && !o->isDestroyPending()) return;  // launched already
  engine::GameObject* go = e.createObject(kObjectName);
  go->addComponent<CheckFrame>();
  e.dontDestroyOnLoad(go);
}

}  // namespace game
