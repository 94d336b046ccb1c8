// The monkey: plays the whole game headless from the loading scene with random but plausible
// input, as a restless player would: taps on the shown, interactable controls of whatever is
// open (the adverts' close buttons and bodies included), double taps, drags of random length
// and speed over the track, taps while a scene is loading, pauses and resumes of the app; on
// Android and WeChat each rewarded video's host outcome is drawn at random (granted, failed to
// load, closed early, slow), and a host's full-screen advert takes the taps while it is up.
// Half of the level scenes, drawn at random, are played well (the bot steers while the run is
// live, with the monkey's own actions now and then), so that levels are won as well as lost.
// After every frame it checks the invariants below and stops at the first that breaks, with one
// line naming it, the seed and the simulated time:
//   never stuck: within 10 simulated seconds of input the run state or the panels change, or
//     something on screen waits for the player (a panel, the guide's hint, an advert);
//   coins: the balance moves only by pickups, reward payments and purchases, and a purchase
//     never takes more than the balance;
//   rewards: every rewarded request of the panels gets exactly one answer (within 60 s of
//     engine time);
//   saved progress: the saved coins, level, skin and settings equal what the game shows;
//   level: the current level, shown and saved, stays within 1..30;
//   errors: no error line appears once the kit has started and the first level has loaded
//     (start-up's own lines, such as a saved value that cannot be read, are the store's, and
//     a full queue of reports without an analytics server is the deployment's: not the
//     input's).
// The same seed and platform give the same run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/engine/engine.h"
#include "play/runner.h"

namespace play {

struct MonkeyOptions {
  double seconds = 600;  // simulated seconds of play
  bool quiet = false;    // no summary line
  // Tests: runs after every frame, before the checks (to plant a fault the checks must find).
  std::function<void(engine::Engine&)> afterFrame;
};

struct MonkeyResult {
  uint64_t seed = 0;
  double seconds = 0;  // simulated seconds played
  int64_t taps = 0;
  int64_t drags = 0;
  int won = 0;
  int lost = 0;
  int rewards = 0;        // rewarded requests answered with the reward
  int purchases = 0;      // skins bought with coins
  int breaks = 0;         // 0 or 1: the run stops at the first
  std::string breakLine;  // "monkey: invariant broken: ..." when breaks is 1
  int runStatus = 0;      // the headless run's own exit code (a refused store, failed saves)
  int exitCode() const { return breaks > 0 ? 1 : runStatus; }
  // "monkey: seed=N seconds=S taps=T drags=D levels_won=W levels_lost=L rewards=R
  //  purchases=P breaks=B"
  std::string summary() const;
};

// Runs the game headless from its start scene with the monkey at the controls for
// options.seconds of simulated time (run.seconds and run.frames are ignored), prints the break
// line (stderr) and the summary (stdout) unless quiet, and returns the result. The game's
// console lines are not shown meanwhile. run.seed seeds
// both the engine and the monkey.
MonkeyResult runMonkey(RunOptions run, const MonkeyOptions& options);

}  // namespace play
