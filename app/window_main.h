// The windowed game and headless screenshots: the parts of `posetrack` that reach the display.
#pragma once

#include <functional>
#include <string>

#include "play/runner.h"

namespace app {

// Runs the game in a window until the player leaves. Where no display exists, says so in one
// line and runs headless instead (a recording, options.recordFile, then fails with status 1).
// A recording ends by writing the script and printing the run's state hash and how to replay
// it. `perFrame`, when given, runs after each frame and may end the run by returning false.
// Returns the process exit code.
int runWindowed(const play::RunOptions& options,
                const std::function<bool(engine::Engine&)>& perFrame = nullptr);

// Fills the game's sound clips from the WAV files the build made (setting "sound_dir"
// points elsewhere) and says how many in one line, naming `who` loaded them.
void loadSoundFiles(engine::Engine& e, const std::string& who);

// Runs headless up to `atSeconds` of frame time and saves that frame as a PNG at `path`
// (no display needed). Returns the process exit code.
int runScreenshot(play::RunOptions options, const std::string& path, double atSeconds);

}  // namespace app
