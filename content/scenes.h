// Every scene and resource template of the game, registered by name in one place; the game,
// the headless runner, the bot, tests and benchmarks all build scenes through here.
#pragma once

#include <string>

#include "platform/engine/engine.h"

namespace content {

// Registers every scene and template and points the resource folder at the assets.
void registerAll(engine::Engine& e);
// The scene a normal start opens on.
std::string startScene();
// The assets folder (setting "assets_dir", else the build's source tree).
std::string assetsDir();

}  // namespace content
