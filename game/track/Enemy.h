// Enemies and shadows. An enemy is a track item whose colliders, tagged "Enemy", must miss the
// character's body: CharacterCollider (on the character) ends the run when one touches it and
// moves that enemy aside. An enemy that reaches the end trigger ("Destory") untouched is
// cleared: sparkle, cheer, a barrage message and the shadow moves by the enemy's moveDistance;
// a final enemy (isEndPoint) wins the level instead. ShadowCollider (on the shadow figure)
// registers every overlap of an "Enemy" collider with the guide, which points the hint to the
// side in the enemy's EnemyTips. Shadow only scrolls; EnemySparkle places the sparkle effect
// 1.0 s after the scene starts.
// Enemy hears the contacts of colliders on its child objects when its object carries an
// engine::Rigidbody; CharacterCollider and ShadowCollider likewise hear every bone of their
// figure when placed on the figure root (which carries the figure's Rigidbody).
#pragma once

#include <cstdint>
#include <vector>

#include "game/track/DesignerFields.h"
#include "platform/engine/effects.h"
#include "platform/engine/object.h"
#include "platform/engine/physics.h"

namespace game {

class UIManager;
class SliderAnimation;
class BarrageController;
class GuidePanel;
class EnemyTips;

class Enemy : public engine::Component {
 public:
  static constexpr int32_t kDefaultMoveDistance = 90;  // what a moveDistance of 0 means

  engine::Ref<SliderAnimation> sliderAnimation;  // designer-set, else on "SliderAnimation"
  bool isEndPoint = false;                       // the level's final enemy; designer-set
  engine::Ref<UIManager> uiManager;              // designer-set, else on "Canvas"
  int32_t moveDistance = 0;  // MoveAnimator distance when cleared; designer-set, 0 means 90
  engine::Ref<engine::ParticleEffect> enemySpakle;  // on "EnemySparkle", always looked up
  engine::Ref<BarrageController> barrageCtrl;       // on "BarrageController", always looked up

  void start() override;
  void fixedUpdate() override;  // the track scroll
  // "Destory" only: the enemy is cleared (see the header comment).
  void onTriggerEnter(engine::Collider& other) override;

  static const FieldTable& fields();
  const char* typeName() const override { return "Enemy"; }
};

class CharacterCollider : public engine::Component {
 public:
  engine::Ref<engine::CapsuleCollider> _collider;  // its own capsule, looked up in start()
  engine::Ref<UIManager> uiManager;                // on "Canvas", looked up in start()
  engine::Ref<Enemy> enemy;                        // the enemy of the last hit

  void start() override;
  // "Enemy" only, whatever the run flags: hit sound 6 at 1.0, GameOver, then the Enemy on the
  // other collider's object, its parent or its grandparent moves aside to x = -90. One enemy
  // collider touching several colliders of the body in one physics step counts once.
  void onTriggerEnter(engine::Collider& other) override;

  static const FieldTable& fields();
  const char* typeName() const override { return "CharacterCollider"; }

 private:
  double hitStep_ = -1;  // fixedTime of the step of the last hits
  std::vector<engine::Ref<engine::Collider>> hitThisStep_;  // enemy colliders of that step
};

class ShadowCollider : public engine::Component {
 public:
  engine::Ref<engine::CapsuleCollider> _collider;  // its own capsule, looked up in start()
  engine::Ref<EnemyTips> enemytips;                // hint data of the last enemy that entered
  engine::Ref<Enemy> enemy;                        // declared; never written by the game
  engine::Ref<GuidePanel> guidePanel;              // on "GuidePanel", looked up in start()

  void start() override;
  // "Enemy" only: takes the other object's EnemyTips, pushes this collider onto the guide's
  // stack, then ShowTips(tipDirection) (no hint without EnemyTips; the entry stays).
  void onTriggerEnter(engine::Collider& other) override;
  // Any collider, no tag test: pops one entry from the guide's stack when it holds any.
  void onTriggerExit(engine::Collider& other) override;

  static const FieldTable& fields();
  const char* typeName() const override { return "ShadowCollider"; }
};

// Hint data on an enemy's collider object. Disabling it (its enemy hidden after being
// cleared) clears GuidePanel::hasStop, so the next enemy can start a tutorial pause.
class EnemyTips : public engine::Component {
 public:
  bool tipDirection = false;  // true: the hint points right; designer-set

  void onDisable() override;

  static const FieldTable& fields();
  const char* typeName() const override { return "EnemyTips"; }
};

// A track item that only scrolls.
class Shadow : public engine::Component {
 public:
  void fixedUpdate() override;

  static const FieldTable& fields();
  const char* typeName() const override { return "Shadow"; }
};

// On the scene object "EnemySparkle": 1.0 s after its start step it moves its object to the
// local position (0, 0.45, 2.43).
class EnemySparkle : public engine::Component {
 public:
  static constexpr float kMoveDelaySeconds = 1.0f;

  void MoveToCamera();
  void start() override;

  static const FieldTable& fields();
  const char* typeName() const override { return "EnemySparkle"; }
};

}  // namespace game
