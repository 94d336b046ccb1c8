// The renderer draws off-screen with SDL's software renderer: coarse properties of the picture
// (colours in an object's screen area, text that is not blank, panels where the scene puts
// them), never golden images.
#include <gtest/gtest.h>

#include <SDL_image.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/engine/audio_mixdown.h"
#include "platform/engine/camera.h"
#include "platform/engine/effects.h"
#include "platform/engine/engine.h"
#include "platform/engine/figure.h"
#include "platform/engine/physics.h"
#include "platform/engine/ui.h"
#include "platform/sdl/renderer.h"

using namespace engine;

namespace {

constexpr int kW = 540, kH = 960;  // half the logical frame: quick, still plenty of pixels

struct Box {
  int x0, y0, x1, y1;  // output pixels, inclusive-exclusive
};

class Renderer : public ::testing::Test {
 protected:
  GameObject* figure(const std::string& name, Vec3 at, Color c) {
    GameObject* root = nullptr;
    e.build([&] {
      root = buildHumanoid(e, nullptr, name, true);
      root->transform().setPosition(at);
      auto* skin = root->addComponent<SkinnedMeshRenderer>();
      skin->setSharedMaterial(std::make_shared<Material>(Material{name, c, ""}));
    });
    return root;
  }
  GameObject* canvas() {
    GameObject* c = e.createObject("Canvas");
    c->addComponent<Canvas>();
    return c;
  }
  GameObject* panel(GameObject* parent, Vec2 pos, Vec2 size, Color c) {
    GameObject* p = e.createObject("Panel", &parent->transform());
    auto* rt = p->addComponent<RectTransform>(size.x, size.y);
    rt->setAnchoredPosition(pos);
    p->addComponent<Image>()->color = c;
    return p;
  }

  // The output rectangle covering every collider of the object's tree.
  Box screenBox(const sdl::Picture& pic, GameObject& root) {
    sdl::Camera cam = sdl::Camera::forScene(e);
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (auto* c : root.getComponentsInChildren<Collider>()) {
      Aabb b = c->worldBounds();
      for (int i = 0; i < 8; ++i) {
        Vec3 p{i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z};
        auto s = cam.toScreen(p, e.screenWidth(), e.screenHeight());
        if (!s) continue;
        Vec2 o = pic.view.toOutput(*s);
        x0 = std::min(x0, o.x), x1 = std::max(x1, o.x);
        y0 = std::min(y0, o.y), y1 = std::max(y1, o.y);
      }
    }
    auto clampX = [&](float v) { return std::clamp(static_cast<int>(v), 0, pic.width); };
    auto clampY = [&](float v) { return std::clamp(static_cast<int>(v), 0, pic.height); };
    return {clampX(x0), clampY(y0), clampX(x1 + 1), clampY(y1 + 1)};
  }

  static double share(const sdl::Picture& pic, Box b, const std::function<bool(int, int, int)>& f) {
    int n = 0, hit = 0;
    for (int y = b.y0; y < b.y1; ++y)
      for (int x = b.x0; x < b.x1; ++x, ++n)
        if (f(pic.r(x, y), pic.g(x, y), pic.b(x, y))) ++hit;
    return n ? static_cast<double>(hit) / n : 0;
  }
  static bool green(int r, int g, int b) { return g > 60 && g > 2 * r && g > 2 * b; }
  static bool red(int r, int g, int b) { return r > 60 && r > 2 * g && r > 2 * b; }
  static bool blue(int r, int g, int b) { return b > 60 && b > 2 * r && b > 2 * g; }

  // The output pixel of a game-screen point.
  static std::pair<int, int> at(const sdl::Picture& pic, Vec2 game) {
    Vec2 o = pic.view.toOutput(game);
    return {static_cast<int>(o.x), static_cast<int>(o.y)};
  }

  Engine e;
};

TEST_F(Renderer, FiguresAreDrawnInTheirMaterialColourWhereTheyStand) {
  GameObject* g = figure("Character", {-0.45f, 0, 0}, {0, 0.8f, 0.1f});
  GameObject* r = figure("Rival", {0.45f, 0, 0}, {0.9f, 0.05f, 0.05f});
  sdl::Picture pic = sdl::renderPicture(e, kW, kH);
  ASSERT_EQ(pic.width, kW);
  EXPECT_EQ(pic.stats.figures, 2);

  Box gb = screenBox(pic, *g), rb = screenBox(pic, *r);
  ASSERT_GT(gb.x1 - gb.x0, 10);
  ASSERT_GT(gb.y1 - gb.y0, 40);
  EXPECT_LT(gb.x1, rb.x1);  // the green one stands on the left
  // Thin limbs leave gaps in the box, so a fair share is enough; the other colour is absent.
  EXPECT_GT(share(pic, gb, green), 0.2);
  EXPECT_LT(share(pic, gb, red), 0.02);
  EXPECT_GT(share(pic, rb, red), 0.2);
  EXPECT_LT(share(pic, rb, green), 0.02);
}

TEST_F(Renderer, ATranslucentFigureLetsTheTrackShowThrough) {
  GameObject* fig = figure("Character", {0, 0, 0}, {0.1f, 0.1f, 0.9f, 1});
  Box chest{};
  auto centre = [&](const sdl::Picture& pic) {
    int x = (chest.x0 + chest.x1) / 2, y = chest.y0 + (chest.y1 - chest.y0) * 2 / 5;
    return std::array<int, 3>{pic.r(x, y), pic.g(x, y), pic.b(x, y)};
  };
  sdl::Picture first = sdl::renderPicture(e, kW, kH);
  chest = screenBox(first, *fig);
  auto opaque = centre(first);
  fig->getComponent<SkinnedMeshRenderer>()->sharedMaterial()->color.a = 0.4f;
  auto shadow = centre(sdl::renderPicture(e, kW, kH));
  fig->setActive(false);
  auto behind = centre(sdl::renderPicture(e, kW, kH));
  EXPECT_TRUE(blue(opaque[0], opaque[1], opaque[2]));
  // 40% of the figure over 60% of what lies behind it.
  int away = 0;
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(shadow[c], 0.4 * opaque[c] + 0.6 * behind[c], 20) << "channel " << c;
    away += std::abs(shadow[c] - opaque[c]);
  }
  EXPECT_GT(away, 60);
}

// The view comes from the scene's camera alone: a figure it follows stands in the middle
// whatever its name; without a camera (or with it switched off) the view stands at the origin.
TEST_F(Renderer, TheViewLooksThroughTheScenesCamera) {
  GameObject* fig = figure("Character", {3, 0, 0}, {0, 0.8f, 0.1f});
  auto middle = [&] {
    sdl::Picture pic = sdl::renderPicture(e, kW, kH);
    Box b = screenBox(pic, *fig);
    return (b.x0 + b.x1) / 2;
  };
  int uncentred = middle();
  EXPECT_GT(uncentred, kW * 3 / 5) << "no camera: seen from the origin, it stands on the right";
  auto* cam = e.createObject("Follower")->addComponent<ViewCamera>();
  cam->follow = fig;
  EXPECT_NEAR(middle(), kW / 2, kW / 40);
  cam->setEnabled(false);
  EXPECT_EQ(middle(), uncentred);
}

TEST_F(Renderer, NotDrawnHiddenAndUnpaintedObjectsAreLeftOut) {
  auto cube = [&](const std::string& name, Color c) {
    GameObject* o = e.createObject(name);
    o->transform().setPosition({0, 1.2f, 2});
    o->transform().setLocalScale({3, 3, 0.2f});
    auto* mr = o->addComponent<MeshRenderer>();
    mr->mesh = "Cube";
    mr->setSharedMaterial(std::make_shared<Material>(Material{name, c, ""}));
    return o;
  };
  Color magenta{1, 0, 1, 1};
  auto magentaShare = [&] {
    sdl::Picture pic = sdl::renderPicture(e, kW, kH);
    return share(pic, {0, 0, kW, kH},
                 [](int r, int g, int b) { return r > 100 && b > 100 && g < r / 2 && g < b / 2; });
  };
  GameObject* wall = cube("Wall", magenta);
  EXPECT_GT(magentaShare(), 0.05);  // drawn: it covers the middle of the view
  wall->setDrawn(false);
  EXPECT_EQ(magentaShare(), 0.0);
  wall->setDrawn(true);
  wall->getComponent<MeshRenderer>()->setSharedMaterial(nullptr);
  EXPECT_EQ(magentaShare(), 0.0);
  wall->getComponent<MeshRenderer>()->setSharedMaterial(
      std::make_shared<Material>(Material{"m", magenta, ""}));
  wall->setActive(false);
  EXPECT_EQ(magentaShare(), 0.0);
  // A collider alone (the end trigger) is invisible.
  GameObject* trigger = e.createObject("EndTrigger");
  trigger->addComponent<BoxCollider>()->size = {4, 4, 1};
  EXPECT_EQ(sdl::renderPicture(e, kW, kH).stats.meshes, 0);
}

TEST_F(Renderer, PanelsAppearWhereTheirRectanglesAreAndFillAmountCropsThem) {
  GameObject* c = canvas();
  // Canvas units equal game pixels at the reference size: centre (540 + 200, 960 + 500).
  panel(c, {200, 500}, {300, 200}, {0, 0, 1, 1});
  GameObject* bar = panel(c, {0, -300}, {600, 80}, {1, 0, 0, 1});
  auto* img = bar->getComponent<Image>();
  img->type = ImageType::Filled;
  img->fillMethod = FillMethod::Horizontal;
  img->setFillAmount(0.5f);
  sdl::Picture pic = sdl::renderPicture(e, kW, kH);

  auto isBlue = [&](Vec2 game) {
    auto [x, y] = at(pic, game);
    return blue(pic.r(x, y), pic.g(x, y), pic.b(x, y));
  };
  auto isRed = [&](Vec2 game) {
    auto [x, y] = at(pic, game);
    return red(pic.r(x, y), pic.g(x, y), pic.b(x, y));
  };
  EXPECT_TRUE(isBlue({740, 1460}));
  EXPECT_TRUE(isBlue({595, 1365}));  // just inside each corner
  EXPECT_TRUE(isBlue({885, 1555}));
  EXPECT_FALSE(isBlue({575, 1460}));  // just outside each edge
  EXPECT_FALSE(isBlue({905, 1460}));
  EXPECT_FALSE(isBlue({740, 1340}));
  EXPECT_FALSE(isBlue({740, 1580}));
  // The bar spans x 240..840 at y 660; half filled from the left.
  EXPECT_TRUE(isRed({260, 660}));
  EXPECT_TRUE(isRed({520, 660}));
  EXPECT_FALSE(isRed({560, 660}));
  EXPECT_FALSE(isRed({820, 660}));
}

TEST_F(Renderer, LaterCanvasSortingOrderDrawsInFront) {
  GameObject* back = canvas();
  GameObject* front = canvas();
  front->getComponent<Canvas>()->sortingOrder = 5;
  panel(front, {0, 0}, {400, 400}, {0, 0, 1, 1});  // created first, but in front
  panel(back, {0, 0}, {400, 400}, {1, 0, 0, 1});
  sdl::Picture pic = sdl::renderPicture(e, kW, kH);
  auto [x, y] = at(pic, {540, 960});
  EXPECT_TRUE(blue(pic.r(x, y), pic.g(x, y), pic.b(x, y)));
}

class RendererText : public Renderer {
 protected:
  // Draws `s` in black on a white panel and returns the panel's output pixels' darkness map.
  std::vector<bool> ink(const std::string& s) {
    for (auto& o : e.objects())
      if (o->name() == "Canvas") e.destroy(o.get());
    e.frame(0.016f);
    GameObject* c = canvas();
    GameObject* p = panel(c, {0, 0}, {800, 200}, {1, 1, 1, 1});
    auto* t = p->addComponent<Text>();
    t->text = s;
    t->fontSize = 90;
    t->horizontalAlign = HorizontalAlign::Center;
    t->verticalAlign = VerticalAlign::Middle;
    sdl::Picture pic = sdl::renderPicture(e, kW, kH);
    EXPECT_EQ(pic.stats.texts, s.empty() ? 0 : 1) << s;
    auto [x0, y1] = at(pic, {140, 860});
    auto [x1, y0] = at(pic, {940, 1060});
    std::vector<bool> dark;
    for (int y = y0 + 2; y < y1 - 2; ++y)
      for (int x = x0 + 2; x < x1 - 2; ++x) dark.push_back(pic.r(x, y) < 128);
    return dark;
  }
  static int count(const std::vector<bool>& v) {
    return static_cast<int>(std::count(v.begin(), v.end(), true));
  }
};

TEST_F(RendererText, LatinAndChineseTextDrawsGlyphsNotBoxes) {
  auto latin = ink("Tap to start");
  auto chinese = ink("开始游戏");
  auto swapped = ink("游戏开始");
  EXPECT_GT(count(latin), 300);
  EXPECT_GT(count(chinese), 300);
  // Missing glyphs would all draw the same box, so reordering would change nothing.
  ASSERT_EQ(chinese.size(), swapped.size());
  int differ = 0;
  for (size_t i = 0; i < chinese.size(); ++i) differ += chinese[i] != swapped[i];
  EXPECT_GT(differ, 300);
  EXPECT_EQ(count(ink("")), 0);
}

TEST_F(Renderer, PlayingParticleEffectsDrawAndStoppedOnesDoNot) {
  GameObject* fx = e.createObject("EnemySparkle");
  fx->transform().setPosition({0, 1, 1});
  auto* p = fx->addComponent<ParticleEffect>();
  p->duration = 1;
  p->color = {1, 0.9f, 0.2f, 1};
  EXPECT_EQ(sdl::renderPicture(e, kW, kH).stats.particles, 0);
  p->play();
  e.frame(0.25f);
  EXPECT_GT(sdl::renderPicture(e, kW, kH).stats.particles, 10);
  for (int i = 0; i < 4; ++i) e.frame(0.25f);
  EXPECT_EQ(sdl::renderPicture(e, kW, kH).stats.particles, 0);
}

TEST_F(Renderer, ScreenshotIsAPngOfTheLogicalFrame) {
  panel(canvas(), {0, 0}, {200, 200}, {0, 1, 0, 1});
  std::string path =
      (std::filesystem::temp_directory_path() / ("pt_shot_" + std::to_string(::getpid()) + ".png"))
          .string();
  std::string why;
  ASSERT_TRUE(sdl::saveScreenshot(e, path, &why)) << why;
  SDL_Surface* s = IMG_Load(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 1080);
  EXPECT_EQ(s->h, 1920);
  SDL_FreeSurface(s);
  std::filesystem::remove(path);
  EXPECT_FALSE(sdl::saveScreenshot(e, "/nonexistent-dir/x.png", &why));
  EXPECT_NE(why.find("cannot write"), std::string::npos);
}

// The pictures and sounds a run writes are whole or not written: on a full disk (here a limit
// on file sizes) the encoder's file used to be cut short where the disk ended, an older file of
// that name was lost, and a screenshot cut short was even reported as saved.
TEST_F(Renderer, PicturesAndSoundsThatCannotBeWrittenWholeLeaveTheOldFile) {
  panel(canvas(), {0, 0}, {200, 200}, {0, 1, 0, 1});
  const sdl::Picture pic = sdl::renderPicture(e, kW, kH);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("pt_whole_" + std::to_string(::getpid()) + ".out"))
          .string();
  const std::vector<std::pair<const char*, std::function<bool(std::string*)>>> writers = {
      {"screenshot", [&](std::string* why) { return sdl::saveScreenshot(e, path, why); }},
      {"picture", [&](std::string* why) { return sdl::savePicture(pic, path, why); }},
      {"sound",
       [&](std::string* why) {
         return engine::writeWavFile(path, std::vector<int16_t>(44100, 300), 44100, why);
       }},
      {"sound streamed as it is mixed", [&](std::string* why) {
         auto clip = std::make_shared<engine::AudioClip>();
         clip->sampleRate = 44100;
         clip->samples.assign(44100, 300);
         clip->duration = 1;
         engine::MixdownAudioBackend mix;
         if (!mix.streamTo(path, why)) return false;
         mix.play(1, clip, 1.0f, false);
         for (int i = 0; i < 60; ++i) mix.advance(1.0 / 60);
         return mix.finishStream(why);
       }}};
  auto contents = [&] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
  for (const auto& [what, write] : writers) {
    SCOPED_TRACE(what);
    { std::ofstream(path) << "the older file"; }
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string why;
    const bool wrote = write(&why);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(why.rfind("cannot write " + path + ": ", 0), 0u) << why;
    EXPECT_EQ(contents(), "the older file");
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    ASSERT_TRUE(write(&why)) << why;  // without the limit it is written whole
    EXPECT_GT(contents().size(), 1024u);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  }
  std::signal(SIGXFSZ, oldHandler);
  std::filesystem::remove(path);
}

}  // namespace

namespace {

TEST(FrameView, TheGameFrameIsScaledToFitAndCentredInAnyOutput) {
  struct Case {
    int w, h;
    float scale, offX, offY;
  };
  const Case cases[] = {
      {1080, 1920, 1, 0, 0},    // the logical size itself
      {540, 960, 0.5f, 0, 0},   // same shape, smaller
      {2000, 1920, 1, 460, 0},  // wider: bars left and right
      {1080, 2400, 1, 0, 240},  // taller: bars above and below
      {2160, 3840, 2, 0, 0},    // HiDPI output of a 1080 x 1920 window
  };
  for (const Case& c : cases) {
    sdl::FrameView v;
    v.outputWidth = c.w;
    v.outputHeight = c.h;
    EXPECT_FLOAT_EQ(v.scale(), c.scale) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(v.offsetX(), c.offX) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(v.offsetY(), c.offY) << c.w << "x" << c.h;
    // The game's bottom-left corner is the frame's lower-left output pixel; y runs upwards.
    Vec2 corner = v.toOutput({0, 0});
    EXPECT_FLOAT_EQ(corner.x, c.offX);
    EXPECT_FLOAT_EQ(corner.y, c.offY + 1920 * c.scale);
    for (Vec2 p : {Vec2{0, 0}, Vec2{540, 960}, Vec2{1080, 1920}, Vec2{13, 1700}}) {
      Vec2 back = v.toGame(v.toOutput(p));
      EXPECT_NEAR(back.x, p.x, 1e-3);
      EXPECT_NEAR(back.y, p.y, 1e-3);
    }
  }
}

}  // namespace
