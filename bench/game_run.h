// The game as the headless runner plays it, for the level and frame benchmarks: a fresh engine
// with every scene registered, saved progress in memory with the chosen level, the loading
// scene first, then 1/60 s frames with the bot at the controls. The bot's own thinking is kept
// apart from the engine frame so the two can be timed separately.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bench/quiet_main.h"
#include "content/scenes.h"
#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/ui/LoadPanel.h"
#include "kit/analytics/QoEventAdQueue.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "play/bot.h"

namespace bench {

inline constexpr float kFrameSeconds = 1.0f / 60.0f;
inline constexpr double kFrameBudgetSeconds = 1.0 / 60.0;

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One game from the loading scene with `level` saved as the current level.
class GameRun {
 public:
  explicit GameRun(int level) {
    engine::resetProcessState();  // what a previous run left behind
    store::current().setInt(game::SaveKeys::CurrentLevel, level);
    engine_ = std::make_unique<engine::Engine>(engine::EngineOptions{});
    content::registerAll(*engine_);
    play::BotOptions options;
    options.level = level;
    options.quiet = true;
    bot_ = std::make_unique<play::Bot>(options);
    levelScene_ = game::LoadPanel::levelSceneName(level);
    engine_->loadScene(content::startScene());
  }
  ~GameRun() {
    bot_.reset();
    engine_.reset();
    engine::resetProcessState();  // what a previous run left behind
  }
  GameRun(const GameRun&) = delete;
  GameRun& operator=(const GameRun&) = delete;

  engine::Engine& engine() { return *engine_; }
  play::Bot& bot() { return *bot_; }
  int64_t frames() const { return frames_; }
  bool over() const { return over_; }
  bool won() const { return bot_->outcome() == play::BotOutcome::Win; }
  // The level scene is up and its run has started and not ended.
  bool running() const {
    return engine_->activeSceneName() == levelScene_ && game::GlobalValuesManager::isStart &&
           !game::GlobalValuesManager::isGameOver;
  }

  // The engine frame alone.
  void engineFrame() {
    engine_->frame(kFrameSeconds);
    ++frames_;
  }
  // The bot's turn after a frame: it looks at the panels, then touches for the next frame.
  // False once the run has an outcome.
  bool botTurn() {
    if (!bot_->afterFrame(*engine_)) {
      over_ = true;
      return false;
    }
    bot_->beforeFrame(*engine_, kFrameSeconds);
    return true;
  }
  bool frame() {
    engineFrame();
    return botTurn();
  }

 private:
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<play::Bot> bot_;
  std::string levelScene_;
  int64_t frames_ = 0;
  bool over_ = false;
};

}  // namespace bench
