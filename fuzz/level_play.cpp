// Level files played: a text that validates as a level builds into the level scene and plays
// for a few hundred frames with the run started and the steering swept from side to side;
// nothing crashes, and no object's place in the world stops being a number (a position that
// is not finite would reach physics, the drawn matrices and the state hash). A refused text is
// one line naming the file, as the reader's own target checks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/level_file.h"
#include "content/level_loader.h"
#include "content/scenes.h"
#include "game/state/GlobalValuesManager.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/settings/settings.h"

namespace {

bool finite(engine::Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto level = content::parseLevelFile(text, "Level1.json", &error);
  if (!level) {
    if (error.rfind("Level1.json", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  engine::log::setConsoleEnabled(false);
  settings::clear();
  engine::resetProcessState();
  {
    engine::Engine e;
    content::registerAll(e);
    e.registerScene("FuzzedLevel", [&](engine::Engine& en) { content::buildLevel(en, *level); });
    e.loadScene("FuzzedLevel");
    e.frame(1.0f / 30);
    game::GlobalValuesManager::isStart = true;
    constexpr int kFrames = 300;
    for (int i = 0; i < kFrames; ++i) {
      // The finger sweeps the screen from side to side about once every four seconds.
      const float x = 540 + 500 * std::sin(i * 0.05f);
      if (i == 0)
        e.input().pressTouch({x, 1100});
      else
        e.input().moveTouch({x, 1100});
      e.frame(1.0f / 30);
    }
    for (engine::GameObject* o : e.findAll([](engine::GameObject&) { return true; }))
      if (!finite(o->transform().position())) std::abort();
  }
  engine::resetProcessState();
  return 0;
}
