// Whole journeys across panels, scenes and platforms, played headless from the loading scene
// with touches as a player would (a press on a control's centre and its release a frame later,
// drags of a finger over the track). Each journey crosses a seam between two parts of the game
// where a run, a reward or a purchase once went wrong: it plays up to the seam, crosses it and
// checks what the player would see next.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "content/decorate_scene.h"
#include "content/panels.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/AlphaBaffle.h"
#include "game/track/Enemy.h"
#include "game/track/Money.h"
#include "game/ui/WinPanel.h"
#include "kit/ads/QoAdManager.h"
#include "kit/core/QoUtils.h"
#include "platform/android/android_host.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/engine.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"
#include "platform/json/json.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "platform/wechat/simulated_sdk.h"
#include "platform/wechat/wechat_sdk.h"
#include "play/runner.h"
#include "support/game_fixture.h"

namespace {

namespace fs = std::filesystem;
using G = game::GlobalValuesManager;
using N = content::PanelNames;

constexpr engine::Vec2 kTrackPoint{540, 1100};  // a finger on the track, clear of every control

// One finger: taps and drags become touches over the coming frames, one step a frame.
class Finger {
 public:
  // A press on the centre of the shown control `name`, the release a frame later.
  bool tap(engine::Engine& e, const std::string& name) {
    // The centre is read when the tap is queued, not when the touch lands, so the control has to
    // stay where it is until the finger gets there. A control with no centre on screen gives false
    // and queues nothing, which the callers turn into a failed expectation.
    auto at = engine::screenCenterOf(e, name);
    if (!at) return false;
    const engine::Vec2 p = *at;
    // Press and release are two entries because beforeFrame runs one entry a frame, so the game
    // sees the touch down for a whole frame before it goes up.
    steps_.push_back([p](engine::Engine& en) { en.input().pressTouch(p); });
    steps_.push_back([p](engine::Engine& en) { en.input().releaseTouch(p); });
    return true;
  }
  // A tap on the close button of the interstitial that is up.
  bool tapInterstitialClose(engine::Engine& e) {
    // The close button is looked up inside the advert's own transform. Each link may be missing
    // (no advert, no button, no rect, nothing on screen), and then the answer is false and the
    // finger stays idle.
    engine::GameObject* ad = e.find("NativeIntersititialAd");
    engine::Transform* close = ad ? ad->transform().find("BtnClose") : nullptr;
    auto* rect = close ? close->gameObject().getComponent<engine::RectTransform>() : nullptr;
    auto at = rect ? rect->screenRect() : std::nullopt;
    if (!at) return false;
    const engine::Vec2 p = at->center();
    steps_.push_back([p](engine::Engine& en) { en.input().pressTouch(p); });
    steps_.push_back([p](engine::Engine& en) { en.input().releaseTouch(p); });
    return true;
  }
  // A sideways drag of `dx` pixels over `frames` frames from a point of the track.
  void drag(float dx, int frames = 12, engine::Vec2 from = kTrackPoint) {
    steps_.push_back([from](engine::Engine& en) { en.input().pressTouch(from); });
    // The moves are spread evenly and the last one lands on the end point. drag(-150) starts at x
    // 540, moves 12.5 pixels a frame through 527.5 and 515 down to 390, and is released there: 14
    // frames in all, counting the press and the release.
    for (int k = 1; k <= frames; ++k) {
      const engine::Vec2 p{from.x + dx * static_cast<float>(k) / static_cast<float>(frames),
                           from.y};
      steps_.push_back([p](engine::Engine& en) { en.input().moveTouch(p); });
    }
    // This is the same point as the last move, so the release itself adds no sideways movement.
    const engine::Vec2 end{from.x + dx, from.y};
    steps_.push_back([end](engine::Engine& en) { en.input().releaseTouch(end); });
  }
  // A finger pressed on the track and held there until lift().
  void press(engine::Vec2 at = kTrackPoint) {
    // The queue is empty again once the press has run, so idle() turns true with the touch still
    // down and the journey's next steps go on under the held finger. It takes a lift() to end the
    // touch.
    steps_.push_back([at](engine::Engine& en) { en.input().pressTouch(at); });
  }
  void lift(engine::Vec2 at = kTrackPoint) {
    steps_.push_back([at](engine::Engine& en) { en.input().releaseTouch(at); });
  }
  // Nothing for `frames` frames.
  void rest(int frames) {
    // The empty entries keep idle() false, which holds back the journey's next step as well as the
    // finger's next touch.
    for (int k = 0; k < frames; ++k) steps_.push_back([](engine::Engine&) {});
  }
  bool idle() const { return steps_.empty(); }
  // Runs at most one queued touch a frame. The entry leaves the queue before it runs, so after the
  // last one idle() is already true and play() may test the next step's condition in that same
  // callback.
  void beforeFrame(engine::Engine& e) {
    if (steps_.empty()) return;
    auto step = std::move(steps_.front());
    steps_.pop_front();
    step(e);
  }

 private:
  std::deque<std::function<void(engine::Engine&)>> steps_;
};

// A journey: steps in order, each waiting for its moment (a condition on the running game and
// the seconds since the previous step acted), then acting with the finger. The run ends once
// the last step has acted and the finger is idle, or when the time runs out.
struct Step {
  // Only used to name the step the journey got stuck before, so it should read well after "the
  // journey stopped before:".
  std::string what;
  // Called again each frame until it returns true, but only while the finger is idle. `since`
  // counts from the moment the previous step acted, not from the end of its gesture, so a drag's
  // frames are part of it. For the first step it is simply the time on the engine's unscaled
  // clock.
  std::function<bool(engine::Engine&, double since)> ready;
  std::function<void(engine::Engine&, Finger&)> act;
};

// Asks only whether the object is found. Panels that exist all along and are switched on and off
// need panelUp, which looks at their active state.
bool shown(engine::Engine& e, const char* name) {
  return e.find(name) != nullptr;
}

bool interstitialUp(engine::Engine& e) {
  return e.find("NativeIntersititialAd") != nullptr;
}

// Null when there is no object called Canvas or it carries no UIManager, so a condition polled on
// such a scene is just not met yet.
game::UIManager* uiManager(engine::Engine& e) {
  engine::GameObject* canvas = e.find("Canvas");
  return canvas ? canvas->getComponent<game::UIManager>() : nullptr;
}

bool panelUp(const engine::Ref<engine::GameObject>& panel) {
  return panel && panel->activeInHierarchy();
}

bool gameOverUp(engine::Engine& e) {
  auto* ui = uiManager(e);
  return ui && panelUp(ui->gameOverPanel);
}

// A level scene whose start screen has had a few frames to settle.
std::function<bool(engine::Engine&, double)> onStartScreen(const std::string& scene,
                                                           int loadsAtLeast = 1) {
  // The lambda is kept and called long after this function returns, so it holds the scene's name
  // by value. The load count matters when a level is left for itself: the name alone would already
  // match the scene being left, and a step could act on it before the new one is up.
  return [scene, loadsAtLeast](engine::Engine& e, double since) {
    return e.activeSceneName() == scene && e.sceneLoadCount() >= loadsAtLeast && since > 0.5 &&
           shown(e, N::StartPanel) && !G::isStart && !interstitialUp(e);
  };
}

// The z of every track item that scrolls (gates and enemies), to see whether the track moves.
std::vector<float> trackDepths(engine::Engine& e) {
  // Depths come in the order findAll gives the items, with no identity attached. Two snapshots can
  // be compared index by index only while the same items exist, so callers check that the sizes
  // agree first.
  std::vector<float> out;
  for (engine::GameObject* o : e.findAll([](engine::GameObject& g) {
         return g.getComponent<game::Enemy>() || g.getComponent<game::AlphaBaffle>();
       }))
    out.push_back(o->transform().position().z);
  return out;
}

class Journey : public testing_support::FreshGameTest {
 protected:
  void SetUp() override {
    FreshGameTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folders.
    dir = fs::temp_directory_path() /
          ("pt-journey-" + std::to_string(::getpid()) + "-" + info->name());
    // Clears what an interrupted run may have left. The tests that loop over cases call SetUp
    // again themselves, and this is what gives each case an empty progress store.
    fs::remove_all(dir);
    run.dataDir = dir.string();
    // The limit of a run in seconds. Journeys that sit through long waits raise it after SetUp,
    // since SetUp puts it back to 60.
    run.seconds = 60;
  }
  void TearDown() override {
    // The host, the SDK and the settings are shared by the whole process, so a journey that
    // replaced one has to give it up here or the next test would play with it.
    android::setHost(nullptr);
    wechat::setSdk(nullptr);
    settings::clear();
    FreshGameTest::TearDown();
    store::setCurrent(nullptr);  // the run's store file goes with the folder
    fs::remove_all(dir);
  }

  // The run's script: the recorded journey's first run, a loss, a revive and a win of level 1.
  void playFirstRecordedRun() {
    std::ifstream in(std::string(PT_SOURCE_DIR) + "/tests/data/journey_revive_win_shop.json");
    pt::Json script = pt::Json::parse(in);
    auto& events = script["events"];
    // Keeps the events up to and including second 16, which cover the first run. The later ones
    // would go on pressing controls while the test's own steps play on from the win.
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const pt::Json& ev) { return ev["at"].get<double>() > 16.0; }),
                 events.end());
    // SetUp removed the folder, and opening a file for writing does not create its parent folder.
    fs::create_directories(dir);
    std::ofstream(dir / "win.json") << script.dump();
    run.inputScript = (dir / "win.json").string();
  }

  // Saves `key` = `value` in the progress store the run will open.
  void seed(const std::function<void(store::KeyValueStore&)>& write) {
    std::string why;
    // A failed ASSERT in this helper returns from the helper only. The test is marked as failed
    // but goes on to its steps, with the store not seeded.
    ASSERT_TRUE(play::openProgressStore(run.dataDir, &why)) << why;
    write(store::current());
    // Flushed before the run starts, because the run opens the store again from its folder. For
    // the same reason seed() must come after SetUp, which empties that folder, and before play().
    store::current().flush();
  }

  // Plays the steps; returns the run's exit code. Every step must have acted.
  int play() {
    Finger finger;
    size_t next = 0;
    double lastAct = 0;
    // The capture starts before the run, so lines logged while the game loads are kept too. It
    // ends with this function, which is why the texts are copied to `lines` for count().
    engine::LogCapture capture;
    int status = play::runHeadless(run, [&](engine::Engine& e) {
      // The finger moves first and the step is looked at second. Touches queued by a step
      // therefore start on the following frame, and a step's condition may be tested in the
      // callback that released the previous touch.
      finger.beforeFrame(e);
      const double now = e.time().unscaledTime;
      // One step at most acts in a frame, and none while a gesture is still going on, so two
      // gestures never mix. The condition is not even called while the finger is busy, which
      // matters for conditions that record something on their first call.
      if (finger.idle() && next < steps.size() && steps[next].ready(e, now - lastAct)) {
        steps[next].act(e, finger);
        lastAct = now;
        ++next;
      }
      // Returning false ends the run. After the last step the run goes on until the finger's queue
      // is empty, so a tap made by that step is still delivered.
      return next < steps.size() || !finger.idle();
    });
    lines = capture.texts();
    // A run that reaches its time limit is not a failure in itself. This comparison is what turns
    // a condition that was never met into one, and it names the step that was waiting.
    EXPECT_EQ(next, steps.size()) << "the journey stopped before: "
                                  << (next < steps.size() ? steps[next].what : "");
    return status;
  }

  // Counts lines, not occurrences: a line that holds the text twice counts once. The lines belong
  // to the latest play(), so this is only meaningful after it.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

  fs::path dir;
  // Filled by SetUp and changed by a test before play(). A second SetUp renews the folder and the
  // time limit only; other options set by a test, such as the platform, stay.
  play::RunOptions run;
  std::vector<Step> steps;
  std::vector<std::string> lines;
};

// A player closes an interstitial that came up over the start screen (once its first half
// second has passed: earlier taps are not clicks).
Step closeAdvertOn(const std::string& scene, int loadsAtLeast) {
  // The step counts as done whether or not an advert was up, so it can stand wherever one may
  // appear. Journeys use it twice in a row after a scene change: the second one waits another 1.2
  // seconds and closes an advert that opened after the first look.
  return {"the start screen of " + scene + " is clear",
          [scene, loadsAtLeast](engine::Engine& e, double since) {
            return e.activeSceneName() == scene && e.sceneLoadCount() >= loadsAtLeast &&
                   since > 1.2;
          },
          [](engine::Engine& e, Finger& f) {
            // The result of the tap is not checked here. An advert that stays up shows a step
            // later, because onStartScreen does not hold while an interstitial is there.
            if (interstitialUp(e)) f.tapInterstitialClose(e);
          }};
}

// Steps that start the run on the start screen of `scene` with a drag.
Step startRun(const std::string& scene, int loadsAtLeast = 1) {
  return {"start the run on " + scene, onStartScreen(scene, loadsAtLeast),
          [](engine::Engine&, Finger& f) { f.drag(-150); }};
}

// Whether the track is live and scrolls: the run flags say so and an item has come closer
// within a second. Fills `depths` first, then compares.
Step expectTrackMoves(const std::string& why) {
  // Shared, because the condition and the action are separate functions and both are copied along
  // with the Step into the journey's list. Every copy has to see the same snapshot.
  auto before = std::make_shared<std::vector<float>>();
  return {why,
          [before](engine::Engine& e, double since) {
            // Taken on the first frame the condition is asked, which after startRun is when the
            // drag has ended. The comparison thus spans a second less the drag's frames. While the
            // track has no items the snapshot is tried again.
            if (before->empty()) *before = trackDepths(e);
            return since > 1.0;
          },
          [before, why](engine::Engine& e, Finger&) {
            // These flags are statics, so a value set in one scene outlives it until something
            // writes it again. canMove is true in the guide's pause and isGame during the revive
            // wait, the two states the journeys leave a level from. Either one left over, or a
            // speed still at 0, would show here.
            EXPECT_TRUE(G::runIsLive()) << why;
            EXPECT_FLOAT_EQ(G::itemSpeed, -0.5f) << why;
            EXPECT_FALSE(G::canMove) << why;
            EXPECT_FALSE(G::isGame) << why;
            const std::vector<float> after = trackDepths(e);
            ASSERT_FALSE(after.empty()) << why;
            // Guards the loop below, which reads both snapshots at the same index.
            ASSERT_EQ(after.size(), before->size()) << why;
            bool moved = false;
            // Items come towards the player as z falls. One item with a smaller z is enough, so
            // items that stand still for reasons of their own do not fail the check.
            for (size_t i = 0; i < after.size(); ++i) moved = moved || after[i] < (*before)[i];
            EXPECT_TRUE(moved) << why << ": no track item came closer in a second";
          }};
}

// The revive message closes and the revived run is under way again.
Step resumed() {
  // isGame is true while the revive message is up. This step belongs after one that has seen
  // isGame true; placed earlier, its condition would hold at once and it would check a run that
  // was never revived.
  return {"the revive message closes", [](engine::Engine&, double) { return !G::isGame; },
          [](engine::Engine& e, Finger&) {
            EXPECT_TRUE(G::isStart);
            EXPECT_FALSE(G::isGameOver);
            EXPECT_FALSE(gameOverUp(e));
          }};
}

// ---------------------------------------------------------------- leaving a scene mid-run

TEST_F(Journey, BackDuringTheTutorialPauseOpensALevelWhoseTrackMoves) {
  // The load counts in these journeys add up scene by scene: the loading scene is 1, Level1 is 2,
  // and Level1 opened again by the back button is 3. Waiting for 3 keeps the later steps from
  // acting on the level being left.
  steps = {
      startRun("Level1"),
      {"the guide stops the track", [](engine::Engine&, double) { return G::canMove; },
       [](engine::Engine& e, Finger& f) {
         // Confirms that the journey really stands in the guide's pause before it leaves. With a
         // moving track the rest would pass without having tried anything.
         EXPECT_FLOAT_EQ(G::itemSpeed, 0.0f);
         EXPECT_TRUE(f.tap(e, N::SetBtn));
       }},
      {"settings open", [](engine::Engine& e, double) { return shown(e, N::BackBtn); },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::BackBtn)); }},
      closeAdvertOn("Level1", 3),
      closeAdvertOn("Level1", 3),
      startRun("Level1", 3),
      expectTrackMoves("after back in the tutorial pause"),
  };
  EXPECT_EQ(play(), 0);
}

TEST_F(Journey, BackDuringTheReviveWaitOpensALevelThatPlays) {
  // The drag of 4 pixels over 3 frames answers the guide and hardly steers. No other touch
  // follows, so the run goes on to its failure by itself. The other journeys that need a lost run
  // get it in the same way.
  steps = {
      startRun("Level1"),
      {"the guide stops the track", [](engine::Engine&, double) { return G::canMove; },
       [](engine::Engine&, Finger& f) { f.drag(4, 3); }},
      {"the run fails", [](engine::Engine& e, double) { return gameOverUp(e); },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::ReviveBtn)); }},
      {"the revive is granted",
       [](engine::Engine& e, double) { return G::isGame && shown(e, N::SetBtn); },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::SetBtn)); }},
      {"settings open within the two seconds",
       [](engine::Engine& e, double) { return shown(e, N::BackBtn); },
       [](engine::Engine& e, Finger& f) {
         // The premise of the test: the back button must be pressed while the revived run is still
         // waiting. If opening the settings took longer than the message stays up, this fails
         // instead of the journey quietly testing an ordinary way back.
         EXPECT_TRUE(G::isGame) << "the revive message has not closed yet";
         EXPECT_TRUE(f.tap(e, N::BackBtn));
       }},
      closeAdvertOn("Level1", 3),
      closeAdvertOn("Level1", 3),
      startRun("Level1", 3),
      expectTrackMoves("after back in the revive wait"),
  };
  EXPECT_EQ(play(), 0);
}

TEST_F(Journey, BackOnLevelSeventeenReturnsToLevelSeventeensStartScreen) {
  // Seeding the level spares the journey sixteen wins: the loading scene goes straight to Level17.
  seed([](store::KeyValueStore& s) { s.setInt("CurrentLevel", 17); });
  steps = {
      {"level 17 is up", onStartScreen("Level17"),
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::SetBtn)); }},
      {"settings open", [](engine::Engine& e, double) { return shown(e, N::BackBtn); },
       [](engine::Engine& e, Finger& f) {
         engine::GameObject* back = e.find(N::BackBtn);
         ASSERT_NE(back, nullptr);
         // The caption may be spread over several Text components, so they are joined before the
         // search. It has to contain "当前关卡" (current level) and must not contain "第一关" (level
         // one), since the button returns to level 17.
         std::string label;
         for (auto* t : back->getComponentsInChildren<engine::Text>()) label += t->text;
         EXPECT_NE(label.find("当前关卡"), std::string::npos) << label;
         EXPECT_EQ(label.find("第一关"), std::string::npos) << label;
         EXPECT_TRUE(f.tap(e, N::BackBtn));
       }},
      closeAdvertOn("Level17", 3),
      closeAdvertOn("Level17", 3),
      {"the back press lands", onStartScreen("Level17", 3),
       [](engine::Engine& e, Finger&) {
         EXPECT_EQ(e.activeSceneName(), "Level17");
         EXPECT_EQ(G::currentLevel, 17);
       }},
  };
  EXPECT_EQ(play(), 0);
  EXPECT_EQ(count("GameStart #level=17"), 0) << "no run was started";
}

TEST_F(Journey, TheDecorationScenesWayBackOnLevelSeventeenPlaysLevelSeventeen) {
  // One scene more than in the settings journey: loading, Level17, the decoration scene and
  // Level17 again, hence the load count of 4 in the later steps.
  seed([](store::KeyValueStore& s) { s.setInt("CurrentLevel", 17); });
  steps = {
      {"level 17 is up", onStartScreen("Level17"),
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::DecorateBtn)); }},
      {"the decoration scene is up",
       [](engine::Engine& e, double since) {
         return e.activeSceneName() == content::kDecorateScene && since > 0.5;
       },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, content::kDecorateBackBtn)); }},
      closeAdvertOn("Level17", 4),
      closeAdvertOn("Level17", 4),
      startRun("Level17", 4),
      {"the run is under way", [](engine::Engine&, double) { return G::isStart; },
       [](engine::Engine& e, Finger&) {
         EXPECT_EQ(e.activeSceneName(), "Level17");
         EXPECT_EQ(G::currentLevel, 17);
       }},
  };
  EXPECT_EQ(play(), 0);
  // Exactly one start, for level 17: the drag on the returned start screen began a run, and the
  // first visit to the level did not.
  EXPECT_EQ(count("GameStart #level=17"), 1);
}

// ---------------------------------------------------------------- two taps in the frame that
// leaves

// Two taps that reach the panel's buttons in one frame, the first of which leaves the scene.
void tapBothInOneFrame(engine::Engine& e, const char* first, const char* second) {
  // The clicks go straight to the buttons, because the finger needs a frame for each press and
  // each release and cannot fit two taps into one. The first click must leave a scene switch
  // pending, and from then on the second must be refused, even on the same button.
  EXPECT_TRUE(engine::clickButton(e, first));
  EXPECT_TRUE(e.sceneSwitchPending());
  EXPECT_FALSE(engine::clickButton(e, second)) << second << " acted on the panel being left";
}

TEST_F(Journey, ADoubleTapOnNextInOneFramePlaysTheNextLevelNotTheOneAfter) {
  // The recorded script plays the run and the win; the steps only take over once the next button
  // is shown.
  playFirstRecordedRun();
  steps = {
      {"level 1 is won", [](engine::Engine& e, double) { return shown(e, N::NextBtn); },
       [](engine::Engine& e, Finger&) { tapBothInOneFrame(e, N::NextBtn, N::NextBtn); }},
      {"the next scene is up",
       [](engine::Engine& e, double since) { return since > 0.5 && e.sceneLoadCount() >= 3; },
       [](engine::Engine& e, Finger&) {
         // Both the scene and the saved number are checked, since they could come apart: a second
         // tap that counted would take the level from 1 to 3 in memory or in the store even with
         // Level2 on screen.
         EXPECT_EQ(e.activeSceneName(), "Level2");
         EXPECT_EQ(G::currentLevel, 2);
         EXPECT_EQ(store::current().getInt("CurrentLevel"), 2);
       }},
  };
  EXPECT_EQ(play(), 0);
}

TEST_F(Journey, SkipAndReviveInOneFrameReloadTheLevelWithNoReviveLeftPending) {
  // The skip button appears when the game-over clock has run out, and that clock stands still
  // under an interstitial. So the journey waits for the advert, lets its first moments pass and
  // closes it before it waits for the button.
  steps = {
      startRun("Level1"),
      {"the guide stops the track", [](engine::Engine&, double) { return G::canMove; },
       [](engine::Engine&, Finger& f) { f.drag(4, 3); }},
      {"the run fails and its interstitial opens",
       [](engine::Engine& e, double) { return gameOverUp(e) && interstitialUp(e); },
       [](engine::Engine&, Finger&) {}},
      {"past the interstitial's first moments",
       [](engine::Engine&, double since) { return since > 1.0; },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tapInterstitialClose(e)); }},
      {"the clock has run out", [](engine::Engine& e, double) { return shown(e, N::SkipBtn); },
       [](engine::Engine& e, Finger&) { tapBothInOneFrame(e, N::SkipBtn, N::ReviveBtn); }},
      {"the level is loaded again",
       [](engine::Engine& e, double since) { return since > 0.5 && e.sceneLoadCount() >= 3; },
       [](engine::Engine& e, Finger&) {
         EXPECT_EQ(e.activeSceneName(), "Level1");
         // isGame is what a granted revive sets. It is static, so a grant made for the abandoned
         // run would still be visible in the reloaded level.
         EXPECT_FALSE(G::isGame) << "a revive was granted for the run that was left";
         EXPECT_FALSE(G::isGameOver);
         EXPECT_FALSE(G::isStart);
       }},
  };
  EXPECT_EQ(play(), 0);
  // The log text means "show rewarded video advert". Its absence shows that the second click got
  // no further than the button, not merely that its reward was dropped.
  EXPECT_EQ(count("展示激励视频广告"), 0) << "the revive's video was asked for";
}

// ---------------------------------------------------------------- the shop and the balance

TEST_F(Journey, TwoBuyTapsInOneFrameChargeTheSkinOnce) {
  // The skin costs 3000, so 6000 pays for it twice. With only 3000 a second charge could fail for
  // lack of coins, and the test would pass without proving anything. Charged once the balance is
  // 3000, charged twice it would be 0.
  seed([](store::KeyValueStore& s) { s.setInt("Coin", 6000); });
  steps = {
      {"the start screen", onStartScreen("Level1"),
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::ShopBtn)); }},
      {"the shop is open", [](engine::Engine& e, double) { return shown(e, N::ShopCloseBtn); },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, std::string(N::SkinCell) + "1")); }},
      {"skin 1 is offered", [](engine::Engine& e, double) { return shown(e, N::BuyBtn); },
       [](engine::Engine& e, Finger&) {
         // Two taps that reach the button in the same frame, as a quick double tap can.
         EXPECT_TRUE(engine::clickButton(e, N::BuyBtn));
         // Unlike the taps that leave a scene, this second click is accepted by the button. What
         // keeps it from charging again lies in the purchase behind the button.
         EXPECT_TRUE(engine::clickButton(e, N::BuyBtn));
       }},
      {"a frame later", [](engine::Engine&, double since) { return since > 0.1; },
       [](engine::Engine&, Finger&) {
         EXPECT_EQ(G::coin, 3000);
         EXPECT_EQ(store::current().getInt("Coin"), 3000);
         EXPECT_EQ(store::current().getInt("UnlockSkin1"), 1);
       }},
  };
  EXPECT_EQ(play(), 0);
  EXPECT_EQ(count("购买成功"), 1);
}

TEST_F(Journey, OnWechatAShopVideoCountsForTheSkinShownAtTheTapWhateverIsTappedBeforeItPlays) {
  // The simulated video plays half a second after it is asked for; the shop is still under
  // the player's finger meanwhile.
  struct Case {
    const char* what;
    std::string tap;  // in the half second before the video plays
  };
  const Case cases[] = {
      {"another preview shown", std::string(N::SkinCell) + "2"},
      {"the shop closed", N::ShopCloseBtn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already called SetUp for the first case and will call TearDown after the
    // last. Swapping the two here ends one world and begins the next, so each case plays with an
    // empty store and fresh game state.
    TearDown();
    SetUp();
    run.platform = engine::Platform::Wechat;
    const std::string tap = c.tap;
    steps = {
        {"the start screen", onStartScreen("Level1"),
         [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::ShopBtn)); }},
        {"the shop is open", [](engine::Engine& e, double) { return shown(e, N::ShopCloseBtn); },
         [](engine::Engine& e, Finger& f) {
           EXPECT_TRUE(f.tap(e, std::string(N::SkinCell) + "1"));
         }},
        {"skin 1 is offered", [](engine::Engine& e, double) { return shown(e, N::VideoBtn); },
         [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::VideoBtn)); }},
        {"before the video plays", [](engine::Engine&, double since) { return since > 0.1; },
         [tap](engine::Engine& e, Finger& f) {
           // Makes sure the tap falls between the request and the video. If the overlay were
           // already up, the journey would no longer be testing a change of the shop in that gap.
           ASSERT_FALSE(wechat::simulatedSdk()->videoOverlay());
           EXPECT_TRUE(f.tap(e, tap));
         }},
        {"the video plays",
         [](engine::Engine&, double) { return wechat::simulatedSdk()->videoOverlay().has_value(); },
         [](engine::Engine&, Finger&) {}},
        {"the video is watched to its end",
         [](engine::Engine&, double) { return !wechat::simulatedSdk()->videoOverlay(); },
         [](engine::Engine&, Finger&) {
           // The video and the skin it unlocks both go to skin 1, the one shown when the video was
           // asked for. Nothing may go to skin 2, tapped meanwhile, nor to an index 0; for the
           // latter even a key holding 0 would fail.
           EXPECT_EQ(store::current().getInt("UnlockVideo1"), 1);
           EXPECT_EQ(store::current().getInt("UnlockSkin1"), 1);
           EXPECT_EQ(store::current().getInt("UnlockVideo2"), 0);
           EXPECT_EQ(store::current().getInt("UnlockSkin2"), 0);
           EXPECT_FALSE(store::current().hasKey("UnlockVideo0"));
         }},
    };
    EXPECT_EQ(play(), 0);
  }
}

TEST_F(Journey, PickupsOnABalanceNearTheIntLimitSaturateInsteadOfWrapping) {
  // The balance starts at 2147483642. A pickup adds 10, which would make 2147483652 and pass the
  // limit of 2147483647, so the first coin already has to stop at the limit.
  seed([](store::KeyValueStore& s) { s.setInt("Coin", std::numeric_limits<int32_t>::max() - 5); });
  steps = {
      startRun("Level1"),
      {"a coin is picked up",
       [](engine::Engine&, double) { return G::coin != std::numeric_limits<int32_t>::max() - 5; },
       [](engine::Engine&, Finger&) {
         EXPECT_EQ(G::coin, std::numeric_limits<int32_t>::max());
         EXPECT_EQ(store::current().getInt("Coin"), std::numeric_limits<int32_t>::max());
       }},
  };
  EXPECT_EQ(play(), 0);
}

// The balance at its limit through the real panels: the run's pickups, the win's multiplied
// reward (twice), a purchase and a shop video on a count at the limit. Nothing wraps, the win
// panel credits what the limit let in (nothing), each shortfall is said, and the purchase and
// the video count as they would on any balance.
TEST_F(Journey, TheBalanceAtItsLimitThroughAWinItsRewardsAPurchaseAndAShopVideo) {
  // Static and constexpr, so the lambdas below can use it without capturing it.
  static constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  seed([](store::KeyValueStore& s) {
    // Close enough for the run's own pickups to reach the limit. At 10 a coin, two bring the
    // balance to 5 below it and the third only partly fits. The win step checks that more than 25
    // was collected.
    s.setInt("Coin", kMax - 25);
    s.setInt("UnlockSkin3", 0);
    // Skin 3 is locked and needs 2 videos, but its count already stands at the limit. One more
    // video must leave the count there: wrapped around it would be negative, below 2, and the skin
    // would stay locked.
    s.setInt("UnlockVideo3", kMax);
    s.setInt("NeedUnlockVideo3", 2);
  });
  playFirstRecordedRun();
  auto winPanel = [](engine::Engine& e) { return e.findComponent<game::WinPanel>(); };
  steps = {
      {"level 1 is won", [](engine::Engine& e, double) { return shown(e, N::NextBtn); },
       [](engine::Engine& e, Finger& f) {
         EXPECT_GT(game::MoneyMgr::instance->moneyLevel, 25) << "too few pickups to reach it";
         EXPECT_EQ(G::coin, kMax);
         EXPECT_EQ(store::current().getInt("Coin"), kMax);
         EXPECT_TRUE(f.tap(e, N::RewardBtn));
       }},
      {"the reward's video is watched",
       [](engine::Engine& e, double) { return shown(e, N::VideoSuccessMsg); },
       [winPanel](engine::Engine& e, Finger& f) {
         ASSERT_NE(winPanel(e), nullptr);
         EXPECT_GT(winPanel(e)->moneySum, 0);
         EXPECT_EQ(winPanel(e)->addMoney, 0);
         EXPECT_EQ(G::coin, kMax);
         EXPECT_EQ(store::current().getInt("Coin"), kMax);
         EXPECT_TRUE(f.tap(e, N::RewardBtn));  // a second video pays again: nothing fits
       }},
      {"a second video", [](engine::Engine&, double since) { return since > 0.2; },
       [](engine::Engine& e, Finger& f) {
         EXPECT_EQ(G::coin, kMax);
         EXPECT_TRUE(f.tap(e, N::NextBtn));
       }},
      {"level 2's start screen", onStartScreen("Level2"),
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::ShopBtn)); }},
      {"the shop is open", [](engine::Engine& e, double) { return shown(e, N::ShopCloseBtn); },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, std::string(N::SkinCell) + "1")); }},
      {"skin 1 is offered", [](engine::Engine& e, double) { return shown(e, N::BuyBtn); },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::BuyBtn)); }},
      {"skin 1 is bought", [](engine::Engine&, double since) { return since > 0.2; },
       [](engine::Engine& e, Finger& f) {
         // The full price comes off, so the balance is an ordinary one again: 2147483647 - 3000 =
         // 2147480647. Coins that did not fit earlier are not remembered and do not soften the
         // price.
         EXPECT_EQ(G::coin, kMax - 3000);
         EXPECT_EQ(store::current().getInt("Coin"), kMax - 3000);
         EXPECT_EQ(store::current().getInt("UnlockSkin1"), 1);
         EXPECT_TRUE(f.tap(e, std::string(N::SkinCell) + "3"));
       }},
      {"skin 3 is offered", [](engine::Engine& e, double) { return shown(e, N::VideoBtn); },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::VideoBtn)); }},
      {"its video is watched", [](engine::Engine&, double since) { return since > 0.2; },
       [](engine::Engine& e, Finger&) {
         EXPECT_EQ(store::current().getInt("UnlockVideo3"), kMax);
         EXPECT_EQ(store::current().getInt("UnlockSkin3"), 1);
         // The stored flag and the shop's display are separate, so the lock on the cell has to be
         // gone as well.
         EXPECT_EQ(e.find(std::string(N::SkinLock) + "3"), nullptr);
       }},
  };
  EXPECT_EQ(play(), 0);
  // One line for each of the two reward videos. The text stops after "0 of " because the sum that
  // was due depends on the run.
  EXPECT_GE(count("the coin balance is at its limit; 0 of "), 2);
  EXPECT_EQ(count("could not save"), 0);
}

TEST_F(Journey, ASavedBalanceOfAnotherTypeIsConvertedWhenLosslessElseKeptAndNamed) {
  // A balance the game cannot take as it is plays as its whole coins within 0..2^31-1, so that
  // the first save after it never keeps less than was found.
  struct Case {
    const char* what;
    std::function<void(store::KeyValueStore&)> write;
    int32_t balance;                                  // the balance the game starts with
    std::function<bool(store::KeyValueStore&)> kept;  // the stored value until the first pickup
    const char* error;                                // the error line's names, or empty
  };
  // Fractions are cut, not rounded: 2.5 plays as 2 and "4000.75" as 4000. A text with no number
  // and a negative balance both play as 0. Only 5000.0 loses nothing, so it is the one case that
  // expects no error line. The floats used are exactly representable, which lets the checks
  // compare them with ==.
  const Case cases[] = {
      {"5000.0", [](store::KeyValueStore& s) { s.setFloat("Coin", 5000.0f); }, 5000,
       [](store::KeyValueStore& s) { return s.getFloat("Coin", -1) == 5000.0f; }, ""},
      {"abc", [](store::KeyValueStore& s) { s.setString("Coin", "abc"); }, 0,
       [](store::KeyValueStore& s) { return s.getString("Coin") == "abc"; },
       "#key=Coin #value=\"abc\""},
      {"2.5", [](store::KeyValueStore& s) { s.setFloat("Coin", 2.5f); }, 2,
       [](store::KeyValueStore& s) { return s.getFloat("Coin", -1) == 2.5f; },
       "plays with 2 and keeps the saved value as it is until it writes its own #key=Coin "
       "#value=2.5"},
      {"123456.5", [](store::KeyValueStore& s) { s.setFloat("Coin", 123456.5f); }, 123456,
       [](store::KeyValueStore& s) { return s.getFloat("Coin", -1) == 123456.5f; },
       "plays with 123456 and keeps the saved value as it is until it writes its own #key=Coin "
       "#value=123456.5"},
      {"a text of a fraction", [](store::KeyValueStore& s) { s.setString("Coin", "4000.75"); },
       4000, [](store::KeyValueStore& s) { return s.getString("Coin") == "4000.75"; },
       "plays with 4000 and keeps the saved value as it is until it writes its own #key=Coin "
       "#value=\"4000.75\""},
      {"-500", [](store::KeyValueStore& s) { s.setInt("Coin", -500); }, 0,
       [](store::KeyValueStore& s) { return s.getInt("Coin") == -500; },
       "not a whole number from 0 to 2147483647; the game plays with 0 and keeps the saved value "
       "as it is until it writes its own #key=Coin #value=-500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // After SetUp, which would otherwise delete the seeded store together with its folder.
    seed(c.write);
    const int32_t balance = c.balance;
    steps = {
        {"the start screen", onStartScreen("Level1"),
         [&c, balance](engine::Engine&, Finger& f) {
           EXPECT_EQ(G::coin, balance);
           // Reading the balance must not write it back. The player's original value stays in the
           // store, in its original type, until the game has a balance of its own to save.
           EXPECT_TRUE(c.kept(store::current())) << "the saved value was overwritten";
           f.drag(-150);
         }},
        {"a coin is picked up", [balance](engine::Engine&, double) { return G::coin != balance; },
         [balance](engine::Engine&, Finger&) {
           // The first pickup is that moment: 10 coins are added to the converted balance and
           // saved as an integer. "4000.75" becomes 4010 and "abc" becomes 10.
           EXPECT_EQ(G::coin, balance + 10);
           EXPECT_EQ(store::current().getInt("Coin"), balance + 10);
         }},
    };
    EXPECT_EQ(play(), 0);
    // An empty text stands for no complaint expected, and then no line may mention the key at all.
    if (*c.error)
      EXPECT_GE(count(c.error), 1);
    else
      EXPECT_EQ(count("#key=Coin"), 0);
  }
}

// ---------------------------------------------------------------- rewarded videos

TEST_F(Journey, TwoReviveTapsOnWechatReviveOnceWithTheVideoWatched) {
  run.platform = engine::Platform::Wechat;
  auto revivedAt = std::make_shared<double>(-1);
  steps = {
      startRun("Level1"),
      {"the guide stops the track", [](engine::Engine&, double) { return G::canMove; },
       [](engine::Engine&, Finger& f) { f.drag(4, 3); }},
      {"the run fails", [](engine::Engine& e, double) { return gameOverUp(e); },
       [](engine::Engine& e, Finger& f) {
         // Both taps are queued in this one frame, so the button's centre is read twice before any
         // touch has landed. The second press goes to that spot 12 frames after the first,
         // whatever the first has done to the panel by then.
         EXPECT_TRUE(f.tap(e, N::ReviveBtn));
         f.rest(10);  // 0.2 s after the first press
         EXPECT_TRUE(f.tap(e, N::ReviveBtn));
       }},
      {"the first video is watched and revives",
       [](engine::Engine& e, double since) { return G::isGame || since > 15 || !gameOverUp(e); },
       [](engine::Engine&, Finger&) {
         // The condition before this also gives up after 15 seconds or when the panel goes away,
         // so a missing revive fails here with its own message and not as a run out of time.
         EXPECT_TRUE(G::isGame) << "the watched video revived nobody";
       }},
      resumed(),
  };
  EXPECT_EQ(play(), 0);
}

TEST_F(Journey, OnAndroidTheSettlementVideosAnswerPaysNoReviveAndARetryRevivesOnItsOwnAnswer) {
  // Every failed level ends with the kit's own rewarded video.
  std::ifstream in(std::string(PT_SOURCE_DIR) + "/assets/android/config.json");
  // The shipped configuration is used with two values changed, so everything else behaves as on a
  // real start. The changed copy lives in the run's folder and goes with it.
  pt::Json config = pt::Json::parse(in);
  config["auto_video_interval"] = 1;
  config["auto_video_type"] = "reward_video";
  fs::create_directories(dir);
  const fs::path file = dir / "android-config.json";
  std::ofstream(file) << config.dump();
  settings::set("android.config_file", file.string());
  // The delay opens a window: the settlement video takes a second to answer, and the first revive
  // tap has to fall inside it.
  settings::set("android.video_delay_seconds", "1");
  run.platform = engine::Platform::Android;
  auto tappedAt = std::make_shared<double>(0);
  steps = {
      startRun("Level1"),
      {"the guide stops the track", [](engine::Engine&, double) { return G::canMove; },
       [](engine::Engine&, Finger& f) { f.drag(4, 3); }},
      {"the run fails while the settlement video plays",
       [](engine::Engine& e, double) { return gameOverUp(e); },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::ReviveBtn)); }},
      {"the tap is told no at once",
       [](engine::Engine& e, double) { return shown(e, N::VideoFailMsg); },
       [](engine::Engine&, Finger&) { EXPECT_FALSE(G::isGame); }},
      {"the settlement video's answer has come",
       [](engine::Engine&, double since) { return since > 1.5; },
       [tappedAt](engine::Engine& e, Finger& f) {
         // 1.5 seconds is more than the video's delay of 1, so the settlement answer has arrived
         // by now. It must not have been taken for the answer to the revive that was refused
         // meanwhile.
         EXPECT_FALSE(G::isGame) << "the settlement video paid the revive";
         EXPECT_TRUE(gameOverUp(e));
         EXPECT_TRUE(f.tap(e, N::ReviveBtn));
         *tappedAt = e.time().unscaledTime;
       }},
      {"the revive's own video answers",
       [](engine::Engine&, double since) { return G::isGame || since > 5; },
       [tappedAt](engine::Engine& e, Finger&) {
         EXPECT_TRUE(G::isGame);
         // The revive's own video needs a second from the tap. An answer left over from the
         // earlier video would come sooner; 0.9 allows for the rounding to whole frames.
         EXPECT_GE(e.time().unscaledTime - *tappedAt, 0.9) << "paid by an earlier answer";
       }},
  };
  EXPECT_EQ(play(), 0);
}

// ---------------------------------------------------------------- a video whose answer is lost

// A WeChat SDK that plays videos as the simulated one does, but loses their close notices while
// `silent` holds: the video ends and the game never hears of it.
class LostCloseSdk : public wechat::WechatSdk {
 public:
  // Shared between the test, this SDK and each advert it makes. The SDK itself is handed over to
  // wechat::setSdk, so a test copies this pointer first and can then turn the notices back on in
  // the middle of a run.
  std::shared_ptr<bool> silent = std::make_shared<bool>(true);

  void initSDK(std::function<void(int)> done) override { inner_.initSDK(std::move(done)); }
  wechat::SystemInfo getSystemInfoSync() override { return inner_.getSystemInfoSync(); }
  void login(std::function<void(const std::string&)> success,
             std::function<void(const std::string&)> failure) override {
    inner_.login(std::move(success), std::move(failure));
  }
  void vibrateShort() override { inner_.vibrateShort(); }
  void vibrateLong() override { inner_.vibrateLong(); }
  std::shared_ptr<wechat::RewardedVideoAd> createRewardedVideoAd(const std::string& id) override {
    // Each advert is wrapped, since the close notice is delivered by the advert and not by the
    // SDK.
    return std::make_shared<Ad>(inner_.createRewardedVideoAd(id), silent);
  }

 private:
  class Ad : public wechat::RewardedVideoAd {
   public:
    Ad(std::shared_ptr<wechat::RewardedVideoAd> inner, std::shared_ptr<bool> silent)
        : inner_(std::move(inner)), silent_(std::move(silent)) {}
    const std::string& adUnitId() const override { return inner_->adUnitId(); }
    void onError(wechat::ErrorHandler h) override { inner_->onError(std::move(h)); }
    void onClose(std::function<void(bool)> h) override {
      // The flag is read when the video closes, not when the handler is registered. A handler
      // registered during the silence therefore works again once the flag is cleared. The lambda
      // holds the flag and the handler rather than this object, so it does not depend on the
      // wrapper's lifetime.
      inner_->onClose([silent = silent_, h = std::move(h)](bool ended) {
        if (!*silent) h(ended);
      });
    }
    void onLoad(std::function<void()> h) override { inner_->onLoad(std::move(h)); }
    // Passed through whole: the game is told that the video has started and gets no error, so only
    // the missing close remains to tell it that something went wrong.
    void show(std::function<void()> ok, wechat::ErrorHandler bad) override {
      inner_->show(std::move(ok), std::move(bad));
    }
    void load() override { inner_->load(); }

   private:
    std::shared_ptr<wechat::RewardedVideoAd> inner_;
    std::shared_ptr<bool> silent_;
  };
  wechat::SimulatedWechatSdk inner_;
};

bool usable(engine::Engine& e, const char* name) {
  // Being found is not enough for a retry. The button must also be active in the hierarchy and
  // interactable, because a request under way may have disabled it.
  engine::GameObject* o = e.find(name);
  auto* b = o ? o->getComponent<engine::Button>() : nullptr;
  return o && o->activeInHierarchy() && b && b->isInteractable();
}

// A revive whose video is never answered fails once the kit stops waiting, leaves the panel as
// it was, and a later video on a host that answers revives, paid once.
std::vector<Step> reviveThroughALostAnswer(std::function<void()> mendHost) {
  auto tappedAt = std::make_shared<double>(0);
  // Taken from the kit, so the waits below follow the constant if it changes.
  const double bound = qo::QoAdManager::kRewardAnswerSeconds;
  return {
      startRun("Level1"),
      {"the guide stops the track", [](engine::Engine&, double) { return G::canMove; },
       [](engine::Engine&, Finger& f) { f.drag(4, 3); }},
      {"the run fails", [](engine::Engine& e, double) { return gameOverUp(e); },
       [tappedAt](engine::Engine& e, Finger& f) {
         EXPECT_TRUE(f.tap(e, N::ReviveBtn));
         *tappedAt = e.time().unscaledTime;
       }},
      {"the unanswered video fails",
       [bound](engine::Engine& e, double since) {
         // Gives up 10 seconds after the bound, so a kit that waits forever fails on the message
         // below and does not use up the whole run.
         return shown(e, N::VideoFailMsg) || since > bound + 10;
       },
       [tappedAt, bound](engine::Engine& e, Finger&) {
         EXPECT_TRUE(shown(e, N::VideoFailMsg)) << "the player still waits for the video";
         // The failure has to come from the bound itself and not from an early error. The second
         // of slack covers the frames between queuing the tap and the kit's request.
         EXPECT_GE(e.time().unscaledTime - *tappedAt, bound - 1) << "gave up before the bound";
         EXPECT_FALSE(G::isGame);
         EXPECT_TRUE(gameOverUp(e));
         EXPECT_TRUE(usable(e, N::ReviveBtn)) << "the revive button is left unusable";
       }},
      {"the lost answer is given up",
       [bound](engine::Engine&, double since) { return since > bound + 1; },
       [mendHost](engine::Engine& e, Finger& f) {
         // By now more than another full bound has passed since the failure, so the message has
         // had ample time to go.
         EXPECT_FALSE(shown(e, N::VideoFailMsg)) << "the failure message stays up";
         // The host is mended before the tap is queued, so the retry's request meets a host that
         // answers.
         mendHost();
         EXPECT_TRUE(f.tap(e, N::ReviveBtn));
       }},
      {"the retry's video answers and revives",
       [](engine::Engine&, double since) { return G::isGame || since > 10; },
       [](engine::Engine&, Finger&) {
         EXPECT_TRUE(G::isGame) << "the retry did not revive";
         auto* m = qo::QoUtils::adManagerAs<qo::QoAdManager>();
         ASSERT_NE(m, nullptr);
         // Counts rewards over the whole journey. One means that the unanswered request never
         // paid, neither when it was given up nor together with the retry.
         EXPECT_EQ(m->rewardVideoShowCount, 1) << "rewards paid";
       }},
      resumed(),
  };
}

TEST_F(Journey, OnAndroidAReviveWhoseHostNeverAnswersFailsAndARetryOnAGoodHostRevivesOnce) {
  settings::set("android.message_object", "Nobody");  // the host's answer reaches nobody
  run.platform = engine::Platform::Android;
  // The journey waits for the bound and then again for a little more than the bound, which the
  // default 60 seconds cannot hold.
  run.seconds = 400;
  steps = reviveThroughALostAnswer([] {
    // Looked up when the step acts, during the run. The simulated host's options can be changed in
    // place, and from here on its answers are addressed to "QoUtils".
    auto* host = dynamic_cast<android::SimulatedAndroidHost*>(android::host());
    ASSERT_NE(host, nullptr);
    host->options().messageObject = "QoUtils";
  });
  EXPECT_EQ(play(), 0);
  // The log text says that the rewarded video returned no result for 120 seconds and the request
  // was ended. It appears once: the retry is answered and does not reach the bound.
  EXPECT_EQ(count("激励视频120秒未返回结果，请求结束 #hasCallback=True"), 1);
}

TEST_F(Journey, OnWechatAReviveWhoseCloseIsLostFailsAndARetryThatClosesRevivesOnce) {
  auto sdk = std::make_unique<LostCloseSdk>();
  // Copied before the SDK is moved away on the next line; afterwards `sdk` is empty.
  std::shared_ptr<bool> silent = sdk->silent;
  wechat::setSdk(std::move(sdk));
  run.platform = engine::Platform::Wechat;
  run.seconds = 400;
  steps = reviveThroughALostAnswer([silent] { *silent = false; });
  EXPECT_EQ(play(), 0);
}

// ---------------------------------------------------------------- pause

TEST_F(Journey, AHeadlessPauseStopsTheClockAndTheTrackUntilTheResume) {
  fs::create_directories(dir);
  const fs::path script = dir / "pause.json";
  // The drag starts the run and ends at 3.3 seconds. The pause lasts from 3.6 to 6.0, which is the
  // 2.4 seconds missing from the engine's clock at the end.
  std::ofstream(script) << R"({"events": [
      {"at": 3.0, "drag": {"x": 540, "y": 1100, "dx": -150, "dy": 0, "duration": 0.3}},
      {"at": 3.6, "pause": true},
      {"at": 6.0, "pause": false}]})";
  run.inputScript = script.string();
  run.seconds = 8;
  int calls = 0;
  double engineTime = 0;
  std::vector<float> running, paused, beforeResume;
  ASSERT_EQ(play::runHeadless(run,
                              [&](engine::Engine& e) {
                                // Time is counted in callbacks, because the engine's own clock
                                // stops in the pause and could not tell the moments inside it
                                // apart.
                                const double t = ++calls * run.dt;
                                auto at = [&](double when) {
                                  // Half a frame either way picks the one frame nearest to the
                                  // wanted moment, so each snapshot is taken once.
                                  return std::abs(t - when) < run.dt / 2;
                                };
                                // The first snapshot falls after the drag and before the pause,
                                // the other two near the beginning and the end of the pause. The
                                // track still runs from 3.35 to 3.6, so the second has to be
                                // closer than the first, and the third exactly equal to the
                                // second.
                                if (at(3.35)) running = trackDepths(e);
                                if (at(3.8)) paused = trackDepths(e);
                                if (at(5.9)) beforeResume = trackDepths(e);
                                engineTime = e.time().time;
                                return true;
                              }),
            0);
  EXPECT_TRUE(G::isStart) << "the drag started the run";
  ASSERT_FALSE(running.empty());
  ASSERT_EQ(paused.size(), running.size());
  EXPECT_LT(paused.front(), running.front()) << "the track ran before the pause";
  EXPECT_EQ(paused, beforeResume) << "the track moved while the game was paused";
  EXPECT_NEAR(engineTime, 8.0 - 2.4, 0.1) << "the engine's clock stood still in the pause";
}

// ---------------------------------------------------------------- full-screen adverts

std::string clockText(engine::Engine& e) {
  // Empty when no clock is found or it has no text.
  engine::GameObject* clock = e.find(N::ClockTxt);
  auto* text = clock ? clock->getComponent<engine::Text>() : nullptr;
  return text ? text->text : std::string();
}

TEST_F(Journey, TheFailuresInterstitialDoesNotOpenOverARevivedRun) {
  // The desktop's settlement interstitial opens 0.5 s after it is asked for.
  steps = {
      startRun("Level1"),
      {"the guide stops the track", [](engine::Engine&, double) { return G::canMove; },
       [](engine::Engine&, Finger& f) { f.drag(4, 3); }},
      {"the run fails", [](engine::Engine& e, double) { return gameOverUp(e); },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::ReviveBtn)); }},
      {"the revive is granted at once", [](engine::Engine&, double) { return G::isGame; },
       [](engine::Engine&, Finger&) {}},
      {"the advert's delay has passed and the run goes on",
       [](engine::Engine& e, double since) { return interstitialUp(e) || since > 3.0; },
       [](engine::Engine& e, Finger&) {
         // The wait ends early if an advert appears and otherwise lasts 3 seconds, well beyond the
         // delay of 0.5. Reaching this point without an advert means that the request was dropped,
         // not that it is still to come.
         EXPECT_FALSE(interstitialUp(e)) << "the interstitial opened over the revived run";
       }},
      resumed(),
      {"a while later", [](engine::Engine&, double since) { return since > 1.0; },
       [](engine::Engine& e, Finger&) { EXPECT_FALSE(interstitialUp(e)); }},
  };
  EXPECT_EQ(play(), 0);
}

TEST_F(Journey, TheSettingsInterstitialDoesNotOpenOverTheRunTheirCloseResumes) {
  // Opening the settings asks for an interstitial that opens 0.5 s later on the desktop.
  steps = {
      closeAdvertOn("Level1", 1),
      startRun("Level1"),
      {"the run is under way", [](engine::Engine&, double since) { return since > 0.5; },
       [](engine::Engine& e, Finger& f) { EXPECT_TRUE(f.tap(e, N::SetBtn)); }},
      {"the settings are open", [](engine::Engine& e, double) { return shown(e, N::SetCloseBtn); },
       [](engine::Engine& e, Finger& f) {
         // The premise: the settings are closed again before their advert's half second is over.
         // The next step waits only 0.1 seconds for the same reason.
         EXPECT_FALSE(interstitialUp(e));
         EXPECT_TRUE(f.tap(e, N::SetCloseBtn));
       }},
      {"closed before the advert's delay",
       [](engine::Engine&, double since) { return since > 0.1; },
       [](engine::Engine&, Finger&) {
         EXPECT_FALSE(G::isSetting);
         EXPECT_TRUE(G::runIsLive());
       }},
      {"the advert's delay has passed",
       [](engine::Engine& e, double since) { return interstitialUp(e) || since > 2.0; },
       [](engine::Engine& e, Finger&) {
         EXPECT_FALSE(interstitialUp(e)) << "the interstitial opened over the running track";
       }},
  };
  EXPECT_EQ(play(), 0);
}

TEST_F(Journey,
       AFingerDownHoldsTheInterstitialWhoseEarlyTapsAreNotClicksAndWhoseCoverStopsTheClock) {
  // Carries the clock's text from the step that sees the advert open to the later ones that
  // compare with it.
  auto clockUnder = std::make_shared<std::string>();
  steps = {
      startRun("Level1"),
      {"the guide stops the track", [](engine::Engine&, double) { return G::canMove; },
       [](engine::Engine&, Finger& f) {
         // The short drag is released before the second press begins, so the guide gets its
         // complete gesture and the finger then rests on the track through the failure.
         f.drag(4, 3);
         f.press();  // and the finger stays down
       }},
      {"the run fails under the finger", [](engine::Engine& e, double) { return gameOverUp(e); },
       [](engine::Engine&, Finger&) {}},
      {"well past the advert's delay", [](engine::Engine&, double since) { return since > 1.5; },
       [](engine::Engine& e, Finger& f) {
         // The delay of 0.5 seconds is long over, so it is the finger that holds the advert back.
         // Lifting it is then all that the next step needs.
         EXPECT_FALSE(interstitialUp(e)) << "opened under a finger";
         f.lift();
       }},
      {"the finger lifts and the advert opens",
       [](engine::Engine& e, double since) { return interstitialUp(e) || since > 1.0; },
       [clockUnder](engine::Engine& e, Finger& f) {
         ASSERT_TRUE(interstitialUp(e));
         *clockUnder = clockText(e);
         // The tap itself goes through, since the button is on screen; it is the advert that must
         // ignore it, coming within its first half second. The next step finds the advert still
         // up.
         EXPECT_TRUE(f.tapInterstitialClose(e));  // a tap in its first moments
       }},
      {"the early tap", [](engine::Engine&, double since) { return since > 0.1; },
       [](engine::Engine& e, Finger&) { EXPECT_TRUE(interstitialUp(e)) << "taken as a click"; }},
      {"two seconds under the advert", [](engine::Engine&, double since) { return since > 2.0; },
       [clockUnder](engine::Engine& e, Finger& f) {
         // The clock's text has not changed in more than two seconds. The same tap that was
         // ignored before must now close the advert, its first moments being over.
         EXPECT_EQ(clockText(e), *clockUnder) << "the game-over clock ran under the advert";
         EXPECT_TRUE(f.tapInterstitialClose(e));
       }},
      {"closed", [](engine::Engine&, double since) { return since > 0.2; },
       [](engine::Engine& e, Finger&) { EXPECT_FALSE(interstitialUp(e)); }},
      {"the clock runs again", [](engine::Engine&, double since) { return since > 1.5; },
       [clockUnder](engine::Engine& e, Finger&) { EXPECT_NE(clockText(e), *clockUnder); }},
  };
  EXPECT_EQ(play(), 0);
}

}  // namespace
