// The game state manager: what a fresh install and an existing save leave in the store, the
// run flags it resets, the coin balance and its saving, and the two debugging behaviours.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/state/CheckFrame.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/RunStartLog.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "support/full_disk_store.h"

using game::GlobalValuesManager;

namespace {

// Each test begins and ends with a reset because the manager's values are statics and the store is
// process-wide. The tests count on SetUp leaving an empty store: the fresh-install test compares
// the whole of it.
class GameState : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override { engine::resetProcessState(); }
  void TearDown() override { engine::resetProcessState(); }

  // A manager on its own object, created outside a build so it awakes at once.
  GlobalValuesManager* createManager(engine::Engine& e) {
    return e.createObject("GlobalValuesManager")->addComponent<GlobalValuesManager>();
  }

  // Reads each key as an int with -999 as the fallback, a value no expected map holds, so an entry
  // that cannot be read as an int fails the comparison. Comparing whole maps also catches a key
  // that should not have been written.
  static std::map<std::string, int> dump() {
    std::map<std::string, int> out;
    for (const std::string& k : store::current().keys()) out[k] = store::current().getInt(k, -999);
    return out;
  }

  // Asks for the current store on each call, so it follows a setCurrent made in the middle of a
  // test. A reference kept across such a swap would not.
  store::KeyValueStore& kv() { return store::current(); }
};

// Nineteen keys: three switches, the chosen skin, and three keys for each of the skins 1 to 5.
// Skin 0 has no unlock keys. "Coin" is left out because the start step writes it, so tests that
// have run a frame add it themselves.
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

  // The first frame runs the start step. Checks placed above this line see creation alone, and the
  // only difference afterwards must be the one added key.
  e.frame(0.02f);
  auto expected = kFreshInstallOnCreation;
  expected["Coin"] = 0;
  EXPECT_EQ(dump(), expected);
  EXPECT_EQ(GlobalValuesManager::coin, 0);
}

TEST_F(GameState, TheCoinBalanceIsLoadedInTheStartStepNotOnCreation) {
  // The balance has to be in the store before the manager exists. The static still reads 0 after
  // creation, so code that needs the real balance must wait for the first frame.
  kv().setInt("Coin", 740);
  engine::Engine e;
  createManager(e);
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
    // A new store for each case: with the previous case's keys still present, the cases would not
    // be independent. The engine is declared after it, so it is gone before the next swap.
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

TEST_F(GameState, AnExistingSaveIsReadAndAPresentUnlockKeySuppressesItsWholeGroup) {
  kv().setInt("ChoseSkin", 3);
  kv().setInt("UnlockSkin2", 1);  // its video keys are missing and stay missing
  // It is the presence of the UnlockSkin key that counts, not its value: 0 here suppresses the
  // group just as 1 does for skin 2. The 7 below differs from the default of 3, so an overwrite
  // would show.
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
    // The fallback of -1 tells a missing key from a stored 0, which a fallback of 0 would hide.
    EXPECT_EQ(kv().getInt("UnlockSkin" + std::to_string(n), -1), 0);
    EXPECT_EQ(kv().getInt("UnlockVideo" + std::to_string(n), -1), 0);
    // Expected values follow the fresh-install table: skin 1 needs 1, skin 3 needs 2 and skin 5
    // needs 3.
    EXPECT_EQ(kv().getInt("NeedUnlockVideo" + std::to_string(n), -1), n == 1 ? 1 : n == 3 ? 2 : 3);
  }
}

TEST_F(GameState, CreationResetsTheRunFlagsAndLeavesTheRestAlone) {
  // Every value is first set to something other than what a reset would give, so a flag that
  // creation skips stays true and is noticed.
  GlobalValuesManager::isGameOver = GlobalValuesManager::isStart = true;
  GlobalValuesManager::changeSkin = GlobalValuesManager::isLastPoint = true;
  GlobalValuesManager::canMove = GlobalValuesManager::isSetting = GlobalValuesManager::isGame =
      true;
  GlobalValuesManager::isBuySkin = GlobalValuesManager::isRefreshVideoBtn = true;
  GlobalValuesManager::currentLevel = 17;
  GlobalValuesManager::coin = 55;
  // Creation has to set the speed itself: the class default is 0, and only creation turns it into
  // -0.5.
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
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, -0.5f);
  EXPECT_TRUE(GlobalValuesManager::isBuySkin);
  EXPECT_TRUE(GlobalValuesManager::isRefreshVideoBtn);
  EXPECT_EQ(GlobalValuesManager::currentLevel, 17);
  // The balance survives because no frame has run; the start step would replace it with the stored
  // one.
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
  // The reset runs while the engine and the manager still exist, and the instance reference must
  // be empty all the same. The values expected below are the class defaults, not those of
  // creation: speed 0 instead of -0.5, and the three switches off instead of on.
  engine::resetProcessState();
  EXPECT_FALSE(GlobalValuesManager::instance);
  EXPECT_EQ(GlobalValuesManager::currentLevel, 1);
  EXPECT_EQ(GlobalValuesManager::coin, 0);
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, 0.0f);
  EXPECT_EQ(GlobalValuesManager::choseSkin, 0);
  EXPECT_FALSE(GlobalValuesManager::isBuySkin);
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
  EXPECT_EQ(kv().getInt("Coin"), 15);
  m->AddCoin(10);
  EXPECT_EQ(GlobalValuesManager::coin, 25);
  EXPECT_EQ(kv().getInt("Coin"), 25);

  // Store and static are set together so that they agree before the next change. Then 20 - 30
  // gives -10, and adding -5 gives -15: AddCoin takes a negative amount as a deduction, with no
  // floor at zero.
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
  // A second frame without a new press: the count of 1 below shows that the line is tied to the
  // press and not repeated while frames go by.
  e.frame(0.02f);
  EXPECT_EQ(cap.count("choseSkin = :"), 1);
  EXPECT_TRUE(cap.contains("choseSkin = :0"));
  GlobalValuesManager::choseSkin = 4;
  e.input().pressKey(engine::Key::K);
  e.frame(0.02f);
  EXPECT_TRUE(cap.contains("choseSkin = :4"));
}

TEST_F(GameState, RunStartLogLogsOnceWhenARunIsUnderWay) {
  engine::Engine e;
  // No manager is created here, so nothing but the test changes isStart.
  auto* t = e.createObject("t")->addComponent<game::RunStartLog>();
  engine::LogCapture cap;
  e.frame(0.02f);
  EXPECT_EQ(cap.count("isStart变为真了"), 0);
  GlobalValuesManager::isStart = true;
  e.frame(0.02f);
  GlobalValuesManager::isStart = false;
  e.frame(0.02f);
  // A second rise of the flag. The component has latched isShow by now, so the count stays at 1
  // even though isStart went false in between.
  GlobalValuesManager::isStart = true;
  e.frame(0.02f);
  EXPECT_EQ(cap.count("isStart变为真了"), 1);
  EXPECT_TRUE(t->isShow);
}

TEST_F(GameState, CheckFrameRemovesItselfOnItsSecondFrameAndKeepsItsObject) {
  engine::Engine e;
  engine::GameObject* go = e.createObject("probe");
  auto* c = go->addComponent<game::CheckFrame>();
  e.frame(0.02f);
  // After one frame the component is still attached with a count of 1; the next frame detaches it,
  // and any pointer to it must not be used after that.
  ASSERT_EQ(go->getComponent<game::CheckFrame>(), c);
  EXPECT_EQ(c->frameCnt, 1);
  e.frame(0.02f);
  EXPECT_EQ(go->getComponent<game::CheckFrame>(), nullptr);
  EXPECT_EQ(e.find("probe"), go);
}

namespace {

// A store holding values as a file edited by hand may: each key of `edited` holds what it says,
// whatever the game could have saved (the typed reads give their fallback, as the file store's
// do for a value of another type).
class HandEditedStore : public testing_support::FullDiskStore {
 public:
  std::map<std::string, Stored> edited;
  // An edited key counts as present, so creation does not take it for missing and write the
  // default over it.
  bool hasKey(const std::string& k) const override {
    return edited.count(k) > 0 || FullDiskStore::hasKey(k);
  }
  int32_t getInt(const std::string& k, int32_t f) const override {
    return edited.count(k) ? f : FullDiskStore::getInt(k, f);
  }
  // The one read that yields the edited value with its own type. Since getInt gives only the
  // fallback for such a key, the value named in the log line has to come from here.
  std::optional<Stored> getStored(const std::string& k) const override {
    auto it = edited.find(k);
    return it != edited.end() ? std::optional<Stored>(it->second) : FullDiskStore::getStored(k);
  }
  // A save replaces the edit: the entry goes first, or later reads would still find the old value.
  // The test below uses this to detect a write, by checking that the entry is still there.
  void setInt(const std::string& k, int32_t v) override {
    edited.erase(k);
    FullDiskStore::setInt(k, v);
  }
};

}  // namespace

// A value the game cannot have saved starts the game with one line naming the key, the value
// found and the value played with. The balance keeps its whole coins within 0..2^31-1, so the
// first save never keeps less than was found; the chosen skin must be one of the six, else
// the default skin; a switch keeps its "on". The stored value stays until the game saves its
// own.
TEST_F(GameState, AHandEditedValueStartsTheGameWithASoundValueAndOneLineNamingIt) {
  using Stored = store::KeyValueStore::Stored;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* key;
    Stored found;
    int32_t played;
    const char* line;  // the end of the line, or empty for none
  };
  // Coins are clamped and cut to whole numbers: 77.9 plays as 77, and text that reads as a number
  // counts, but " 12" with its leading space gives 0. A skin is never rounded: 2.5 gives the
  // default 0, not 2. An empty line means the value is accepted silently, as with "640", 2.0e9 and
  // 4.0, which are whole and in range whatever their type.
  const Case cases[] = {
      {"Coin", int64_t{5000000000}, kMax, "plays with 2147483647 #key=Coin #value=5000000000"},
      {"Coin", int64_t{-9000000000}, 0, "plays with 0 #key=Coin #value=-9000000000"},
      {"Coin", int64_t{-1}, 0, "plays with 0 #key=Coin #value=-1"},
      {"Coin", 1e300, kMax, "plays with 2147483647 #key=Coin #value=1e+300"},
      {"Coin", 77.9, 77, "plays with 77 #key=Coin #value=77.9"},
      {"Coin", std::nan(""), 0, "plays with 0 #key=Coin #value=nan"},
      {"Coin", std::string("3000000000"), kMax,
       "plays with 2147483647 #key=Coin #value=\"3000000000\""},
      {"Coin", std::string("1e12"), kMax, "plays with 2147483647 #key=Coin #value=\"1e12\""},
      {"Coin", std::string(" 12"), 0, "plays with 0 #key=Coin #value=\" 12\""},
      {"Coin", std::string("640"), 640, ""},
      {"Coin", 2.0e9, 2000000000, ""},
      {"ChoseSkin", int64_t{9}, 0, "from 0 to 5; the game plays with 0 #key=ChoseSkin #value=9"},
      {"ChoseSkin", int64_t{-1}, 0, "plays with 0 #key=ChoseSkin #value=-1"},
      {"ChoseSkin", int64_t{5000000000}, 0, "plays with 0 #key=ChoseSkin #value=5000000000"},
      {"ChoseSkin", 2.5, 0, "plays with 0 #key=ChoseSkin #value=2.5"},
      {"ChoseSkin", 4.0, 4, ""},
      {"MusicOn", int64_t{5000000000}, 1, "plays with 1 #key=MusicOn #value=5000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " +
                 std::visit(
                     [](const auto& v) {
                       // std::to_string has no overload for strings, so the branch must be chosen
                       // at compile time. Both branches return std::string, as std::visit needs
                       // one result type for all alternatives.
                       if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
                         return v;
                       else
                         return std::to_string(v);
                     },
                     c.found));
    // The reset comes before the store is installed, because it also renews the process-wide
    // store.
    engine::resetProcessState();
    auto owned = std::make_unique<HandEditedStore>();
    // Ownership moves to the store module below; this plain pointer serves for checks and is valid
    // only until the store is replaced in the next round.
    HandEditedStore* edited = owned.get();
    edited->edited[c.key] = c.found;
    store::setCurrent(std::move(owned));
    // Capture starts before the engine exists, since the line may be logged as early as creation.
    // The inner block ends the engine's life before the lines are counted.
    engine::LogCapture log;
    {
      engine::Engine e;
      createManager(e);
      e.frame(0.02f);
      const int32_t played = std::string(c.key) == "Coin"        ? GlobalValuesManager::coin
                             : std::string(c.key) == "ChoseSkin" ? GlobalValuesManager::choseSkin
                                                                 : GlobalValuesManager::musicOn;
      EXPECT_EQ(played, c.played);
      EXPECT_EQ(edited->edited.count(c.key), 1u) << "the value found was written over";
    }
    // Counts error lines from any source, so an unrelated error also fails the case.
    int lines = 0;
    for (const auto& l : log.lines())
      if (l.level == engine::LogLevel::Error) ++lines;
    if (*c.line) {
      EXPECT_EQ(lines, 1);
      // The line reads "... plays with V and keeps the saved value as it is until it writes
      // its own #key=..."; the test matches its two ends.
      const std::string line = c.line;
      // For the 77.9 case the head is "plays with 77" and the tail " #key=Coin #value=77.9". The
      // tail keeps its leading space so that it joins directly onto "its own".
      const std::string head = line.substr(0, line.find(" #key="));
      const std::string tail = line.substr(line.find(" #key="));
      EXPECT_EQ(log.count(head), 1) << head;
      EXPECT_EQ(log.count("keeps the saved value as it is until it writes its own" + tail), 1)
          << tail;
    } else {
      EXPECT_EQ(lines, 0);
    }
  }
}

TEST_F(GameState, AddCoinAtTheLimitAddsWhatFitsSaysSoAndReturnsIt) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  kv().setInt("Coin", kMax - 4);
  engine::Engine e;
  GlobalValuesManager* m = createManager(e);
  e.frame(0.02f);
  engine::LogCapture log;
  // The balance starts at 2147483643, so only 4 of the 10 fit, and then none. The return value is
  // the amount really added, which a caller needs to report the right sum.
  EXPECT_EQ(m->AddCoin(10), 4);
  EXPECT_EQ(m->AddCoin(10), 0);
  EXPECT_EQ(GlobalValuesManager::coin, kMax);
  EXPECT_EQ(kv().getInt("Coin"), kMax);
  EXPECT_EQ(log.count("the coin balance is at its limit; 4 of 10 coins were added"), 1);
  EXPECT_EQ(log.count("the coin balance is at its limit; 0 of 10 coins were added"), 1);
  // The largest deduction still fits: 2147483647 - 2147483648 = -1. It is applied in full and logs
  // nothing, so the count of limit lines stays at 2.
  EXPECT_EQ(m->AddCoin(std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(GlobalValuesManager::coin, -1);
  EXPECT_EQ(log.count("at its limit"), 2);
}

// A first start on a full disk: none of the defaults reaches the file, the game reads them
// all as saved, and the first save once there is space again writes them all, in one write.
TEST_F(GameState, SavesThatFailAreKeptAndGoWholeWithTheNextSaveThatSucceeds) {
  auto owned = std::make_unique<testing_support::FullDiskStore>();
  testing_support::FullDiskStore* disk = owned.get();
  store::setCurrent(std::move(owned));
  // Set before the manager is created, so that even the defaults of creation fail to be written.
  disk->full = true;
  engine::Engine e;
  GlobalValuesManager* m = createManager(e);
  e.frame(0.02f);
  EXPECT_TRUE(kv().keys().empty());
  // Nineteen defaults plus the coin of the start step make 20 waiting values. HasSaved and
  // PeekSavedInt see these waiting values, while the store itself still has no keys.
  EXPECT_EQ(GlobalValuesManager::UnsavedCount(), kFreshInstallOnCreation.size() + 1);
  EXPECT_TRUE(GlobalValuesManager::HasSaved("Coin"));
  EXPECT_EQ(GlobalValuesManager::PeekSavedInt("NeedUnlockVideo4"), 3);
  m->AddCoin(10);
  m->AddCoin(10);
  EXPECT_EQ(GlobalValuesManager::PeekSavedInt("Coin"), 20);
  EXPECT_FALSE(kv().hasKey("Coin"));

  disk->full = false;
  // Only the difference counts: a single further write must carry the new balance and everything
  // that was waiting.
  const int writes = disk->writes;
  m->AddCoin(10);
  EXPECT_EQ(disk->writes, writes + 1);
  EXPECT_EQ(GlobalValuesManager::UnsavedCount(), 0u);
  auto expected = kFreshInstallOnCreation;
  expected["Coin"] = 30;
  EXPECT_EQ(dump(), expected);

  // Space runs out again: the value waits, and the end of a run tries it once more.
  disk->full = true;
  m->AddCoin(5);
  EXPECT_EQ(kv().getInt("Coin"), 30);
  // A retry that fails must not drop the value: one entry still waits, and the next call, with
  // space again, stores 30 + 5 = 35.
  GlobalValuesManager::SaveUnsaved();
  EXPECT_EQ(GlobalValuesManager::UnsavedCount(), 1u);
  disk->full = false;
  GlobalValuesManager::SaveUnsaved();
  EXPECT_EQ(kv().getInt("Coin"), 35);
  EXPECT_EQ(GlobalValuesManager::UnsavedCount(), 0u);
}
