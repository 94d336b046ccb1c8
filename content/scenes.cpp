#include "content/scenes.h"

#include "content/demo_scene.h"
#include "content/level_scaffold.h"
#include "content/sounds.h"
#include "platform/settings/settings.h"

namespace content {

std::string assetsDir() {
  return settings::getString("assets_dir", PT_ASSET_DIR);
}

void registerAll(engine::Engine& e) {
  e.resources().setFolder(assetsDir() + "/Resources");
  registerDemoScene(e);
  registerSounds(e);
  registerLevelScaffoldScenes(e);
}

std::string startScene() {
  return "Demo";
}

}  // namespace content
