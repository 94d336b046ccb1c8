// The scene the game opens on: the launch hook's object, the persistent start-up objects (the
// kit facade "QoUtils", "GlobalValuesManager", "MusicManager", "MoneyMgr"), and the loading
// panel with its bar, which restores the saved level and loads its scene.
#pragma once

#include "platform/engine/engine.h"

namespace content {

inline constexpr const char* kLoadingScene = "Loading";

// Builds the loading scene into the scene being built.
void buildLoadingScene(engine::Engine& e);
// Registers the scene "Loading".
void registerLoadingScene(engine::Engine& e);

}  // namespace content
