// A level scene with the real menus and panels for their scenario tests, and a recorder in
// place of the service kit: it logs every call the panels make ("showBannerAd 6",
// "showMoreGamesWidget parent=SetPanel left=0 top=150 right=-1 bottom=-1 scale=0.6", ...),
// answers rewarded videos as told (success or failure at once, or held for the test to
// complete), can throw from a named call, and reports a configured boolean. Frames are 0.02 s,
// one physics step each.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/level_scaffold.h"
#include "content/panels.h"
#include "content/scenes.h"
#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/ui/PanelKit.h"
#include "kit/ads/QoAdTypes.h"
#include "platform/engine/audio.h"
#include "platform/engine/engine.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "support/game_fixture.h"

namespace panel_test {

class RecordingKit : public game::PanelKit {
 public:
  enum class Video { Succeed, Fail, Hold };
  Video video = Video::Succeed;
  std::vector<std::string> calls;
  std::set<std::string> throwing;  // call names that throw
  std::map<std::string, bool> config;
  std::vector<qo::RewardVideoCallBackPtr> held;

  void showBannerAd(int32_t l) override { rec("showBannerAd", std::to_string(l)); }
  void hideBannerAd() override { rec("hideBannerAd"); }
  void showIntersititialAd(int32_t l) override { rec("showIntersititialAd", std::to_string(l)); }
  void showReardVideoAd(qo::RewardVideoCallBackPtr cb) override {
    rec("showReardVideoAd");
    if (video == Video::Succeed)
      cb->success();
    else if (video == Video::Fail)
      cb->fail("激励视频加载失败！");
    else
      held.push_back(cb);
  }
  void showNativeIconAd(qo::QoAdParame& p) override { rec("showNativeIconAd", place(p)); }
  void hideNativeIcon() override { rec("hideNativeIcon"); }
  void showMoreGamesWidget(qo::QoAdParame& p) override { rec("showMoreGamesWidget", place(p)); }
  void showPrivacyWidget(qo::QoAdParame& p) override { rec("showPrivacyWidget", place(p)); }
  void hideMoreGamesWidget() override { rec("hideMoreGamesWidget"); }
  void hidePrivacyWidget() override { rec("hidePrivacyWidget"); }
  void GameStart(int32_t level) override { rec("GameStart", std::to_string(level)); }
  void GameWin(int32_t level) override { rec("GameWin", std::to_string(level)); }
  void GameFail(int32_t level) override { rec("GameFail", std::to_string(level)); }
  bool getConfigBooleanValue(const std::string& key, bool fallback) override {
    auto it = config.find(key);
    return it == config.end() ? fallback : it->second;
  }

  static std::string place(const qo::QoAdParame& p) {
    auto n = [](float v) { return qo::floatText(v); };
    return "parent=" + (p.parent ? p.parent->name() : std::string("none")) + " left=" + n(p.left) +
           " top=" + n(p.top) + " right=" + n(p.right) + " bottom=" + n(p.bottom) +
           " scale=" + n(p.scale);
  }

 private:
  void rec(const std::string& name, const std::string& args = "") {
    calls.push_back(args.empty() ? name : name + " " + args);
    if (throwing.count(name)) throw std::runtime_error("kit failure in " + name);
  }
};

class PanelScene : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    kit = std::make_shared<RecordingKit>();
    game::setPanelKit(kit);
    content::registerAll(e);
    // Every level scene as the scaffold alone, plus the run's tally on the first build.
    for (int n = 1; n <= 30; ++n) {
      std::string name = "Level" + std::to_string(n);
      e.registerScene(name, [this](engine::Engine& en) {
        if (!game::MoneyMgr::instance && !en.find("MoneyMgr"))
          en.createObject("MoneyMgr")->addComponent<game::MoneyMgr>();
        s = content::buildLevelScaffold(en, {});
      });
    }
  }
  void TearDown() override { engine::resetProcessState(); }

  // Loads the level scene and runs its first frame (every start step).
  void load(const std::string& scene = "Level1") {
    e.loadScene(scene);
    frame();
  }
  void frame(int n = 1) {
    for (int i = 0; i < n; ++i) e.frame(0.02f);
  }
  void seconds(double t) { frame(static_cast<int>(t / 0.02 + 0.5)); }

  engine::GameObject* obj(const std::string& name) { return e.find(name); }
  // Shown in the hierarchy (find only sees active objects).
  bool shown(const std::string& name) { return e.find(name) != nullptr; }
  // A tap on the named button through the event system.
  void click(const std::string& name) {
    ASSERT_TRUE(engine::clickButton(e, name)) << "no button " << name;
  }
  // A press at a screen point, a move, and (next frame) the release.
  void drag(engine::Vec2 from, engine::Vec2 delta) {
    e.input().pressTouch(from);
    frame();
    e.input().moveTouch(from + delta);
    frame();
    e.input().releaseTouch(from + delta);
    frame();
  }
  engine::Vec2 centerOf(const std::string& name) {
    auto c = engine::screenCenterOf(e, name);
    EXPECT_TRUE(c.has_value()) << name;
    return c.value_or(engine::Vec2{});
  }
  int32_t saved(const std::string& key, int32_t fallback = -999) {
    return store::current().getInt(key, fallback);
  }
  std::vector<std::string> takeCalls() {
    auto out = kit->calls;
    kit->calls.clear();
    return out;
  }
  engine::RecordingAudioBackend& audio() { return *engine::AudioSystem::of(e).recorder(); }

  engine::Engine e;
  content::LevelScaffold s;
  std::shared_ptr<RecordingKit> kit;
};

}  // namespace panel_test
