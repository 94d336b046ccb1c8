// Enemies: an "Enemy" collider touching the character ends the run and moves its Enemy (found
// on the collider's object, its parent or its grandparent) aside; an enemy reaching the end
// trigger is cleared (sparkle, cheer, barrage, shadow moved by moveDistance, 0 meaning 90); a
// final enemy wins; the sparkle effect is placed 1.0 s after the scene starts.
#include "tests/game/track_scene.h"

using game::Enemy;
using game::GlobalValuesManager;
using track_test::TrackScene;
using track_test::TrackTest;

namespace {

struct EnemyParts {
  Enemy* enemy = nullptr;
  engine::GameObject* collider = nullptr;  // the object tagged "Enemy"
};

// An enemy whose root sits at (x, 0, z) with a Rigidbody; its "Enemy" sphere sits `depth`
// levels below the root (0: on the root itself), at y 1.2; the Enemy behaviour on the object
// `enemyLevel` levels below the root (normally 0).
EnemyParts makeEnemy(engine::Engine& e, float x, float z, int depth = 0, int enemyLevel = 0,
                     const std::string& name = "Enemy") {
  EnemyParts p;
  engine::GameObject* root = e.createObject(name);
  root->transform().setPosition({x, 0, z});
  root->addComponent<engine::Rigidbody>();
  engine::GameObject* at = root;
  engine::GameObject* carrier = root;
  for (int i = 0; i < depth; ++i) {
    at = e.createObject(name + "Part" + std::to_string(i), &at->transform());
    if (i + 1 == enemyLevel) carrier = at;
  }
  at->transform().setPosition({x, 1.2f, z});
  at->setTag("Enemy");
  at->addComponent<engine::SphereCollider>()->radius = 0.3f;
  p.enemy = carrier->addComponent<Enemy>();
  p.collider = at;
  return p;
}

class Enemies : public TrackTest {
 protected:
  void runUntilOver() {
    startRun();
    ASSERT_TRUE(runUntil([&] { return t.gameOverProbe->enables > 0 || t.winProbe->enables > 0; }));
  }
};

}  // namespace

TEST_F(Enemies, AnEnemyColliderUpToTwoLevelsBelowItsEnemyMovesThatEnemyAsideWhenItHits) {
  struct Case {
    int depth;
    bool moved;
  };
  for (Case c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(testing::Message() << "collider " << c.depth << " levels below");
    EnemyParts en;
    load([&](engine::Engine& e, TrackScene&) { en = makeEnemy(e, 0, 8, c.depth); });
    clearSounds();
    runUntilOver();
    std::vector<track_test::TrackTest::Played> played = sounds();
    ASSERT_EQ(played.size(), 2u);  // once, although several bones were touched
    EXPECT_EQ(played[0].id, game::kSoundHit);
    EXPECT_FLOAT_EQ(played[0].volume, 1.0f);
    EXPECT_EQ(played[1].id, game::kSoundGameOver);
    EXPECT_EQ(t.gameOverProbe->enables, 1);
    engine::Vec3 p = en.enemy->transform().position();
    if (c.moved) {
      EXPECT_EQ(t.characterCollider->enemy.get(), en.enemy);
      EXPECT_FLOAT_EQ(p.x, -90.0f);
      EXPECT_FLOAT_EQ(p.y, c.depth == 0 ? 1.2f : 0.0f);  // y and z kept
      EXPECT_GT(p.z, -1.0f);
      EXPECT_LT(p.z, 1.0f);
      EXPECT_TRUE(en.enemy->gameObject().activeSelf());
    } else {
      EXPECT_FALSE(t.characterCollider->enemy);
      EXPECT_FLOAT_EQ(p.x, 0.0f);
    }
    EXPECT_TRUE(shownMessages().empty());
  }
}

TEST_F(Enemies, AnEnemyColliderTouchingSeveralCollidersOfTheBodyInOneStepIsOneHit) {
  EnemyParts en;
  load([&](engine::Engine& e, TrackScene&) {
    en = makeEnemy(e, 0, 20, 1);
    en.collider->getComponent<engine::SphereCollider>()->radius = 0.8f;
  });
  clearSounds();
  en.collider->transform().setPosition({0, 1.2f, 0});  // over the trunk, head and arms at once
  frame();
  EXPECT_EQ(soundIds(), (std::vector<int>{game::kSoundHit, game::kSoundGameOver}));
  EXPECT_FLOAT_EQ(en.enemy->transform().position().x, -90.0f);
}

TEST_F(Enemies, ATouchEndsTheRunAgainAfterARevive) {
  EnemyParts first, second;
  load([&](engine::Engine& e, TrackScene&) {
    first = makeEnemy(e, 0, 6, 1, 0, "First");
    second = makeEnemy(e, 0, 12, 1, 0, "Second");
  });
  clearSounds();
  runUntilOver();
  // The revive: the panel closes and the run resumes.
  t.s.gameOverPanel->setActive(false);
  GlobalValuesManager::isGameOver = false;
  GlobalValuesManager::isStart = true;
  ASSERT_TRUE(runUntil([&] { return t.gameOverProbe->enables == 2; }));
  // Between the two hits the first enemy, moved aside, is cleared at the end trigger like any
  // other: a sparkle and a cheer.
  EXPECT_EQ(soundIds(),
            (std::vector<int>{game::kSoundHit, game::kSoundGameOver, game::kSoundSparkleFirst,
                              game::kSoundCheerFirst, game::kSoundHit, game::kSoundGameOver}));
  EXPECT_FLOAT_EQ(first.enemy->transform().position().x, -90.0f);
  EXPECT_FLOAT_EQ(second.enemy->transform().position().x, -90.0f);
  EXPECT_EQ(t.characterCollider->enemy.get(), second.enemy);
}

TEST_F(Enemies, AClearedEnemyMovesTheShadowByItsDistanceAndShowsTheNextMessage) {
  struct Case {
    int32_t moveDistance;
    float shadowZ;
  };
  for (Case c : {Case{0, 90}, Case{60, 60}}) {
    SCOPED_TRACE(c.moveDistance);
    EnemyParts en;
    load([&](engine::Engine& e, TrackScene&) {
      en = makeEnemy(e, 3, 6, 2);  // beside the body: it misses
      en.enemy->moveDistance = c.moveDistance;
    });
    EXPECT_EQ(en.enemy->moveDistance, c.shadowZ);  // 0 means 90 from the start step
    EXPECT_EQ(en.enemy->sliderAnimation.get(), t.s.sliderAnimation);
    EXPECT_EQ(en.enemy->uiManager.get(), t.s.uiManager);
    EXPECT_EQ(en.enemy->enemySpakle.get(), t.sparkle);
    EXPECT_EQ(en.enemy->barrageCtrl.get(), t.barrage);
    clearSounds();
    startRun();
    ASSERT_TRUE(runUntil([&] { return !en.enemy->gameObject().activeSelf(); }));
    std::vector<int> ids = soundIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_LT(ids[0], game::kSoundCheerFirst);  // sparkle, then cheer
    EXPECT_EQ(ids[1], game::kSoundCheerFirst);
    EXPECT_EQ(t.sparkle->playCount(), 1);
    EXPECT_EQ(shownMessages(), std::vector<int>{0});
    EXPECT_FLOAT_EQ(t.s.shadow->transform().position().z, c.shadowZ);  // shadow x is 0
    EXPECT_EQ(t.gameOverProbe->enables, 0);
    EXPECT_EQ(t.winProbe->enables, 0);
    EXPECT_TRUE(GlobalValuesManager::runIsLive());
  }
}

TEST_F(Enemies, AFinalEnemyClearedWinsHidesTheShadowAndShowsNoMessage) {
  EnemyParts en;
  load([&](engine::Engine& e, TrackScene&) {
    en = makeEnemy(e, 3, 6, 1);
    en.enemy->isEndPoint = true;
  });
  t.barrage->ShowBarrage();  // the last message is still up when the level ends
  clearSounds();
  runUntilOver();
  EXPECT_EQ(t.winProbe->enables, 1);
  EXPECT_FALSE(en.enemy->gameObject().activeSelf());
  EXPECT_FALSE(t.s.shadow->activeSelf());
  EXPECT_TRUE(shownMessages().empty());
  EXPECT_EQ(t.barrage->barragecount, 1);
  std::vector<int> ids = soundIds();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[2], game::kSoundWin);
}

TEST_F(Enemies, DesignerReferencesAreKeptAndOtherTagsAreIgnored) {
  EnemyParts en;
  game::UIManager* other = nullptr;
  load([&](engine::Engine& e, TrackScene&) {
    en = makeEnemy(e, 3, 6);
    other = e.createObject("OtherCanvas")->addComponent<game::UIManager>();
    en.enemy->uiManager = other;
    en.enemy->isEndPoint = true;
    track_test::sphereItem(e, "Stranger", {3, 1.2f, 20}, 0.5f);
  });
  EXPECT_EQ(en.enemy->uiManager.get(), other);
  // An untagged object touching the enemy, and the character touching nothing: no effect.
  en.enemy->transform().setPosition({3, 0, 20});
  frame(3);
  EXPECT_TRUE(en.enemy->gameObject().activeSelf());
  EXPECT_EQ(t.sparkle->playCount(), 0);
}

TEST_F(Enemies, TheSparkleEffectIsPlacedOneSecondAfterTheSceneStarts) {
  load([](engine::Engine&, TrackScene& s) {
    s.sparkleObject->transform().setLocalPosition({5, 5, 5});
  });
  auto near = [](engine::Vec3 a, engine::Vec3 b) {
    return std::abs(a.x - b.x) < 1e-5f && std::abs(a.y - b.y) < 1e-5f &&
           std::abs(a.z - b.z) < 1e-5f;
  };
  frame(48);  // 0.98 s after the start step
  EXPECT_TRUE(near(t.sparkleObject->transform().localPosition(), {5, 5, 5}));
  frame(3);
  EXPECT_TRUE(near(t.sparkleObject->transform().localPosition(), {0, 0.45f, 2.43f}));
}
