// The process-state reset: every module that keeps state for the whole process (the game's
// global values, the kit facade, its timers and queues, the current store, the simulated
// hosts) registers here how to put that state back to a fresh launch. Tests and benchmarks
// that play several games in one process call resetProcessState() between them instead of
// knowing each module. A module registers from its own source file, so the reset covers
// exactly the modules a program links. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace engine {

// Adds `reset` under `name` (the module's name, for listings). Returns true, so that a module
// can register by initialising a constant of its own.
bool registerProcessStateReset(const char* name, void (*reset)());

// Runs every registered reset, in the order they were registered.
void resetProcessState();

// The names registered so far, in that order.
std::vector<std::string> processStateResets();

}  // namespace engine
