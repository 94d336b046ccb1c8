/*
 * Coins and money totals respond to trigger contacts, while a tally and a text control carry the
 * resulting amounts. A coin pickup credits two separate counters, the balance behind
 * GlobalValuesManager and the level tally in MoneyMgr, and both are reached through static
 * instances that must be set before the first pickup. A money total credits nothing: it plays its
 * effects, hides itself, then either wins the level or shows a barrage message. The text control
 * reads the balance afresh each frame, so a pickup doesn't have to notify it.
 */
#include "game/track/Money.h"

#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/Barrage.h"
#include "game/track/TrackItem.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"

namespace game {

// ---------------------------------------------------------------- Money

void Money::start() {
  moneyShine = engine().instantiate(kMoneyShineTemplate, &transform());
  if (moneyShine) moneyShine->transform().setLocalPosition({0.11f, 0.8f, -0.01f});
}

void Money::onTriggerEnter(engine::Collider& other) {
  if (track::isEndTrigger(other) && !isHit) {
    isHit = true;
    // The coin exists until the end of the frame, so isHit is set first to keep a later contact in
    // that frame from crediting it.
    engine().destroy(&gameObject());
  }
  // Testing isHit again makes the end trigger win: a collider with both the end tag and layer 8
  // removes the coin without credit.
  if (track::onCharacterLayer(other) && !isHit) {
    isHit = true;
    // Made without a parent, because a child of the coin would vanish when the coin is hidden
    // below.
    if (engine::GameObject* sparkle = engine().instantiate(kMoneySparkleTemplate)) {
      sparkle->transform().setPosition(transform().position());
      sparkle->transform().setEulerAngles({-180.0f, 0.0f, 0.0f});
    }
    // The two credits are independent: if one manager is missing, an error is logged and the other
    // counter still gets its 10.
    if (GlobalValuesManager::instance)
      GlobalValuesManager::instance->AddCoin(kCoinValue);
    else
      engine::log::error("Money: no GlobalValuesManager in the game");
    if (MoneyMgr::instance)
      MoneyMgr::instance->AddMoneyLevel(kCoinValue);
    else
      engine::log::error("Money: no MoneyMgr in the game");
    track::playSound(kSoundMoney, false, 1.0f);
    gameObject().setActive(false);
  }
}

const FieldTable& Money::fields() {
  static const FieldTable table =
      FieldTableBuilder<Money>("Money").int32("price", &Money::price).build();
  return table;
}

// ---------------------------------------------------------------- MoneyMgr

engine::Ref<MoneyMgr> MoneyMgr::instance;

void MoneyMgr::AddMoneyLevel(int32_t moneynumber) {
  // Three coins after a ReCount take the tally from 0 to 30.
  moneyLevel = saturatingAdd(moneyLevel, moneynumber);
}

void MoneyMgr::awake() {
  // A later MoneyMgr takes over instance without removing the earlier one, whose moneyLevel is not
  // carried over.
  instance = this;
  engine().dontDestroyOnLoad(&gameObject());
}

const FieldTable& MoneyMgr::fields() {
  static const FieldTable table = FieldTableBuilder<MoneyMgr>("MoneyMgr").build();
  return table;
}

void MoneyMgr::resetStaticsForTesting() {
  // Drops only the reference; the object and its moneyLevel stay as they are.
  instance = nullptr;
}

// ---------------------------------------------------------------- MoneySum

void MoneySum::start() {
  // Either lookup may give null, and onTriggerEnter then skips that step.
  enemySpakle =
      track::lookUp<engine::ParticleEffect>(engine(), track::kEnemySparkleName, "MoneySum");
  barrageCtrl =
      track::lookUp<BarrageController>(engine(), track::kBarrageControllerName, "MoneySum");
}

void MoneySum::fixedUpdate() {
  track::scrollWithTrack(transform());
}

void MoneySum::onTriggerEnter(engine::Collider& other) {
  if (!track::onCharacterLayer(other)) return;
  track::playCharacterCheerSound();
  track::playSparkleSound();
  if (enemySpakle) enemySpakle->play();
  gameObject().setActive(false);
  // uiManager is never looked up here, since its being unset is what marks a total that doesn't
  // end the level.
  if (uiManager)
    uiManager->Win();
  else if (barrageCtrl)
    barrageCtrl->ShowBarrage();
}

const FieldTable& MoneySum::fields() {
  static const FieldTable table =
      FieldTableBuilder<MoneySum>("MoneySum")
          .levelItem({.triggerBox = true})
          .component<UIManager>("uiManager", "UIManager", &MoneySum::uiManager)
          .build();
  return table;
}

// ---------------------------------------------------------------- MoneyTxt

void MoneyTxt::update() {
  if (txt) txt->text = std::to_string(GlobalValuesManager::coin);
}

const FieldTable& MoneyTxt::fields() {
  static const FieldTable table = FieldTableBuilder<MoneyTxt>("MoneyTxt")
                                      .component<engine::Text>("txt", "Text", &MoneyTxt::txt)
                                      .build();
  return table;
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("MoneyMgr", &MoneyMgr::resetStaticsForTesting);
}  // namespace

}  // namespace game
