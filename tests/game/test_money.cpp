// Money pickups and the tally: a coin touched by the character credits 10 to the saved balance
// and to the run's tally once, with its sparkle and sound, and a coin that reaches the end
// trigger is destroyed; a money total wins with a UIManager reference and shows the next
// barrage message without one; the balance display and the tally's life across scenes.
#include "tests/game/track_scene.h"

using game::GlobalValuesManager;
using game::Money;
using game::MoneyMgr;
using track_test::TrackScene;
using track_test::TrackTest;

namespace {

class MoneyTest : public TrackTest {
 protected:
  // A coin with its own body, riding under `parent` at local `pos`.
  static Money* coin(engine::Engine& e, engine::Transform* parent, engine::Vec3 pos,
                     const std::string& name = "Coin") {
    engine::GameObject* o = e.createObject(name, parent);
    o->transform().setLocalPosition(pos);
    o->addComponent<engine::Rigidbody>();
    o->addComponent<engine::SphereCollider>()->radius = 0.3f;
    auto* m = o->addComponent<Money>();
    m->price = 5;
    return m;
  }
};

bool near(engine::Vec3 a, engine::Vec3 b, float eps = 1e-4f) {
  return std::abs(a.x - b.x) < eps && std::abs(a.y - b.y) < eps && std::abs(a.z - b.z) < eps;
}

}  // namespace

TEST_F(MoneyTest, ThreeCoinsCreditThirtyAndSaveTheBalanceAfterEachPickup) {
  std::vector<Money*> coins;
  load([&](engine::Engine& e, TrackScene&) {
    engine::GameObject* carrier = e.createObject("Carrier");
    carrier->transform().setPosition({0, 0, 4});
    carrier->addComponent<game::Shadow>();
    for (int i = 0; i < 3; ++i)
      coins.push_back(coin(e, &carrier->transform(), {0, 1.2f, 2.0f * i}));
  });
  for (Money* m : coins) {
    ASSERT_TRUE(m->moneyShine);
    EXPECT_EQ(m->moneyShine->name(), "MoneyShine");
    EXPECT_EQ(m->moneyShine->transform().parent(), &m->transform());
    EXPECT_TRUE(near(m->moneyShine->transform().localPosition(), {0.11f, 0.8f, -0.01f}));
    EXPECT_TRUE(m->moneyShine->getComponent<engine::ParticleEffect>()->isPlaying());
  }
  writes.clear();
  clearSounds();

  // The pickups: each credits 10 and saves the balance before the next one.
  startRun();
  ASSERT_TRUE(runUntil(
      [&] { return std::all_of(coins.begin(), coins.end(), [](Money* m) { return m->isHit; }); }));
  EXPECT_EQ(coinWrites(), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(GlobalValuesManager::coin, 30);
  EXPECT_EQ(MoneyMgr::instance->moneyLevel, 30);
  EXPECT_EQ(soundIds(), (std::vector<int>{1, 1, 1}));
  for (const auto& p : sounds()) EXPECT_FLOAT_EQ(p.volume, 1.0f);
  for (Money* m : coins) EXPECT_FALSE(m->gameObject().activeSelf());

  // Three sparkles, unparented at the coins' places and turned upside down, left in the scene.
  frame(100);
  std::vector<engine::GameObject*> sparkles =
      e().findAll([](engine::GameObject& o) { return o.name() == content::kMoneySparkleObject; });
  ASSERT_EQ(sparkles.size(), 3u);
  for (engine::GameObject* sp : sparkles) {
    EXPECT_EQ(sp->transform().parent(), nullptr);
    EXPECT_EQ(sp->getComponent<engine::ParticleEffect>()->playCount(), 1);
    engine::Vec3 p = sp->transform().position();
    EXPECT_NEAR(p.x, 0.0f, 1e-4);
    EXPECT_NEAR(p.y, 1.2f, 1e-4);
    EXPECT_NEAR(std::abs(p.z), 0.0f, 0.6f);  // met the body around z = 0
    EXPECT_TRUE(near(sp->transform().rotation().rotate({0, 1, 0}), {0, -1, 0}));
    EXPECT_TRUE(near(sp->transform().rotation().rotate({0, 0, 1}), {0, 0, -1}));
  }
  EXPECT_EQ(coinWrites().size(), 3u);  // nothing credited twice
}

TEST_F(MoneyTest, ACoinMetByTheCharacterAndTheEndTriggerInOneStepCountsOnce) {
  // Which contact goes first follows the colliders' creation order; both orders count once.
  for (bool endTriggerFirst : {false, true}) {
    SCOPED_TRACE(endTriggerFirst ? "end trigger handled first" : "character handled first");
    Money* m = nullptr;
    auto endAtBody = [](engine::Engine& e, TrackScene&) {
      engine::GameObject* o = e.createObject("EndAtBody");
      o->setTag("Destory");
      o->transform().setPosition({0, 1.2f, 0});
      o->addComponent<engine::BoxCollider>()->size = {1, 1, 0.6f};
    };
    load(
        [&](engine::Engine& e, TrackScene& s) {
          if (!endTriggerFirst) endAtBody(e, s);
          m = coin(e, nullptr, {0, 1.2f, 8});
        },
        {}, endTriggerFirst ? track_test::Items(endAtBody) : nullptr);
    writes.clear();
    clearSounds();
    engine::Ref<engine::GameObject> coinObject = &m->gameObject();
    m->transform().setPosition({0, 1.2f, 0});  // meets both in the next physics step
    frame();
    frame();  // a destroy happens at the end of the frame
    if (endTriggerFirst) {
      EXPECT_FALSE(coinObject);  // removed by the end trigger
      EXPECT_EQ(GlobalValuesManager::coin, 0);
      EXPECT_TRUE(coinWrites().empty());
      EXPECT_TRUE(soundIds().empty());
      EXPECT_EQ(countObjects(content::kMoneySparkleObject), 0);
    } else {
      ASSERT_TRUE(coinObject);  // collected: hidden, not destroyed
      EXPECT_FALSE(coinObject->activeSelf());
      EXPECT_EQ(GlobalValuesManager::coin, 10);
      EXPECT_EQ(coinWrites(), std::vector<int32_t>{10});
      EXPECT_EQ(soundIds(), std::vector<int>{1});
      EXPECT_EQ(countObjects(content::kMoneySparkleObject), 1);
    }
    EXPECT_EQ(MoneyMgr::instance->moneyLevel, endTriggerFirst ? 0 : 10);
  }
}

TEST_F(MoneyTest, AnUntouchedCoinIsDestroyedAtTheEndTriggerAndOtherContactsAreIgnored) {
  Money* m = nullptr;
  load([&](engine::Engine& e, TrackScene&) {
    m = coin(e, nullptr, {6, 1.2f, 8});  // beside the character's path
    track_test::sphereItem(e, "Stranger", {6, 1.2f, 4}, 0.5f, nullptr, "Untagged");
  });
  engine::Ref<engine::GameObject> coinObject = &m->gameObject();
  m->transform().setPosition({6, 1.2f, 4});  // touches an untagged object on layer 0
  frame(2);
  EXPECT_FALSE(m->isHit);
  m->transform().setPosition({6, 1.2f, content::kEndTriggerZ});  // the end trigger
  frame(2);
  EXPECT_FALSE(coinObject);
  EXPECT_EQ(GlobalValuesManager::coin, 0);
  EXPECT_EQ(MoneyMgr::instance->moneyLevel, 0);
}

TEST_F(MoneyTest, WithSoundsOffAPickupStillCreditsAndSparkles) {
  Money* m = nullptr;
  load([&](engine::Engine& e, TrackScene&) { m = coin(e, nullptr, {0, 1.2f, 8}); });
  GlobalValuesManager::soundOn = false;
  clearSounds();
  m->transform().setPosition({0, 1.2f, 0});
  frame();
  EXPECT_EQ(GlobalValuesManager::coin, 10);
  EXPECT_EQ(MoneyMgr::instance->moneyLevel, 10);
  EXPECT_EQ(countObjects(content::kMoneySparkleObject), 1);
  EXPECT_TRUE(soundIds().empty());
}

TEST_F(MoneyTest, AMoneyTotalWinsWithAUIManagerAndShowsTheNextBarrageWithout) {
  for (bool winning : {true, false}) {
    SCOPED_TRACE(winning ? "with uiManager" : "without uiManager");
    game::MoneySum* sum = nullptr;
    load([&](engine::Engine& e, TrackScene& s) {
      engine::GameObject* o = e.createObject("MoneyTotal");
      o->transform().setPosition({0, 1.2f, 6});
      o->addComponent<engine::BoxCollider>()->size = {2, 2, 0.4f};
      sum = o->addComponent<game::MoneySum>();
      if (winning) sum->uiManager = s.s.uiManager;
    });
    EXPECT_EQ(sum->enemySpakle.get(), t.sparkle);
    EXPECT_EQ(sum->barrageCtrl.get(), t.barrage);

    // It scrolls only while the run is live.
    frame(5);
    EXPECT_FLOAT_EQ(sum->transform().position().z, 6.0f);
    startRun();
    GlobalValuesManager::isSetting = true;
    frame(5);
    EXPECT_FLOAT_EQ(sum->transform().position().z, 6.0f);
    GlobalValuesManager::isSetting = false;
    frame(2);
    EXPECT_FLOAT_EQ(sum->transform().position().z, 5.0f);

    clearSounds();
    ASSERT_TRUE(runUntil([&] { return !sum->gameObject().activeSelf(); }));
    std::vector<int> ids = soundIds();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[0], game::kSoundCheerFirst);  // cheer first, then the sparkle
    EXPECT_GE(ids[1], game::kSoundSparkleFirst);
    EXPECT_LT(ids[1], game::kSoundCheerFirst);
    EXPECT_EQ(t.sparkle->playCount(), 1);
    if (winning) {
      EXPECT_EQ(ids, (std::vector<int>{ids[0], ids[1], game::kSoundWin}));
      EXPECT_EQ(t.winProbe->enables, 1);
      EXPECT_TRUE(shownMessages().empty());
    } else {
      EXPECT_EQ(ids.size(), 2u);
      EXPECT_EQ(t.winProbe->enables, 0);
      EXPECT_EQ(shownMessages(), std::vector<int>{0});
      EXPECT_TRUE(GlobalValuesManager::runIsLive());
    }
  }
}

TEST_F(MoneyTest, TheDisplayShowsTheBalanceAndTheTallyOutlivesTheSceneUntilReCount) {
  engine::Text* txt = nullptr;
  Money* m = nullptr;
  load([&](engine::Engine& e, TrackScene& s) {
    engine::GameObject* o = e.createObject("MoneyText", &s.s.canvas->transform());
    txt = o->addComponent<engine::Text>();
    o->addComponent<game::MoneyTxt>()->txt = txt;
    m = coin(e, nullptr, {0, 1.2f, 8});
  });
  EXPECT_EQ(txt->text, "0");
  m->transform().setPosition({0, 1.2f, 0});
  frame();
  EXPECT_EQ(txt->text, "10");
  GlobalValuesManager::instance->AddCoin(-3);
  frame();
  EXPECT_EQ(txt->text, "7");

  // The level scene loads again (a restart): the tally and its object persist.
  MoneyMgr* tally = MoneyMgr::instance.get();
  e().loadScene("Track");
  frame();
  ASSERT_EQ(MoneyMgr::instance.get(), tally);
  EXPECT_EQ(tally->moneyLevel, 10);
  EXPECT_EQ(e().findAll([](engine::GameObject& o) { return o.name() == "MoneyMgr"; }).size(), 1u);
  tally->ReCount();
  EXPECT_EQ(tally->moneyLevel, 0);
  EXPECT_EQ(GlobalValuesManager::coin, 7);
}
