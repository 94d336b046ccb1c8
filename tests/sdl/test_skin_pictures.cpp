// The character as a picture: the shop's preview shows the character in the previewed tile's
// skin, turning; the decoration scene shows it in the chosen skin, and choosing an owned skin
// there saves "ChoseSkin" as the shop does and dresses the character at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "content/decorate_scene.h"
#include "content/scenes.h"
#include "game/state/GlobalValuesManager.h"
#include "game/ui/ShopPanel.h"
#include "platform/engine/effects.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"
#include "platform/engine/ui.h"
#include "platform/sdl/renderer.h"
#include "platform/store/store.h"
#include "support/game_fixture.h"

namespace {

constexpr int kW = 540, kH = 960;

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Box uiBox(engine::Engine& e, const sdl::Picture& pic, const std::string& name) {
  engine::Rect r = *e.find(name)->getComponent<engine::RectTransform>()->screenRect();
  engine::Vec2 a = pic.view.toOutput(r.min()), b = pic.view.toOutput(r.max());
  return {static_cast<int>(std::min(a.x, b.x)), static_cast<int>(std::min(a.y, b.y)),
          static_cast<int>(std::max(a.x, b.x)) + 1, static_cast<int>(std::max(a.y, b.y)) + 1};
}

int count(const sdl::Picture& pic, Box b, const std::function<bool(int, int, int)>& f) {
  int n = 0;
  for (int y = std::max(0, b.y0); y < std::min(pic.height, b.y1); ++y)
    for (int x = std::max(0, b.x0); x < std::min(pic.width, b.x1); ++x)
      n += f(pic.r(x, y), pic.g(x, y), pic.b(x, y));
  return n;
}

// Pixels whose hue is the skin's: the lit and shaded body keeps the colour's proportions.
std::function<bool(int, int, int)> hueOf(engine::Color c) {
  return [c](int r, int g, int b) {
    float sum = static_cast<float>(r + g + b);
    if (sum < 60) return false;
    float want = c.r + c.g + c.b;
    return std::fabs(r / sum - c.r / want) < 0.06f && std::fabs(g / sum - c.g / want) < 0.06f &&
           std::fabs(b / sum - c.b / want) < 0.06f;
  };
}

int differing(const sdl::Picture& a, const sdl::Picture& b, Box box) {
  int n = 0;
  for (int y = std::max(0, box.y0); y < std::min(a.height, box.y1); ++y)
    for (int x = std::max(0, box.x0); x < std::min(a.width, box.x1); ++x)
      n += a.pixels[static_cast<size_t>(y) * a.width + x] !=
           b.pixels[static_cast<size_t>(y) * b.width + x];
  return n;
}

class SkinPictures : public testing_support::FreshGameTest {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    FreshGameTest::SetUp();
    content::registerAll(e);
  }
  void TearDown() override { FreshGameTest::TearDown(); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) e.frame(0.05f);
  }
  engine::Color skinColor(int id) {
    return e.resources().load<engine::Material>("Skins/Skin" + std::to_string(id))->color;
  }
  engine::Engine e;
};

TEST_F(SkinPictures, TheShopPreviewShowsTheCharacterInTheTilesSkinTurning) {
  e.loadScene("Level1");
  frames(10);
  ASSERT_TRUE(engine::clickButton(e, "ShopBtn"));
  frames(2);
  for (int skin : {2, 5, 0}) {
    SCOPED_TRACE(skin);
    ASSERT_TRUE(engine::clickButton(e, "SkinCell" + std::to_string(skin)));
    frames(1);
    const std::string preview = "SkinShow" + std::to_string(skin);
    ASSERT_TRUE(e.find(preview)->activeInHierarchy());
    sdl::Picture pic = sdl::renderPicture(e, kW, kH);
    Box box = uiBox(e, pic, "SkinShowFigure" + std::to_string(skin));
    const int area = (box.x1 - box.x0) * (box.y1 - box.y0);
    // A figure, not a filled box: a share of the preview, in the skin's hue.
    const int body = count(pic, box, hueOf(skinColor(skin)));
    if (skin != 0) {
      EXPECT_GT(body, area / 40) << "the figure does not wear skin " << skin;
      EXPECT_LT(body, area / 2);
      // Not in another skin's hue.
      EXPECT_LT(count(pic, box, hueOf(skinColor(1))), body / 10);
    }
    frames(20);  // a second later it has turned
    sdl::Picture later = sdl::renderPicture(e, kW, kH);
    EXPECT_GT(differing(pic, later, box), area / 100) << "the preview does not turn";
  }
}

TEST_F(SkinPictures, DecorateShowsTheChosenSkinAndSavesAnOwnedChoiceAsTheShopDoes) {
  store::current().setInt("UnlockSkin2", 1);
  store::current().setInt("ChoseSkin", 0);
  game::GlobalValuesManager::choseSkin = 0;
  e.loadScene(content::kDecorateScene);
  frames(2);
  ASSERT_EQ(e.activeSceneName(), content::kDecorateScene);
  for (const char* n : {"Character", "DecorateFigure", "DecorateSkin2"})
    ASSERT_NE(e.find(n), nullptr) << n;
  // Shown or hidden, by name (find sees shown objects only).
  auto shown = [&](const std::string& name) {
    for (const auto& o : e.objects())
      if (o->name() == name) return o->activeSelf();
    ADD_FAILURE() << "no object " << name;
    return false;
  };
  auto wearing = [&] {
    return e.find("Character")->getComponent<engine::SkinnedMeshRenderer>()->sharedMaterial();
  };
  auto stageHas = [&](int skin) {
    sdl::Picture pic = sdl::renderPicture(e, kW, kH);
    return count(pic, uiBox(e, pic, "DecorateFigure"), hueOf(skinColor(skin)));
  };
  EXPECT_EQ(stageHas(2), 0);

  ASSERT_TRUE(engine::clickButton(e, "DecorateSkin2"));
  frames(1);
  EXPECT_EQ(store::current().getInt("ChoseSkin", -1), 2);
  EXPECT_EQ(game::GlobalValuesManager::choseSkin, 2);
  EXPECT_EQ(wearing()->color, skinColor(2));
  EXPECT_GT(stageHas(2), 500);
  EXPECT_TRUE(shown("DecorateSkinFrame2"));
  EXPECT_FALSE(shown("DecorateSkinFrame0"));

  // A locked skin shows its padlock and is not chosen.
  EXPECT_TRUE(shown("DecorateSkinLock4"));
  EXPECT_FALSE(shown("DecorateSkinLock2"));
  engine::clickButton(e, "DecorateSkin4");
  frames(1);
  EXPECT_EQ(store::current().getInt("ChoseSkin", -1), 2);
  EXPECT_EQ(wearing()->color, skinColor(2));

  // The way back: level 1, where the character wears the choice.
  ASSERT_TRUE(engine::clickButton(e, content::kDecorateBackBtn));
  frames(2);
  EXPECT_EQ(e.activeSceneName(), "Level1");
  EXPECT_EQ(wearing()->color, skinColor(2));
}

}  // namespace
