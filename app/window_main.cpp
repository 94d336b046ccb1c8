#include "app/window_main.h"

#include <cstdio>
#include <optional>

#include "app/host_overlays.h"
#include "content/scenes.h"
#include "content/script_player.h"
#include "content/sounds.h"
#include "platform/engine/log.h"
#include "platform/sdl/audio_output.h"
#include "platform/sdl/renderer.h"
#include "platform/sdl/window.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"

namespace app {

namespace {

std::string fontSetting() {
  return settings::getString("font_file", "");
}

}  // namespace

int runWindowed(const content::RunOptions& o) {
  std::optional<content::ScriptPlayer> player;
  if (!o.inputScript.empty()) {
    std::string why;
    auto events = content::loadScript(o.inputScript, &why);
    if (!events) {
      std::fprintf(stderr, "posetrack: %s\n", why.c_str());
      return 2;
    }
    player.emplace(std::move(*events));
  }
  std::string why;
  if (!content::openProgressStore(o.dataDir, &why)) {
    std::fprintf(stderr, "posetrack: cannot open the saved progress: %s\n", why.c_str());
    return 1;
  }
  int code = 0;
  {
    engine::EngineOptions eo;
    eo.platform = o.platform;
    eo.seed = o.seed;
    engine::Engine e(eo);
    content::registerAll(e);
    std::string scene = o.scene.empty() ? content::startScene() : o.scene;
    if (!e.hasScene(scene)) {
      std::fprintf(stderr, "posetrack: --scene: no scene named \"%s\"\n", scene.c_str());
      return 2;
    }
    installHostOverlays();
    sdl::WindowOptions wo;
    wo.fontFile = fontSetting();
    auto window = sdl::GameWindow::open(e, wo, &why);
    if (!window) {
      std::fprintf(stderr, "posetrack: %s; running headless\n", why.c_str());
      code = -1;
    } else {
      loadSoundFiles(e, "window");
      e.loadScene(scene);
      window->run([&](engine::Engine& en, double t) {
        if (player) player->beforeFrame(en, t);
      });
    }
  }
  if (code == -1) return content::runHeadless(o);
  store::current().flush();
  if (code == 0) code = content::failedSavesStatus();
  return code;
}

void loadSoundFiles(engine::Engine& e, const std::string& who) {
  content::registerSounds(e);
  std::string dir = settings::getString("sound_dir", sdl::defaultSoundDir());
  int n = sdl::loadSoundFiles(e, dir, content::soundClipPath);
  engine::log::info(who + ": " + std::to_string(n) + " sound clips from " + dir);
}

int runScreenshot(content::RunOptions o, const std::string& path, double atSeconds) {
  if (o.frames && static_cast<double>(*o.frames) * o.dt + 1e-9 < atSeconds) {
    std::fprintf(stderr, "posetrack: --at is past the end of the run\n");
    return 2;
  }
  if (o.seconds && *o.seconds + 1e-9 < atSeconds) {
    std::fprintf(stderr, "posetrack: --at is past the end of the run\n");
    return 2;
  }
  if (!o.frames) o.seconds = atSeconds + o.dt;
  bool saved = false, failed = false;
  std::string font = fontSetting();
  installHostOverlays();
  int code = content::runHeadless(o, [&](engine::Engine& e) {
    if (e.time().unscaledTime + o.dt * 0.5 < atSeconds) return true;
    std::string why;
    if (sdl::saveScreenshot(e, path, &why, 0, 0, font)) {
      saved = true;
      engine::log::info("screenshot saved: " + path);
    } else {
      failed = true;
      std::fprintf(stderr, "posetrack: --screenshot: %s\n", why.c_str());
    }
    return false;
  });
  if (code != 0) return code;
  if (failed) return 1;
  if (!saved) {
    std::fprintf(stderr, "posetrack: --screenshot: the run ended before --at\n");
    return 1;
  }
  return 0;
}

}  // namespace app
