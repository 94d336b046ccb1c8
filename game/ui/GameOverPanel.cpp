/*
 * Runs the game-over countdown and the two ways out of it, revive and skip. onEnable() resets the
 * clock, fixedUpdate() counts it down, and update() reads the clock text and reveals the skip
 * button at zero. A successful revive advert wins the level or grants a revive and closes the
 * panel, while Skip() reloads the scene. VideoMsg closes itself after a delay and then lets a
 * granted revive resume.
 */
#include "game/ui/GameOverPanel.h"

#include <charconv>
#include <optional>

#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/Money.h"
#include "game/ui/PanelKit.h"
#include "game/ui/PanelSupport.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace game {

using G = GlobalValuesManager;

namespace {

// The clock text as an integer; nothing when it holds anything else.
std::optional<int32_t> clockNumber(const engine::Ref<engine::Text>& text) {
  if (!text) return std::nullopt;
  const std::string& s = text->text;
  int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check rejects trailing characters: "0s" parses as 0 but stops early, and would
  // otherwise count as a finished clock.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

void GameOverPanel::awake() {
  // These references are taken while the objects are still shown; onEnable() hides two of them,
  // and reviveSucceeded() needs the kept references to show them again.
  sliderAniGo = engine().find("SliderAnimation");
  if (engine::GameObject* canvas = engine().find("Canvas"))
    uiManager = canvas->getComponent<UIManager>();
  setBtnGo = engine().find("SetBtn");
}

void GameOverPanel::onEnable() {
  timenumber = 5;
  isStop = false;
  panel::setText(timertxt, "5", "GameOverPanel", "timertxt");
  panel::setShown(setBtnGo, false, "GameOverPanel", "setBtnGo");
  panel::setShown(sliderAniGo, false, "GameOverPanel", "sliderAniGo");
  G::EndRun(G::RunEnd::Lost);
  guarded([] { panelKit().GameFail(G::currentLevel); });
  ShowAd();
}

void GameOverPanel::onDisable() {
  panel::setShown(skipBtnGo, false, "GameOverPanel", "skipBtnGo");
}

void GameOverPanel::ShowAd() {
  panelKit().hideBannerAd();
  panelKit().showBannerAd(qo::QoAdLocation::Over);
}

void GameOverPanel::fixedUpdate() {
  // Under a full-screen advert the clock stands still: the player cannot see it or revive.
  if (isStop || !clockMaskImg || fullScreenAdShown(engine())) return;
  // A full mask drains by the step time, so one count lasts about a second: 50 steps of 0.02 s.
  clockMaskImg->setFillAmount(clockMaskImg->fillAmount() - engine().time().deltaTime);
  if (clockMaskImg->fillAmount() <= 0) {
    clockMaskImg->setFillAmount(1);
    --timenumber;
    engine::log::info("播放倒计时音效");
    panel::setText(timertxt, std::to_string(timenumber), "GameOverPanel", "timertxt");
  }
}

void GameOverPanel::update() {
  if (isStop) return;
  // The shown text decides, not timenumber. Unreadable text gives an empty optional, which never
  // equals 0. Setting isStop then holds the clock at 0 and keeps this from running again.
  if (clockNumber(timertxt) == 0) {
    panel::setShown(skipBtnGo, true, "GameOverPanel", "skipBtnGo");
    isStop = true;
  }
}

void GameOverPanel::Revive() {
  panel::playClickSound();
  // The advert answers later, perhaps when the panel is gone, so the callbacks hold a Ref and test
  // it before use.
  engine::Ref<GameOverPanel> self(this);
  panelKit().showReardVideoAd(rewardCallback(
      [self] {
        if (self) self->reviveSucceeded();
      },
      [self] {
        if (self) self->reviveFailed();
      }));
}

void GameOverPanel::reviveSucceeded() {
  // The failure's settlement advert, if it has not opened yet, would cover the revived run.
  guarded([] { panelKit().dropPendingFullScreenAds(); });
  panel::setShown(videoSuccessMsg, true, "GameOverPanel", "videoSuccessMsg");
  // On the last point the revive wins the level outright; elsewhere the settings button and
  // steering hidden by onEnable() come back for the rest of the run.
  if (G::isLastPoint) {
    if (uiManager)
      uiManager->Win();
    else
      engine::log::error("GameOverPanel: no UIManager on Canvas");
  } else {
    G::GrantRevive();
    panel::setShown(setBtnGo, true, "GameOverPanel", "setBtnGo");
    panel::setShown(sliderAniGo, true, "GameOverPanel", "sliderAniGo");
  }
  gameObject().setActive(false);
}

void GameOverPanel::reviveFailed() {
  // Nothing else changes: the panel stays open and its clock goes on, so Revive() can be called
  // again.
  panel::setShown(videoFailMsg, true, "GameOverPanel", "videoFailMsg");
}

void GameOverPanel::Skip() {
  // The tally survives scene loads, so reloading the level would not clear it. The balance keeps
  // the coins already credited.
  if (MoneyMgr::instance)
    MoneyMgr::instance->ReCount();
  else
    engine::log::error("GameOverPanel: no MoneyMgr to clear");
  panel::playClickSound();
  G::LeaveToScene(engine(), engine().activeSceneName());
}

void VideoMsg::onEnable() {
  invoke("Close", kShowSeconds, [this] { Close(); });
}

void VideoMsg::Close() {
  // Pending adverts are dropped only when ResumeRevive() returns true; a message that closes
  // without resuming a revive leaves them waiting.
  if (G::ResumeRevive()) guarded([] { panelKit().dropPendingFullScreenAds(); });
  gameObject().setActive(false);
}

}  // namespace game
