// The level's end: the level end point wins when it reaches the end trigger (after hiding the
// last barrage message, then hiding the shadow), whatever else was marked final; and each of
// the four finishers (final gate, final enemy, money total with a UIManager, end point) wins a
// level that scrolls toward it exactly once.
#include "tests/game/track_scene.h"

using game::GlobalValuesManager;
using game::LevelEndPoint;
using track_test::TrackScene;
using track_test::TrackTest;

namespace {

LevelEndPoint* endPoint(engine::Engine& e, TrackScene& s, float z) {
  engine::GameObject* o = e.createObject("LevelEndPoint");
  o->transform().setPosition({5, 1, z});  // beside the character's path
  o->addComponent<engine::BoxCollider>()->size = {1, 1, 0.2f};
  auto* p = o->addComponent<LevelEndPoint>();
  p->sliderAnimation = s.s.sliderAnimation;
  p->uiManager = s.s.uiManager;
  p->barrageCtrl = s.barrage;
  return p;
}

class LevelEnd : public TrackTest {};

}  // namespace

TEST_F(LevelEnd, TheEndPointAtTheEndTriggerHidesTheLastMessageWinsAndHidesTheShadow) {
  LevelEndPoint* p = nullptr;
  load([&](engine::Engine& e, TrackScene& s) {
    p = endPoint(e, s, 4);
    track_test::sphereItem(e, "EnemyThing", {5, 1, 2}, 0.3f, nullptr, "Enemy");
  });
  t.barrage->ShowBarrage();
  clearSounds();
  startRun();
  // It passes an "Enemy" object on its way without effect; it scrolls with the track.
  frame(8);
  EXPECT_FLOAT_EQ(p->transform().position().z, 0.0f);
  EXPECT_EQ(t.winProbe->enables, 0);
  ASSERT_TRUE(runUntil([&] { return t.winProbe->enables > 0; }));
  EXPECT_TRUE(shownMessages().empty());
  EXPECT_FALSE(t.s.shadow->activeSelf());
  EXPECT_TRUE(p->gameObject().activeSelf());
  EXPECT_EQ(soundIds(), std::vector<int>{game::kSoundWin});
  EXPECT_LE(p->transform().position().z, -4.0f);
  // The win panel stopped the run: the end point stands still now.
  float z = p->transform().position().z;
  frame(10);
  EXPECT_FLOAT_EQ(p->transform().position().z, z);
  EXPECT_EQ(t.winProbe->enables, 1);
}

TEST_F(LevelEnd, EachOfTheFourFinishersWinsTheLevelOnce) {
  enum Kind { FinalGate, FinalEnemy, MoneyTotal, EndPoint };
  const char* names[] = {"final gate", "final enemy", "money total", "end point"};
  for (Kind kind : {FinalGate, FinalEnemy, MoneyTotal, EndPoint}) {
    SCOPED_TRACE(names[kind]);
    engine::GameObject* finisher = nullptr;
    game::Enemy* enemyOnTheWay = nullptr;
    load([&](engine::Engine& e, TrackScene& s) {
      // On the way: a coin on a carrier and an enemy beside the path, neither final.
      engine::GameObject* carrier = e.createObject("Carrier");
      carrier->transform().setPosition({0, 0, 6});
      carrier->addComponent<game::Shadow>();
      engine::GameObject* c = e.createObject("Coin", &carrier->transform());
      c->transform().setLocalPosition({0, 1.2f, 0});
      c->addComponent<engine::Rigidbody>();
      c->addComponent<engine::SphereCollider>()->radius = 0.3f;
      c->addComponent<game::Money>();
      engine::GameObject* en = e.createObject("Enemy");
      en->transform().setPosition({3, 1.2f, 8});
      en->setTag("Enemy");
      en->addComponent<engine::SphereCollider>()->radius = 0.3f;
      enemyOnTheWay = en->addComponent<game::Enemy>();

      switch (kind) {
        case FinalGate: {
          finisher = e.createObject("AlphaBaffle");
          finisher->transform().setPosition({0, 1, 14});
          finisher->addComponent<engine::BoxCollider>()->size = {4, 4, 0.2f};
          auto* g = finisher->addComponent<game::AlphaBaffle>();
          g->aniFloat = 0.5f;  // the slider stays at 0.5: matched
          g->isEndPoint = true;
          break;
        }
        case FinalEnemy: {
          finisher = e.createObject("LastEnemy");
          finisher->transform().setPosition({-3, 1.2f, 14});
          finisher->setTag("Enemy");
          finisher->addComponent<engine::SphereCollider>()->radius = 0.3f;
          finisher->addComponent<game::Enemy>()->isEndPoint = true;
          break;
        }
        case MoneyTotal: {
          finisher = e.createObject("MoneyTotal");
          finisher->transform().setPosition({0, 1.2f, 14});
          finisher->addComponent<engine::BoxCollider>()->size = {2, 2, 0.4f};
          finisher->addComponent<game::MoneySum>()->uiManager = s.s.uiManager;
          break;
        }
        case EndPoint:
          finisher = &endPoint(e, s, 14)->gameObject();
          break;
      }
    });
    startRun();
    ASSERT_TRUE(runUntil([&] { return t.winProbe->enables > 0; }));
    EXPECT_FALSE(enemyOnTheWay->gameObject().activeSelf());  // cleared before the finish
    EXPECT_EQ(GlobalValuesManager::coin, 10);
    EXPECT_EQ(t.gameOverProbe->enables, 0);
    EXPECT_TRUE(GlobalValuesManager::isGameOver);
    EXPECT_EQ(finisher->activeSelf(), kind == EndPoint);
    frame(100);
    EXPECT_EQ(t.winProbe->enables, 1);
    EXPECT_EQ(t.gameOverProbe->enables, 0);
  }
}

TEST_F(LevelEnd, AnEndPointWithoutItsReferencesSaysSoInsteadOfFailing) {
  LevelEndPoint* p = nullptr;
  load([&](engine::Engine& e, TrackScene& s) {
    p = endPoint(e, s, 20);
    p->uiManager = nullptr;
    p->barrageCtrl = nullptr;
  });
  engine::LogCapture cap;
  p->transform().setPosition({5, 1, content::kEndTriggerZ});
  frame();
  EXPECT_TRUE(cap.contains("LevelEndPoint: reference not set #field=uiManager"));
  EXPECT_TRUE(cap.contains("LevelEndPoint: reference not set #field=barrageCtrl"));
  EXPECT_EQ(t.winProbe->enables, 0);
  EXPECT_FALSE(t.s.shadow->activeSelf());  // the step whose reference is set still runs
}
