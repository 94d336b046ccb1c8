// The game state manager: what a fresh install and an existing save leave in the store, the
// run flags it resets, the coin balance and its saving, and the two debugging behaviours.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "game/state/CheckFrame.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/RunStartLog.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"

using game::GlobalValuesManager;

namespace {

// Every test here works on process-wide data: the manager's static fields and the current
// key-value store. Both are reset before and after each test, so a test can seed keys or flags
// first and then create the manager, and nothing carries over to the next one.
class GameState : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override { engine::resetProcessState(); }
  void TearDown() override { engine::resetProcessState(); }

  // A manager on its own object, created outside a build so it awakes at once.
  GlobalValuesManager* createManager(engine::Engine& e) {
    return e.createObject("GlobalValuesManager")->addComponent<GlobalValuesManager>();
  }

  // Reads every key present as an integer, so comparing the result with an expected map catches
  // extra keys as well as missing or wrong ones.
  static std::map<std::string, int> dump() {
    std::map<std::string, int> out;
    for (const std::string& k : store::current().keys()) out[k] = store::current().getInt(k, -999);
    return out;
  }

  store::KeyValueStore& kv() { return store::current(); }
};

// The complete store after creation on an empty one. Skins 1 to 5 each have a group of three keys:
// UnlockSkin, UnlockVideo and NeedUnlockVideo with the same number. Only the NeedUnlockVideo
// values differ between groups: 1, 1, 2, 3, 3.
const std::map<std::string, int> kFreshInstallOnCreation = {
    {"MusicOn", 1},          {"SoundOn", 1},          {"ShakeOn", 1},
    {"ChoseSkin", 0},        {"UnlockSkin1", 0},      {"UnlockSkin2", 0},
    {"UnlockSkin3", 0},      {"UnlockSkin4", 0},      {"UnlockSkin5", 0},
    {"UnlockVideo1", 0},     {"UnlockVideo2", 0},     {"UnlockVideo3", 0},
    {"UnlockVideo4", 0},     {"UnlockVideo5", 0},     {"NeedUnlockVideo1", 1},
    {"NeedUnlockVideo2", 1}, {"NeedUnlockVideo3", 2}, {"NeedUnlockVideo4", 3},
    {"NeedUnlockVideo5", 3},
};

}  // namespace

// Checks the store at two moments, because creation and the start step write different keys.
// Adding a default to the manager means extending the table above, since the comparison is exact.
TEST_F(GameState, FreshInstallWritesTheDefaultsOnCreationAndTheCoinOnlyInTheStartStep) {
  engine::Engine e;
  GlobalValuesManager* m = createManager(e);
  EXPECT_EQ(dump(), kFreshInstallOnCreation);
  EXPECT_FALSE(kv().hasKey("Coin"));
  EXPECT_FALSE(kv().hasKey("CurrentLevel"));  // the loading panel's key
  EXPECT_TRUE(GlobalValuesManager::musicOn);
  EXPECT_TRUE(GlobalValuesManager::soundOn);
  EXPECT_TRUE(GlobalValuesManager::shakeOn);
  EXPECT_EQ(GlobalValuesManager::choseSkin, 0);
  EXPECT_EQ(GlobalValuesManager::instance.get(), m);

  // The first frame runs the start step, which adds Coin with 0 and changes no other key.
  e.frame(0.02f);
  auto expected = kFreshInstallOnCreation;
  expected["Coin"] = 0;
  EXPECT_EQ(dump(), expected);
  EXPECT_EQ(GlobalValuesManager::coin, 0);
}

TEST_F(GameState, TheCoinBalanceIsLoadedInTheStartStepNotOnCreation) {
  kv().setInt("Coin", 740);
  engine::Engine e;
  createManager(e);
  // This 0 is the reset value of the static, not a balance that was read; code running before the
  // first frame cannot rely on the coin count.
  EXPECT_EQ(GlobalValuesManager::coin, 0);
  e.frame(0.02f);
  EXPECT_EQ(GlobalValuesManager::coin, 740);
  EXPECT_EQ(kv().getInt("Coin"), 740);
}

TEST_F(GameState, ASavedSwitchIsOnForAnyValueButZero) {
  struct Case {
    int saved;
    bool on;
  };
  for (Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{-1, true}}) {
    SCOPED_TRACE(c.saved);
    // A new store per case, so the keys written for the previous value cannot be mistaken for the
    // ones under test.
    store::setCurrent(store::makeMemoryStore());
    kv().setInt("MusicOn", c.saved);
    kv().setInt("SoundOn", c.saved);
    kv().setInt("ShakeOn", c.saved);
    engine::Engine e;
    createManager(e);
    EXPECT_EQ(GlobalValuesManager::musicOn, c.on);
    EXPECT_EQ(GlobalValuesManager::soundOn, c.on);
    EXPECT_EQ(GlobalValuesManager::shakeOn, c.on);
    EXPECT_EQ(kv().getInt("MusicOn"), c.saved);  // a present key is not rewritten
  }
}

// The presence of UnlockSkin with a given number decides for its whole group. When it exists,
// creation fills in neither of the two video keys; when it is missing, all three are written.
TEST_F(GameState, AnExistingSaveIsReadAndAPresentUnlockKeySuppressesItsWholeGroup) {
  kv().setInt("ChoseSkin", 3);
  kv().setInt("UnlockSkin2", 1);  // its video keys are missing and stay missing
  // Stored as 0 to show that presence counts and not the value: a still locked skin suppresses its
  // group just as the unlocked skin 2 does.
  kv().setInt("UnlockSkin4", 0);
  kv().setInt("NeedUnlockVideo4", 7);
  engine::Engine e;
  createManager(e);
  EXPECT_EQ(GlobalValuesManager::choseSkin, 3);
  EXPECT_EQ(kv().getInt("ChoseSkin"), 3);
  EXPECT_FALSE(kv().hasKey("UnlockVideo2"));
  EXPECT_FALSE(kv().hasKey("NeedUnlockVideo2"));
  EXPECT_EQ(kv().getInt("UnlockSkin2"), 1);
  EXPECT_FALSE(kv().hasKey("UnlockVideo4"));
  EXPECT_EQ(kv().getInt("NeedUnlockVideo4"), 7);
  for (int n : {1, 3, 5}) {
    SCOPED_TRACE(n);
    // The fallback of -1 tells a missing key from a stored 0, so these lines prove that groups 1,
    // 3 and 5 were really written.
    EXPECT_EQ(kv().getInt("UnlockSkin" + std::to_string(n), -1), 0);
    EXPECT_EQ(kv().getInt("UnlockVideo" + std::to_string(n), -1), 0);
    EXPECT_EQ(kv().getInt("NeedUnlockVideo" + std::to_string(n), -1), n == 1 ? 1 : n == 3 ? 2 : 3);
  }
}

// Each static is first given a value other than the one creation would set, so a field that
// creation skips shows up as unchanged. No frame is run, because the start step would replace the
// coin count of 55 with the stored balance.
TEST_F(GameState, CreationResetsTheRunFlagsAndLeavesTheRestAlone) {
  GlobalValuesManager::isGameOver = GlobalValuesManager::isStart = true;
  GlobalValuesManager::changeSkin = GlobalValuesManager::isLastPoint = true;
  GlobalValuesManager::canMove = GlobalValuesManager::isSetting = GlobalValuesManager::isGame =
      true;
  GlobalValuesManager::isBuySkin = GlobalValuesManager::isRefreshVideoBtn = true;
  GlobalValuesManager::currentLevel = 17;
  GlobalValuesManager::coin = 55;
  GlobalValuesManager::itemSpeed = 0;
  engine::Engine e;
  GlobalValuesManager* m = createManager(e);
  EXPECT_FALSE(GlobalValuesManager::isGameOver);
  EXPECT_FALSE(GlobalValuesManager::isStart);
  EXPECT_FALSE(GlobalValuesManager::changeSkin);
  EXPECT_FALSE(GlobalValuesManager::isLastPoint);
  EXPECT_FALSE(GlobalValuesManager::canMove);
  EXPECT_FALSE(GlobalValuesManager::isSetting);
  EXPECT_FALSE(GlobalValuesManager::isGame);
  // Creation sets the speed to -0.5, while the class default is 0, so the two resets are not
  // interchangeable.
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, -0.5f);
  EXPECT_TRUE(GlobalValuesManager::isBuySkin);
  EXPECT_TRUE(GlobalValuesManager::isRefreshVideoBtn);
  EXPECT_EQ(GlobalValuesManager::currentLevel, 17);
  EXPECT_EQ(GlobalValuesManager::coin, 55);
  EXPECT_TRUE(m->gameObject().isPersistent());
}

TEST_F(GameState, ResettingTheStaticsRestoresTheClassDefaults) {
  engine::Engine e;
  createManager(e);
  e.frame(0.02f);
  GlobalValuesManager::currentLevel = 9;
  GlobalValuesManager::choseSkin = 2;
  GlobalValuesManager::isBuySkin = true;
  // Runs while the engine still exists; afterwards the instance reference is empty although
  // nothing has destroyed the engine yet.
  engine::resetProcessState();
  EXPECT_FALSE(GlobalValuesManager::instance);
  EXPECT_EQ(GlobalValuesManager::currentLevel, 1);
  EXPECT_EQ(GlobalValuesManager::coin, 0);
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, 0.0f);
  EXPECT_EQ(GlobalValuesManager::choseSkin, 0);
  EXPECT_FALSE(GlobalValuesManager::isBuySkin);
  // The switches were true after creation on an empty store. Their class default is false, so they
  // mean nothing until a manager has been created.
  EXPECT_FALSE(GlobalValuesManager::musicOn);
  EXPECT_FALSE(GlobalValuesManager::soundOn);
  EXPECT_FALSE(GlobalValuesManager::shakeOn);
}

TEST_F(GameState, AddAndReduceCoinSaveAfterEveryChangeAndAllowANegativeBalance) {
  kv().setInt("Coin", 5);
  engine::Engine e;
  GlobalValuesManager* m = createManager(e);
  e.frame(0.02f);
  m->AddCoin(10);
  // 5 + 10 = 15 is already in the store before the second call, so the save happens per change and
  // is not put off to a later frame.
  EXPECT_EQ(kv().getInt("Coin"), 15);
  m->AddCoin(10);
  EXPECT_EQ(GlobalValuesManager::coin, 25);
  EXPECT_EQ(kv().getInt("Coin"), 25);

  // Store and static are set together so that both agree on 20 before the next change. Then 20 -
  // 30 = -10 and -10 - 5 = -15: neither method stops at zero, and a negative amount is accepted.
  kv().setInt("Coin", 20);
  GlobalValuesManager::coin = 20;
  m->ReduceCoin(30);
  EXPECT_EQ(GlobalValuesManager::coin, -10);
  EXPECT_EQ(kv().getInt("Coin"), -10);
  m->AddCoin(-5);
  EXPECT_EQ(kv().getInt("Coin"), -15);
}

TEST_F(GameState, TheKKeyLogsTheChosenSkinInTheFrameItGoesDown) {
  engine::Engine e;
  createManager(e);
  engine::LogCapture cap;
  e.frame(0.02f);
  e.input().pressKey(engine::Key::K);
  e.frame(0.02f);
  e.frame(0.02f);
  // Three frames have run: one before the press, one with it and one with the key still down. A
  // single line shows that holding the key does not repeat the log.
  EXPECT_EQ(cap.count("choseSkin = :"), 1);
  EXPECT_TRUE(cap.contains("choseSkin = :0"));
  GlobalValuesManager::choseSkin = 4;
  e.input().pressKey(engine::Key::K);
  e.frame(0.02f);
  EXPECT_TRUE(cap.contains("choseSkin = :4"));
}

// The flag rises, falls and rises again, yet only the first rise is logged; isShow stays true
// afterwards and records that the line has been written.
TEST_F(GameState, RunStartLogLogsOnceWhenARunIsUnderWay) {
  engine::Engine e;
  auto* t = e.createObject("t")->addComponent<game::RunStartLog>();
  engine::LogCapture cap;
  e.frame(0.02f);
  EXPECT_EQ(cap.count("isStart变为真了"), 0);
  GlobalValuesManager::isStart = true;
  e.frame(0.02f);
  GlobalValuesManager::isStart = false;
  e.frame(0.02f);
  GlobalValuesManager::isStart = true;
  e.frame(0.02f);
  EXPECT_EQ(cap.count("isStart变为真了"), 1);
  EXPECT_TRUE(t->isShow);
}

// After one frame the component is still attached with a count of 1; the second frame removes it.
// The pointer c is therefore read only before that frame, while the object itself can still be
// found by name.
TEST_F(GameState, CheckFrameRemovesItselfOnItsSecondFrameAndKeepsItsObject) {
  engine::Engine e;
  engine::GameObject* go = e.createObject("probe");
  auto* c = go->addComponent<game::CheckFrame>();
  e.frame(0.02f);
  ASSERT_EQ(go->getComponent<game::CheckFrame>(), c);
  EXPECT_EQ(c->frameCnt, 1);
  e.frame(0.02f);
  EXPECT_EQ(go->getComponent<game::CheckFrame>(), nullptr);
  EXPECT_EQ(e.find("probe"), go);
}
