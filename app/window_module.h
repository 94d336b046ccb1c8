// The window side of `posetrack` (the window, headless screenshots, the sound files: all that
// reaches SDL) is built as a module beside the program, loaded only by a run that needs it, so a
// headless run starts without SDL and the libraries behind it. The module takes the engine, the
// game and the kit from the program itself (the program exports them).
#pragma once

#include <string>

#include "play/runner.h"

namespace app {

// What the module offers: the functions of window_main.h.
struct WindowModule {
  int (*runWindowed)(const play::RunOptions& options);
  int (*runScreenshot)(play::RunOptions options, const std::string& path, double atSeconds);
  void (*loadSoundFiles)(engine::Engine& e, const std::string& who);
};

// The module's one exported symbol: a function returning its WindowModule.
inline constexpr const char* kWindowModuleEntry = "pt_window_module";
// The module's file name, in the program's own folder.
inline constexpr const char* kWindowModuleFile = "posetrack-window.so";

// Loads the module from the program's folder (once; later calls answer the same). Null, with
// the reason naming the file, when it cannot be loaded.
const WindowModule* loadWindowModule(std::string* why);

}  // namespace app
