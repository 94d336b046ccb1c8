/*
 * Keeps one payout rule, the level's money times the zone multiplier, in step between the running
 * display and the reward. update moves the slider and recomputes the sum each frame, while
 * RewardMoney stops the movement and computes the same sum once for the video's callbacks. Next
 * clears the tally and advances the global level before it saves the level and leaves the scene.
 */
#include "game/ui/WinPanel.h"

#include "game/state/GlobalValuesManager.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/ui/PanelKit.h"
#include "game/ui/PanelSupport.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace game {

using G = GlobalValuesManager;

namespace {
// A scene without a MoneyMgr counts as 0 money, so the sums come out as 0 instead of failing.
int32_t levelMoney() {
  return MoneyMgr::instance ? MoneyMgr::instance->moneyLevel : 0;
}
}  // namespace

// The first bound above v wins, so a value equal to a bound falls in the next zone. With 40 level
// money, 0.5 passes 0.123 and 0.332, stops at 0.669 and gives 5, so 200.
int32_t WinPanel::Multiplier(float v) {
  const double d = static_cast<double>(v);
  if (d < 0.123) return 2;
  if (d < 0.332) return 3;
  if (d < 0.669) return 5;
  if (d < 0.868) return 3;
  return 2;
}

float WinPanel::barValue() const {
  return moneySlider ? moneySlider->normalizedValue() : 0.0f;
}

void WinPanel::awake() {
  setBtnGo = engine().find("SetBtn");
}

void WinPanel::onEnable() {
  // Only the freeze is reset here; isBack keeps its value, so a reopened panel sweeps on in its
  // last direction.
  isStopSlider = false;
  if (sliderAnimation) sliderAnimation->setActive(false);
  if (setBtnGo) setBtnGo->setActive(false);
  G::EndRun(G::RunEnd::Won);
  if (!MoneyMgr::instance) engine::log::error("WinPanel: no MoneyMgr for the level's money");
  panel::setText(moneyLevelTxt, std::to_string(levelMoney()), "WinPanel", "moneyLevelTxt");
  guarded([] { panelKit().GameWin(G::currentLevel); });
  ShowAd();
}

void WinPanel::ShowAd() {
  panelKit().hideBannerAd();
  panelKit().showBannerAd(qo::QoAdLocation::Over);
}

void WinPanel::update() {
  if (!isStopSlider && moneySlider) {
    float v = moneySlider->normalizedValue();
    float dt = engine().time().deltaTime;
    moneySlider->setNormalizedValue(isBack ? v - dt : v + dt);
    // Read back after the write because the turn depends on what the slider stored: exactly 1
    // sends the pointer back, exactly 0 sends it forward.
    v = moneySlider->normalizedValue();
    if (v == 1.0f) isBack = true;
    if (v == 0.0f) isBack = false;
  }
  // Runs while frozen too, so the text keeps showing the sum at the stopped pointer; the product
  // saturates instead of overflowing.
  moneySum = saturatingMul(levelMoney(), Multiplier(barValue()));
  panel::setText(moneySumText, std::to_string(moneySum), "WinPanel", "moneySumText");
}

void WinPanel::RewardMoney() {
  isStopSlider = true;
  engine::log::info("奖励倍数:" + qo::floatText(barValue()));
  // The sum frozen at the tap is what the video pays, also when its answer comes after the
  // player went on to the next level (which clears the level's money).
  const int32_t sum = saturatingMul(levelMoney(), Multiplier(barValue()));
  // The payment does not depend on this reference; only the messages and addMoney need the panel
  // to still exist.
  engine::Ref<WinPanel> self(this);
  panelKit().showReardVideoAd(rewardCallback(
      [self, sum] {
        const int32_t added = payReward(sum);
        if (self) {
          panel::setShown(self->videoSuccessMsg, true, "WinPanel", "videoSuccessMsg");
          self->addMoney = added;
        }
      },
      [self] {
        if (self) panel::setShown(self->videoFailMsg, true, "WinPanel", "videoFailMsg");
      }));
}

int32_t WinPanel::payReward(int32_t sum) {
  engine::log::info("奖励金钱:" + std::to_string(sum));
  if (G::instance) return G::instance->AddCoin(sum);
  engine::log::error("WinPanel: no GlobalValuesManager to credit the reward");
  return 0;
}

void WinPanel::Next() {
  panel::playClickSound();
  if (MoneyMgr::instance) MoneyMgr::instance->ReCount();
  GuidePanel::hasStop = false;
  // Must precede the save and the scene change, since both read currentLevel.
  G::AdvanceLevel();
  panel::saveInt(SaveKeys::CurrentLevel, G::currentLevel);
  G::LeaveToScene(engine(), "Level" + std::to_string(G::currentLevel));
}

}  // namespace game
