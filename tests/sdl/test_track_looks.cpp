// What the track's items and the hosts' overlays look like in a picture, coarsely: a colour
// gate built by the level loader shows its green figure while the pose matches and its red
// one otherwise; coins and enemies are drawn in their colours; a host's full-screen overlay
// covers the game and its close button hands a tap to the host; a money total's board and the
// coin counter show the balance; the start screen is drawn where the scene puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "content/level_file.h"
#include "content/level_loader.h"
#include "content/scenes.h"
#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/track/AlphaBaffle.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "kit/ads/QoNativeViews.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/log.h"
#include "platform/engine/physics.h"
#include "platform/engine/ui.h"
#include "platform/sdl/host_overlay.h"
#include "platform/sdl/renderer.h"
#include "platform/store/store.h"
#include "support/game_fixture.h"

namespace {

constexpr int kW = 540, kH = 960;

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

bool green(int r, int g, int b) {
  return g > 90 && g > 2 * r && g > 2 * b;
}
bool red(int r, int g, int b) {
  return r > 90 && r > 2 * g && r > 2 * b;
}
bool gold(int r, int g, int b) {
  return r > 120 && g > 70 && r > g && g > 2 * b;
}
bool purple(int r, int g, int b) {
  return r > 50 && b > 40 && r > 2 * g && b > 2 * g;
}

int count(const sdl::Picture& pic, Box b, const std::function<bool(int, int, int)>& f) {
  int n = 0;
  for (int y = std::max(0, b.y0); y < std::min(pic.height, b.y1); ++y)
    for (int x = std::max(0, b.x0); x < std::min(pic.width, b.x1); ++x)
      n += f(pic.r(x, y), pic.g(x, y), pic.b(x, y));
  return n;
}

// The output rectangle of a world box.
Box screenBox(engine::Engine& e, const sdl::Picture& pic, const engine::Aabb& b) {
  sdl::Camera cam = sdl::Camera::forScene(e);
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (int i = 0; i < 8; ++i) {
    engine::Vec3 p{i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z};
    auto s = cam.toScreen(p, e.screenWidth(), e.screenHeight());
    if (!s) continue;
    engine::Vec2 o = pic.view.toOutput(*s);
    x0 = std::min(x0, o.x), x1 = std::max(x1, o.x);
    y0 = std::min(y0, o.y), y1 = std::max(y1, o.y);
  }
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1) + 1,
          static_cast<int>(y1) + 1};
}

class TrackLooks : public testing_support::FreshGameTest {
 protected:
  void TearDown() override {
    sdl::setHostOverlays({}, {});
    FreshGameTest::TearDown();
  }

  // A level of one gate asking for pose 0.3 close ahead, a coin before it and an enemy bar
  // off to the right, and the level's end far down the track, built by the level loader; the
  // run is not started, so nothing moves.
  void build() {
    build(R"({
      "clip": "anim2",
      "barrage": ["a", "b", "c", "d", "e", "f", "g"],
      "items": [
        {"kind": "AlphaBaffle", "id": "gate1", "position": [0, 0, 9],
         "fields": {"aniFloat": 0.3, "moveAni": "anim2"},
         "coins": [{"position": [-1.8, 1, -3]}]},
        {"kind": "Enemy", "id": "bar1", "position": [0, 0, 6],
         "colliders": [{"shape": "box", "center": [2.4, 1, 0], "size": [1, 2, 1]}]},
        {"kind": "LevelEndPoint", "id": "end", "position": [0, 0, 500],
         "fields": {"sliderAnimation": "SliderAnimation", "uiManager": "Canvas",
                    "barrageCtrl": "BarrageController"}}
      ]})");
  }
  void build(const char* levelJson) {
    std::string err;
    auto lf = content::parseLevelFile(levelJson, "Looks.json", &err);
    ASSERT_TRUE(lf) << err;
    level = std::move(*lf);
    content::registerAll(e);
    e.registerScene("Looks", [this](engine::Engine& en) { content::buildLevel(en, level); });
    e.loadScene("Looks");
    // Past the gate's preview, after which exactly one of its figures shows.
    for (int i = 0; i < 3.0 / 0.02; ++i) e.frame(0.02f);
  }
  void pose(float v) {
    e.find("SliderAnimation")->getComponent<engine::Slider>()->setNormalizedValue(v);
    for (int i = 0; i < 3; ++i) e.frame(0.02f);
  }
  engine::Aabb bounds(const std::string& name) {
    return e.find(name)->getComponentsInChildren<engine::Collider>().front()->worldBounds();
  }

  content::LevelFile level;
  engine::Engine e;
};

TEST_F(TrackLooks, TheGateShowsItsGreenFigureOnlyWhileThePoseMatches) {
  build();
  struct Case {
    float slider;
    bool matches;
  };
  for (Case c : {Case{0.3f, true}, Case{0.8f, false}, Case{0.31f, true}, Case{0.05f, false}}) {
    SCOPED_TRACE(c.slider);
    pose(c.slider);
    auto* gate = e.find("AlphaBaffle")->getComponent<game::AlphaBaffle>();
    ASSERT_EQ(gate->isRight, c.matches);
    sdl::Picture pic = sdl::renderPicture(e, kW, kH);
    Box b =
        screenBox(e, pic, gate->gameObject().getComponent<engine::BoxCollider>()->worldBounds());
    int g = count(pic, b, green), r = count(pic, b, red);
    int area = (b.x1 - b.x0) * (b.y1 - b.y0);
    ASSERT_GT(area, 1000);
    if (c.matches) {
      EXPECT_GT(g, area / 100) << "green " << g << " red " << r;
      EXPECT_LT(r, g / 20) << "green " << g << " red " << r;
    } else {
      EXPECT_GT(r, area / 100) << "green " << g << " red " << r;
      EXPECT_LT(g, r / 20) << "green " << g << " red " << r;
    }
  }
}

TEST_F(TrackLooks, CoinsAreGoldAndEnemiesAreDrawnWhereTheirCollidersAre) {
  build();
  sdl::Picture pic = sdl::renderPicture(e, kW, kH);
  Box coin = screenBox(e, pic, bounds("gate1.coin0"));
  Box enemy = screenBox(e, pic, bounds("bar1"));
  int coinArea = (coin.x1 - coin.x0) * (coin.y1 - coin.y0);
  int enemyArea = (enemy.x1 - enemy.x0) * (enemy.y1 - enemy.y0);
  EXPECT_GT(count(pic, coin, gold), coinArea / 4);
  EXPECT_GT(count(pic, enemy, purple), enemyArea / 4);
}

// The self-drawn banner along the bottom leaves the steering slider in view, and a drag that
// starts above the banner still steers.
TEST_F(TrackLooks, TheSelfDrawnBannerLeavesTheSteeringSliderVisibleAndDragsStillSteer) {
  build();
  auto* facade = e.createObject("QoUtils")->addComponent<qo::QoUtils>();
  qo::useNativeAdTemplates(*facade);
  ASSERT_NE(qo::QoNativeAdViews::on(*facade).createNativeBanner(), nullptr);
  e.frame(0.02f);
  engine::GameObject* banner = e.find("NativeBannerAd");
  ASSERT_NE(banner, nullptr);
  auto* steering = e.find("SliderAnimation")->getComponent<engine::RectTransform>();
  engine::Rect b = *banner->getComponent<engine::RectTransform>()->canvasRect();
  engine::Rect s = *steering->canvasRect();
  EXPECT_GT(b.height, 100);
  EXPECT_GT(s.y, b.y + b.height) << "the slider is above the banner";

  auto* slider = e.find("SliderAnimation")->getComponent<engine::Slider>();
  float before = slider->normalizedValue();
  engine::Vec2 p{540, b.y + b.height + 200};
  e.input().pressTouch(p);
  e.frame(0.02f);
  for (int i = 1; i <= 10; ++i) {
    e.input().moveTouch({p.x - 12.0f * i, p.y});
    e.frame(0.02f);
  }
  e.input().releaseTouch({p.x - 120, p.y});
  e.frame(0.02f);
  EXPECT_LT(slider->normalizedValue(), before - 0.01f);
}

TEST_F(TrackLooks, AFullScreenHostOverlayCoversTheGameAndItsCloseButtonClosesIt) {
  std::vector<std::string> closed;
  bool shown = true;
  sdl::HostOverlay video;
  video.id = "video";
  video.title = "激励视频";
  video.rect = {0, 0, 1080, 1920};
  video.secondsLeft = 3;
  video.closable = video.modal = true;
  sdl::HostOverlay banner;
  banner.id = "banner";
  banner.title = "横幅广告";
  banner.rect = {0, 0, 1080, 180};
  bool videoToo = true;
  sdl::setHostOverlays(
      [&] {
        std::vector<sdl::HostOverlay> v;
        if (shown) v.push_back(banner);
        if (shown && videoToo) v.push_back(video);
        return v;
      },
      [&](const std::string& id) {
        closed.push_back(id);
        if (id == "video") videoToo = false;
      });
  build();
  sdl::Picture plain = [&] {
    shown = false;
    sdl::Picture p = sdl::renderPicture(e, kW, kH);
    shown = true;
    return p;
  }();
  sdl::Picture covered = sdl::renderPicture(e, kW, kH);
  Box gate = screenBox(e, covered, bounds("AlphaBaffle"));
  EXPECT_GT(count(plain, gate, red), 0);
  EXPECT_EQ(count(covered, gate, red), 0);  // the game is hidden behind the video
  EXPECT_GT(covered.stats.texts, plain.stats.texts);

  // A tap anywhere is the video's; only its close button closes it.
  EXPECT_TRUE(sdl::hostOverlayTakesPress({540, 900}));
  EXPECT_TRUE(closed.empty());
  engine::Rect close = sdl::overlayCloseButton(video);
  EXPECT_GT(close.x, 540);
  EXPECT_GT(close.y, 960);
  EXPECT_TRUE(sdl::hostOverlayTakesPress(close.center()));
  EXPECT_EQ(closed, std::vector<std::string>{"video"});
  // The banner left alone takes only presses on itself and has no close button.
  EXPECT_FALSE(sdl::hostOverlayTakesPress({540, 900}));
  EXPECT_TRUE(sdl::hostOverlayTakesPress({540, 90}));
  EXPECT_EQ(closed.size(), 1u);
}

// The output rectangle of a UI object.
Box uiBox(engine::Engine& e, const sdl::Picture& pic, const std::string& name) {
  engine::Rect r = *e.find(name)->getComponent<engine::RectTransform>()->screenRect();
  engine::Vec2 a = pic.view.toOutput(r.min()), b = pic.view.toOutput(r.max());
  return {static_cast<int>(std::min(a.x, b.x)), static_cast<int>(std::min(a.y, b.y)),
          static_cast<int>(std::max(a.x, b.x)) + 1, static_cast<int>(std::max(a.y, b.y)) + 1};
}

bool whitish(int r, int g, int b) {
  return r > 215 && g > 215 && b > 215;
}
bool dark(int r, int g, int b) {
  return r < 70 && g < 70 && b < 70;
}
bool orange(int r, int g, int b) {
  return r > 200 && g > 120 && g < 190 && b < 80;
}

// A money total a few metres ahead shows the coin balance on its board, in place of the
// board's coins, and follows the balance; the coin counter above the track shows it too.
TEST_F(TrackLooks, TheMoneyBoardAndTheCoinCounterShowTheBalance) {
  store::current().setInt("Coin", 8888);
  build(R"({
    "clip": "anim2",
    "barrage": ["a", "b", "c", "d", "e", "f", "g"],
    "items": [{"kind": "MoneySum", "id": "sum1", "position": [0, 0, 7]},
              {"kind": "LevelEndPoint", "id": "end", "position": [0, 0, 500],
               "fields": {"sliderAnimation": "SliderAnimation", "uiManager": "Canvas",
                          "barrageCtrl": "BarrageController"}}]})");
  ASSERT_EQ(game::GlobalValuesManager::coin, 8888);
  engine::GameObject* board = nullptr;
  ASSERT_NE(e.findComponent<game::MoneySum>(), nullptr);
  for (engine::Transform* ch : e.findComponent<game::MoneySum>()->transform().children()) {
    if (ch->gameObject().name() == "Board") board = &ch->gameObject();
    if (ch->gameObject().name() == "BoardCoin") {
      EXPECT_FALSE(ch->gameObject().activeSelf());
    }
  }
  ASSERT_NE(board, nullptr);
  engine::Vec3 c = board->transform().position(), h = board->transform().lossyScale() * 0.5f;
  auto boardInk = [&] {
    sdl::Picture pic = sdl::renderPicture(e, kW, kH);
    Box b = screenBox(e, pic, engine::Aabb{c - h, c + h});
    EXPECT_GT((b.x1 - b.x0) * (b.y1 - b.y0), 2000);
    return std::pair{count(pic, b, whitish), pic};
  };
  e.find("StartPanel")->setActive(false);  // its hint would cover the board
  auto [ink8888, pic] = boardInk();
  EXPECT_GT(ink8888, 150) << "the board shows no number";
  Box counter = uiBox(e, pic, "MoneyTxt");
  EXPECT_GT(count(pic, counter, dark), 60) << "the coin counter is blank";

  game::GlobalValuesManager::coin = 1;
  e.frame(0.02f);
  EXPECT_LT(boardInk().first, ink8888 / 2) << "the board does not follow the balance";
  ASSERT_NE(e.find("BoardNumber"), nullptr);
  EXPECT_EQ(e.find("BoardNumber")->getComponent<engine::Text>()->text, "1");
}

// The start screen is drawn where the scene puts it: its two orange buttons at their
// rectangles and the hint between them and the character; hidden, it leaves the track.
TEST_F(TrackLooks, TheStartScreenShowsTheStartPanelWhereTheScenePutsIt) {
  build();
  sdl::Picture shown = sdl::renderPicture(e, kW, kH);
  const Box shop = uiBox(e, shown, "ShopBtn"), decorate = uiBox(e, shown, "DecorateBtn");
  const Box hint = uiBox(e, shown, "StartHint");
  auto orangeShare = [](const sdl::Picture& pic, Box b) {
    return static_cast<double>(count(pic, b, orange)) / ((b.x1 - b.x0) * (b.y1 - b.y0));
  };
  EXPECT_GT(orangeShare(shown, shop), 0.6);
  EXPECT_GT(orangeShare(shown, decorate), 0.6);
  const int hintInk = count(shown, hint, whitish);
  EXPECT_GT(hintInk, 200);

  e.find("StartPanel")->setActive(false);
  sdl::Picture hidden = sdl::renderPicture(e, kW, kH);
  EXPECT_LT(orangeShare(hidden, shop), 0.05);
  EXPECT_LT(orangeShare(hidden, decorate), 0.05);
  EXPECT_LT(count(hidden, hint, whitish), hintInk / 4);
}

}  // namespace

TEST(HostOverlayPlacement, EdgesFromTheRecordPlaceTheViewAndUnsetAxesTakeTheFallback) {
  struct Case {
    sdl::EdgePlacement p;
    engine::Rect want;
  };
  const engine::Vec2 size{1080, 180}, fallback{0, 0}, screen{1080, 1920};
  const Case cases[] = {
      {{}, {0, 0, 1080, 180}},                                    // nothing set: the fallback
      {{-1, 150, -1, -1, 1}, {0, 1920 - 150 - 180, 1080, 180}},   // from the top
      {{-1, -1, -1, 40, 0.5f}, {0, 40, 540, 90}},                 // from the bottom, half size
      {{10, 150, 30, 40, 1}, {10, 1920 - 150 - 180, 1080, 180}},  // left and top win
      {{-1, -1, 0, -1, 0.5f}, {540, 0, 540, 90}},                 // from the right edge
      {{-1, -1, -1, -1, 0}, {0, 0, 1080, 180}},                   // no scale: 1
  };
  for (const Case& c : cases) {
    engine::Rect r = sdl::placeByEdges(c.p, size, fallback, screen);
    EXPECT_FLOAT_EQ(r.x, c.want.x);
    EXPECT_FLOAT_EQ(r.y, c.want.y);
    EXPECT_FLOAT_EQ(r.width, c.want.width);
    EXPECT_FLOAT_EQ(r.height, c.want.height);
  }
}
