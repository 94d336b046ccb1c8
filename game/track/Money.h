// Money on the track. A coin (Money) touched by the character's body credits 10 coins at once:
// the saved balance (GlobalValuesManager::AddCoin) and the run's tally (MoneyMgr, the money of
// this level that the win panel may multiply). A coin that reaches the end trigger untouched is
// destroyed. A money total (MoneySum) celebrates when the character reaches it and, when it
// holds a UIManager, wins the level; otherwise it shows the next barrage message. MoneyTxt
// shows the balance. Coins have no scroll of their own: they ride on moving items.
#pragma once

#include <cstdint>

#include "game/track/DesignerFields.h"
#include "platform/engine/effects.h"
#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game {

class UIManager;
class BarrageController;

// Template paths of the coin's glint (a child of each coin) and of the pickup sparkle.
inline constexpr const char* kMoneyShineTemplate = "Effect/MoneyShine";
inline constexpr const char* kMoneySparkleTemplate = "Effect/MoneySparkle";

class Money : public engine::Component {
 public:
  static constexpr int32_t kCoinValue = 10;  // credited per pickup, whatever price holds

  bool isHit = false;  // collected or removed; every later contact does nothing
  int32_t price = 0;   // designer-set; not used by the pickup
  engine::Ref<engine::GameObject> moneyShine;  // the glint made as the coin's child in start()

  // Makes the glint from "Effect/MoneyShine" at local (0.11, 0.8, -0.01).
  void start() override;
  // "Destory": destroyed (end of frame). Layer 8: sparkle from "Effect/MoneySparkle" at the
  // coin's world position, rotated (-180, 0, 0), unparented and never removed; AddCoin(10);
  // AddMoneyLevel(10); sound 1 at 1.0; the coin is hidden. Each only while isHit is false.
  void onTriggerEnter(engine::Collider& other) override;

  static const FieldTable& fields();
  const char* typeName() const override { return "Money"; }
};

// The run's tally, on a persistent start-up object: awake() takes instance and keeps the object
// across scene changes. Cleared only by ReCount (game-over skip, next level).
class MoneyMgr : public engine::Component {
 public:
  static engine::Ref<MoneyMgr> instance;  // the most recently created tally

  int32_t moneyLevel = 0;  // coins collected since the last ReCount

  void AddMoneyLevel(int32_t moneynumber);
  void ReCount() { moneyLevel = 0; }

  void awake() override;

  static const FieldTable& fields();
  const char* typeName() const override { return "MoneyMgr"; }
  static void resetStaticsForTesting();
};

class MoneySum : public engine::Component {
 public:
  engine::Ref<UIManager> uiManager;  // designer-set on the money total that ends the level
  engine::Ref<engine::ParticleEffect> enemySpakle;  // on "EnemySparkle", looked up in start()
  engine::Ref<BarrageController> barrageCtrl;       // on "BarrageController", start()

  void start() override;
  void fixedUpdate() override;  // the track scroll
  // Layer 8 only: cheer then sparkle sound; the sparkle effect; hides itself; then
  // uiManager->Win() when set, else barrageCtrl->ShowBarrage().
  void onTriggerEnter(engine::Collider& other) override;

  static const FieldTable& fields();
  const char* typeName() const override { return "MoneySum"; }
};

// Shows the coin balance in its text control, each frame.
class MoneyTxt : public engine::Component {
 public:
  engine::Ref<engine::Text> txt;  // designer-set

  void update() override;

  static const FieldTable& fields();
  const char* typeName() const override { return "MoneyTxt"; }
};

}  // namespace game
