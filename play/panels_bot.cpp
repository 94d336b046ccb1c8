#include "play/panels_bot.h"

#include <optional>
#include <string>

#include "content/panels.h"
#include "game/state/UIManager.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"

namespace play {

namespace {

using N = content::PanelNames;

class PanelPlayer : public PanelHandler {
 public:
  BotOutcome afterFrame(engine::Engine& e, Bot& bot) override {
    if (e.sceneLoadCount() != sceneLoads_) {
      sceneLoads_ = e.sceneLoadCount();
      if (nextTapped_) return BotOutcome::Win;  // the next level is up
      reset();
    }
    if (pressedAt_) {  // the second half of a tap
      e.input().releaseTouch(*pressedAt_);
      pressedAt_.reset();
      return BotOutcome::Running;
    }
    engine::GameObject* canvas = e.find("Canvas");
    auto* ui = canvas ? canvas->getComponent<game::UIManager>() : nullptr;
    if (!ui) return idle();
    const bool winUp = ui->winPanel && ui->winPanel->activeInHierarchy();
    const bool overUp = ui->gameOverPanel && ui->gameOverPanel->activeInHierarchy();
    // An interstitial is drawn over the panels: like a player, close it first.
    if ((winUp || overUp) && closeInterstitial(e, bot)) return BotOutcome::Running;
    if (winUp) return onWin(e, bot);
    if (overUp) return onGameOver(e, bot);
    waitFrames_ = 0;
    revives_ = 0;  // attempts count per game over
    return idle();
  }
  bool busy() const override { return busy_; }

 private:
  static constexpr int kReviveAttempts = 3;  // videos asked for on one game over
  static constexpr int kAnswerFrames = 600;  // a host may answer a video late

  void reset() {
    revives_ = 0;
    rewardTapped_ = false;
    nextTapped_ = false;
    waitFrames_ = 0;
    busy_ = false;
  }
  BotOutcome idle() {
    busy_ = false;
    return BotOutcome::Running;
  }
  bool tap(engine::Engine& e, Bot& bot, const char* button) {
    auto at = engine::screenCenterOf(e, button);
    if (!at) return false;
    bot.releaseFinger(e);
    e.input().pressTouch(*at);
    pressedAt_ = *at;
    engine::log::info(std::string("bot: tap ") + button);
    return true;
  }
  // Taps the close button of an open interstitial; false when none is up.
  bool closeInterstitial(engine::Engine& e, Bot& bot) {
    engine::GameObject* ad = e.find("NativeIntersititialAd");
    engine::Transform* close = ad ? ad->transform().find("BtnClose") : nullptr;
    auto* rect = close ? close->gameObject().getComponent<engine::RectTransform>() : nullptr;
    auto at = rect ? rect->screenRect() : std::nullopt;
    if (!at) return false;
    bot.releaseFinger(e);
    e.input().pressTouch(at->center());
    pressedAt_ = at->center();
    busy_ = true;
    engine::log::info("bot: tap the interstitial's close button");
    return true;
  }
  bool messageUp(engine::Engine& e) const {
    return e.find(N::VideoSuccessMsg) || e.find(N::VideoFailMsg);
  }

  BotOutcome onGameOver(engine::Engine& e, Bot& bot) {
    busy_ = true;
    if (waitFrames_ > 0) {  // a revive was asked for: the answer hides the panel or fails
      if (e.find(N::VideoFailMsg) || ++waitFrames_ > kAnswerFrames) waitFrames_ = 0;
      return BotOutcome::Running;
    }
    if (revives_ >= kReviveAttempts) return idle();  // the run ends as a game over
    if (tap(e, bot, N::ReviveBtn)) {
      ++revives_;
      waitFrames_ = 1;
    }
    return BotOutcome::Running;
  }

  BotOutcome onWin(engine::Engine& e, Bot& bot) {
    busy_ = true;
    if (!rewardTapped_) {
      if (tap(e, bot, N::RewardBtn)) rewardTapped_ = true;
      return BotOutcome::Running;
    }
    if (nextTapped_) return BotOutcome::Running;  // the switch comes after the frame
    if (!messageUp(e) && ++waitFrames_ <= kAnswerFrames) return BotOutcome::Running;
    if (tap(e, bot, N::NextBtn)) nextTapped_ = true;
    return BotOutcome::Running;
  }

  int sceneLoads_ = -1;
  std::optional<engine::Vec2> pressedAt_;
  int revives_ = 0;
  bool rewardTapped_ = false;
  bool nextTapped_ = false;
  int waitFrames_ = 0;
  bool busy_ = false;
};

}  // namespace

std::unique_ptr<PanelHandler> makePanelPlayer() {
  return std::make_unique<PanelPlayer>();
}

}  // namespace play
