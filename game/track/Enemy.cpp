/*
 * Decides what follows when enemies, the character, its shadow and the end trigger touch. An Enemy
 * scrolls each fixed step and passes its references to track::passThrough at the end trigger,
 * while a touch on the character reports GameOver and moves the enemy aside. ShadowCollider keeps
 * the guide's stack filled during overlaps, which GuidePanel::update() turns into showGuide, the
 * condition for a CheckPoint pause. Disabling an EnemyTips clears the shared hasStop flag, so a
 * later enemy can cause the next pause.
 */
#include "game/track/Enemy.h"

#include <algorithm>

#include "game/audio/MusicManager.h"
#include "game/state/UIManager.h"
#include "game/track/Barrage.h"
#include "game/track/GuidePanel.h"
#include "game/track/SliderAnimation.h"
#include "game/track/TrackItem.h"
#include "platform/engine/engine.h"

namespace game {

// ---------------------------------------------------------------- Enemy

void Enemy::start() {
  // The default is written into the field itself, so a dump taken after start() shows 90 where 0
  // was set. Negative distances are kept.
  if (moveDistance == 0) moveDistance = kDefaultMoveDistance;
  if (!sliderAnimation)
    sliderAnimation =
        track::lookUp<SliderAnimation>(engine(), track::kSliderAnimationName, "Enemy");
  if (!uiManager) uiManager = track::lookUp<UIManager>(engine(), track::kCanvasName, "Enemy");
  enemySpakle = track::lookUp<engine::ParticleEffect>(engine(), track::kEnemySparkleName, "Enemy");
  barrageCtrl = track::lookUp<BarrageController>(engine(), track::kBarrageControllerName, "Enemy");
}

void Enemy::fixedUpdate() {
  track::scrollWithTrack(transform());
}

void Enemy::onTriggerEnter(engine::Collider& other) {
  if (!track::isEndTrigger(other)) return;
  track::passThrough(gameObject(), enemySpakle.get(), barrageCtrl.get(), uiManager.get(),
                     sliderAnimation.get(), isEndPoint, moveDistance);
}

const FieldTable& Enemy::fields() {
  static const FieldTable table =
      FieldTableBuilder<Enemy>("Enemy")
          .levelItem({.listsColliders = true})
          .component<SliderAnimation>("sliderAnimation", "SliderAnimation", &Enemy::sliderAnimation)
          .boolean("isEndPoint", &Enemy::isEndPoint)
          .component<UIManager>("uiManager", "UIManager", &Enemy::uiManager)
          .int32("moveDistance", &Enemy::moveDistance)
          .bounded(FieldBound::Distance)
          .build();
  return table;
}

// ---------------------------------------------------------------- CharacterCollider

void CharacterCollider::start() {
  _collider = gameObject().getComponent<engine::CapsuleCollider>();
  uiManager = track::lookUp<UIManager>(engine(), track::kCanvasName, "CharacterCollider");
}

void CharacterCollider::onTriggerEnter(engine::Collider& other) {
  if (!track::isEnemy(other)) return;
  // The body is several colliders: one enemy collider touching several of them in one physics
  // step is one touch.
  double step = engine().time().fixedTime;
  // The fixed time serves as the identity of a physics step, so exact comparison is intended. If
  // collider A touches two bones in the step at 1.02, the second contact returns early; another
  // collider B in that step still counts, and A counts again in the step at 1.04.
  if (step != hitStep_) {
    hitStep_ = step;
    hitThisStep_.clear();
  }
  if (std::any_of(hitThisStep_.begin(), hitThisStep_.end(),
                  [&](const engine::Ref<engine::Collider>& c) { return c == &other; }))
    return;
  hitThisStep_.emplace_back(&other);

  track::playSound(kSoundHit, false, 1.0f);
  if (uiManager) uiManager->GameOver();

  engine::Transform* t = &other.transform();
  Enemy* found = t->gameObject().getComponent<Enemy>();
  // Climbs at most two levels: up = 0 tries the parent and up = 1 the grandparent. An Enemy placed
  // higher above its collider is not found.
  for (int up = 0; !found && up < 2; ++up) {
    t = t->parent();
    if (!t) break;
    found = t->gameObject().getComponent<Enemy>();
  }
  // Assigned before the null test, so a hit without an Enemy in reach clears the one remembered
  // from the previous hit. The sound and GameOver have already happened by then.
  enemy = found;
  if (!found) return;
  track::moveAside(found->transform());
}

const FieldTable& CharacterCollider::fields() {
  // Without levelItem() the table has no item kind, so a level file cannot place this behaviour as
  // an item.
  static const FieldTable table = FieldTableBuilder<CharacterCollider>("CharacterCollider").build();
  return table;
}

// ---------------------------------------------------------------- ShadowCollider

void ShadowCollider::start() {
  _collider = gameObject().getComponent<engine::CapsuleCollider>();
  guidePanel = track::lookUp<GuidePanel>(engine(), track::kGuidePanelName, "ShadowCollider");
}

void ShadowCollider::onTriggerEnter(engine::Collider& other) {
  if (!track::isEnemy(other)) return;
  // Only the touched object itself is searched, unlike the climb in CharacterCollider, so
  // EnemyTips belongs on the collider's object. An enemy without one resets enemytips to null.
  enemytips = other.gameObject().getComponent<EnemyTips>();
  if (!guidePanel) return;
  // Pushed once per contact without a duplicate test, so the stack's size counts overlaps: two
  // shadow bones entering one enemy collider add two entries.
  guidePanel->shadowCollidersStack.emplace_back(this);
  if (enemytips) guidePanel->ShowTips(enemytips->tipDirection);
}

void ShadowCollider::onTriggerExit(engine::Collider& /*other*/) {
  // The newest entry is removed, whichever collider pushed it; GuidePanel::update() looks only at
  // whether the stack is empty. The empty test is needed because GuidePanel::start() may have
  // cleared the stack during an overlap.
  if (guidePanel && !guidePanel->shadowCollidersStack.empty())
    guidePanel->shadowCollidersStack.pop_back();
}

const FieldTable& ShadowCollider::fields() {
  static const FieldTable table = FieldTableBuilder<ShadowCollider>("ShadowCollider").build();
  return table;
}

// ---------------------------------------------------------------- EnemyTips, Shadow

void EnemyTips::onDisable() {
  GuidePanel::hasStop = false;
}

const FieldTable& EnemyTips::fields() {
  static const FieldTable table = FieldTableBuilder<EnemyTips>("EnemyTips")
                                      .boolean("tipDirection", &EnemyTips::tipDirection)
                                      .build();
  return table;
}

void Shadow::fixedUpdate() {
  track::scrollWithTrack(transform());
}

const FieldTable& Shadow::fields() {
  // The empty braces still make Shadow an item kind, with the defaults of LevelItemKind: moving,
  // no trigger box and no collider list.
  static const FieldTable table = FieldTableBuilder<Shadow>("Shadow").levelItem({}).build();
  return table;
}

// ---------------------------------------------------------------- EnemySparkle

void EnemySparkle::MoveToCamera() {
  transform().setLocalPosition({0.0f, 0.45f, 2.43f});
}

void EnemySparkle::start() {
  // Only schedules the move, so the object keeps its scene position until the delay has passed.
  invoke("MoveToCamera", kMoveDelaySeconds, [this] { MoveToCamera(); });
}

const FieldTable& EnemySparkle::fields() {
  static const FieldTable table = FieldTableBuilder<EnemySparkle>("EnemySparkle").build();
  return table;
}

}  // namespace game
