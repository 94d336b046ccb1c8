// The headless main loop: fixed frame delays, scripted input, no window. Used by
// `posetrack --headless`, by tests and by benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/engine/engine.h"
#include "play/script_player.h"

namespace play {

struct RunOptions {
  engine::Platform platform = engine::Platform::Editor;
  std::string dataDir;            // empty: the default data folder
  std::optional<double> seconds;  // run length in seconds of frame time
  std::optional<int64_t> frames;  // or in frames
  double dt = 1.0 / 60.0;         // frame delay fed to the engine
  std::string inputScript;        // path of a script, or empty
  uint64_t seed = 1;
  std::string scene;  // start scene; empty: the game's start scene
  // Window only: record the player's input into this file as an input script. The window then
  // runs like a headless run (fixed frame delays of `dt`, clocks advancing with the frames, the
  // network answering between frames), so the script replays headless to the same state hash.
  std::string recordFile;
  // When set, every sound played is mixed into this WAV file, written at the end of the run.
  std::string audioOut;
  // Runs once the game's scenes and resources are registered, before the first scene loads
  // (the application loads its sound files here).
  std::function<void(engine::Engine&)> prepare;
};

// Opens the saved-progress store in `dataDir` (or the default folder) and makes it current; a
// current store already open on that file with the same options is kept as it is. Returns
// false with a reason when even a fresh store cannot be made.
bool openProgressStore(const std::string& dataDir, std::string* error);

// Prints "posetrack: <line>" on stderr, its control characters written as escapes: the
// program's own error lines stay one line whatever path or name they quote.
void sayError(const std::string& line);

// Why a file the run writes at its end (a recording, a screenshot, a sound mix) could not be
// written at `path`, asked before the run so that its work is not done for nothing: "is a
// folder", "its folder /x does not exist", "its folder /x cannot be written (Permission
// denied)", "cannot be written (Read-only file system)"; empty when it can. Creates nothing.
std::string outputFileRefusal(const std::string& path);

// 1, with one line on stderr counting them, when saves of the current store failed during the
// run; else 0.
int failedSavesStatus();

// Runs the loop; returns the process exit code (1 when a save of progress failed on the way).
// `perFrame`, when given, runs after each frame and may end the run early by returning false.
// Once a pause notice has reached the game, no frame runs until a resume is asked for (as the
// window stops an app sent to the background): the simulated time and the script go on, the
// engine's clocks and the track stand still; `perFrame` still runs once per frame delay.
int runHeadless(const RunOptions& options,
                const std::function<bool(engine::Engine&)>& perFrame = nullptr);

}  // namespace play
