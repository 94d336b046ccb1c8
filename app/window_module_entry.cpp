// The window module's entry: the functions of window_main.h, handed to the program that loaded
// the module.
#include "app/window_main.h"
#include "app/window_module.h"

namespace {

int runWindowed(const play::RunOptions& options) {
  return app::runWindowed(options);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const app::WindowModule* pt_window_module() {
  static const app::WindowModule module{runWindowed, app::runScreenshot, app::loadSoundFiles};
  return &module;
}
