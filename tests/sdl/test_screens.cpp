// The look of each screen, pinned: the start screen, a gate, the game-over panel, the win
// panel, the shop, the settings and the decoration scene, each played headless from the input
// script in tests/data/screens on a fresh saved progress and drawn off-screen at a fixed time,
// compared with the committed reference picture there within a small tolerance. A change to
// the look fails here until it is seen and approved: look at the pictures this test writes
// next to the build (<build>/screens/<name>.png, with <name>-diff.png), then make them the
// references with PT_UPDATE_SCREENS=1 and commit them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "game/state/GlobalValuesManager.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/log.h"
#include "platform/sdl/renderer.h"
#include "platform/store/store.h"
#include "play/runner.h"
#include "support/game_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 270, kH = 480;  // a quarter of the portrait frame: small files, fast

struct Screen {
  const char* name;
  double at;           // seconds of frame time
  const char* script;  // in tests/data/screens, or empty
  int level = 0;       // saved as CurrentLevel first (0: none)
  int coins = -1;      // saved as Coin first (-1: none)
};

const Screen kScreens[] = {
    {"start-screen", 3.0, ""},
    {"gate-green", 5.0, "gate.json", 2},
    {"game-over-clock", 7.6, "lose.json"},
    {"win-multiplier", 21.2, "win.json"},
    {"shop", 3.0, "shop.json", 0, 4000},
    {"settings", 3.2, "settings.json"},
    {"decorate", 3.5, "decorate.json"},
};

fs::path screensDir() {
  return fs::path(PT_SOURCE_DIR) / "tests" / "data" / "screens";
}

// Plays the screen's script and draws the frame at its time.
std::optional<sdl::Picture> play(const Screen& s, const fs::path& data) {
  fs::remove_all(data);
  fs::create_directories(data);
  if (s.level > 0 || s.coins >= 0) {
    std::string why;
    if (!play::openProgressStore(data.string(), &why)) return std::nullopt;
    if (s.level > 0) store::current().setInt("CurrentLevel", s.level);
    if (s.coins >= 0) store::current().setInt("Coin", s.coins);
    store::current().flush();
  }
  play::RunOptions run;
  run.dataDir = data.string();
  if (*s.script) run.inputScript = (screensDir() / s.script).string();
  const int64_t frame = static_cast<int64_t>(s.at / run.dt + 0.5);
  run.frames = frame + 1;
  std::optional<sdl::Picture> pic;
  play::runHeadless(run, [&](engine::Engine& e) {
    if (e.time().frameCount < frame) return true;
    pic = sdl::renderPicture(e, kW, kH);
    return false;
  });
  return pic;
}

struct Difference {
  double meanChannel = 0;  // mean absolute difference per channel, 0..255
  double farShare = 0;     // share of pixels with a channel off by more than 48
  sdl::Picture map;        // the far pixels in red over a grey copy of the reference
};

Difference compare(const sdl::Picture& got, const sdl::Picture& want) {
  Difference d;
  d.map = want;
  size_t far = 0;
  double sum = 0;
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    uint32_t a = got.pixels[i], b = want.pixels[i];
    int worst = 0;
    for (int shift : {24, 16, 8}) {
      int diff =
          std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff));
      sum += diff;
      worst = std::max(worst, diff);
    }
    uint32_t grey = ((b >> 24 & 0xff) + (b >> 16 & 0xff) + (b >> 8 & 0xff)) / 6;
    d.map.pixels[i] = worst > 48 ? 0xff2020ffu : (grey << 24 | grey << 16 | grey << 8 | 0xff);
    far += worst > 48;
  }
  d.meanChannel = sum / (3.0 * static_cast<double>(got.pixels.size()));
  d.farShare = static_cast<double>(far) / static_cast<double>(got.pixels.size());
  return d;
}

class Screens : public testing_support::FreshGameTest,
                public ::testing::WithParamInterface<Screen> {};

TEST_P(Screens, LookAsTheApprovedReference) {
  const Screen& s = GetParam();
  const fs::path data = fs::temp_directory_path() /
                        ("pt_screen_" + std::string(s.name) + "_" + std::to_string(::getpid()));
  std::optional<sdl::Picture> got = play(s, data);
  fs::remove_all(data);
  ASSERT_TRUE(got) << "no picture of " << s.name;
  const fs::path reference = screensDir() / (std::string(s.name) + ".png");
  std::string why;
  if (std::getenv("PT_UPDATE_SCREENS")) {
    ASSERT_TRUE(sdl::savePicture(*got, reference.string(), &why)) << why;
    return;
  }
  const fs::path out = fs::path(PT_BINARY_DIR) / "screens";
  fs::create_directories(out);
  sdl::savePicture(*got, (out / (std::string(s.name) + ".png")).string(), &why);
  std::optional<sdl::Picture> want = sdl::loadPicture(reference.string(), &why);
  ASSERT_TRUE(want) << why << " (make it with PT_UPDATE_SCREENS=1)";
  ASSERT_EQ(got->width, want->width);
  ASSERT_EQ(got->height, want->height);
  Difference d = compare(*got, *want);
  sdl::savePicture(d.map, (out / (std::string(s.name) + "-diff.png")).string(), &why);
  EXPECT_LT(d.meanChannel, 2.5) << s.name << ": the look changed; see " << out.string();
  EXPECT_LT(d.farShare, 0.01) << s.name << ": the look changed; see " << out.string();
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, Screens, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<Screen>& p) {
                           std::string n = p.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// The comparison itself: an unchanged picture passes, a moved button does not.
TEST(ScreenCompare, APictureMatchesItselfAndNotAChangedOne) {
  sdl::Picture a;
  a.width = 100;
  a.height = 100;
  a.pixels.assign(100 * 100, 0x336699ffu);
  EXPECT_EQ(compare(a, a).farShare, 0);
  sdl::Picture b = a;
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 40; ++x) b.pixels[static_cast<size_t>(y) * 100 + x] = 0xffa020ffu;
  Difference d = compare(b, a);
  EXPECT_NEAR(d.farShare, 0.06, 1e-9);
  EXPECT_GT(d.meanChannel, 2.5);
}

}  // namespace
