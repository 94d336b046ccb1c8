// The figure clips a level scene poses its figures with: read from the clip files of the
// assets folder, shared by the engines of one process while the files stay as they were, and
// read again once one of them changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "content/level_scaffold.h"
#include "platform/engine/animator.h"
#include "platform/engine/engine.h"
#include "platform/engine/figure.h"
#include "platform/json/json.h"
#include "platform/settings/settings.h"
#include "support/game_fixture.h"

namespace fs = std::filesystem;

namespace {

class FigureClips : public testing_support::FreshGameTest {
 protected:
  void SetUp() override {
    FreshGameTest::SetUp();
    root_ = fs::temp_directory_path() / ("pt_figure_clips_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The shipped assets, with a copy of the clips that the test may change.
    for (const auto& entry : fs::directory_iterator(PT_ASSET_DIR)) {
      if (entry.path().filename() == "clips") continue;
      fs::create_directory_symlink(entry.path(), root_ / entry.path().filename());
    }
    fs::copy(fs::path(PT_ASSET_DIR) / "clips", root_ / "clips");
    settings::setJson("assets_dir", root_.string());
  }
  void TearDown() override {
    settings::clear();
    fs::remove_all(root_);
    FreshGameTest::TearDown();
  }

  // The lean clip of a level scene built in a fresh engine.
  std::shared_ptr<engine::PoseClip> leanClipOfANewLevel() {
    engine::Engine e;
    e.registerScene("L", [](engine::Engine& en) { content::buildLevelScaffold(en, {}); });
    e.loadScene("L");
    e.frame(0.02f);
    return engine::figureClip(e, engine::kClipLean);
  }

  fs::path root_;
};

TEST_F(FigureClips, EnginesShareTheClipsUntilAClipFileChanges) {
  auto first = leanClipOfANewLevel();
  ASSERT_TRUE(first);
  EXPECT_EQ(leanClipOfANewLevel(), first);

  // The same clip, longer: the next level reads the file again.
  const fs::path file = root_ / "clips" / (std::string(engine::kClipLean) + ".json");
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  auto doc = pt::parseJson(text.str());
  ASSERT_TRUE(doc);
  (*doc)["length"] = first->length * 2;
  std::ofstream(file, std::ios::trunc) << doc->dump();
  auto changed = leanClipOfANewLevel();
  ASSERT_TRUE(changed);
  EXPECT_NE(changed, first);
  EXPECT_FLOAT_EQ(changed->length, first->length * 2);
  EXPECT_EQ(leanClipOfANewLevel(), changed);
}

}  // namespace
