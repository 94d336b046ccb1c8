// The level file writer and the pose table the bot and the level generator share: the writer
// gives back the generated level files byte for byte and a hand-written file's records, and
// the pose table finds where coins pass through the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "content/level_file.h"
#include "content/pose_table.h"
#include "platform/engine/engine.h"
#include "platform/engine/figure.h"

namespace {

// The unnamed namespace keeps this function local to the file, so a function of the same name in
// another test does not clash at link time.
std::string levelsDir() {
  return std::string(PT_SOURCE_DIR) + "/assets/levels";
}

// Binary mode keeps line endings as they are, which a comparison byte for byte needs. A file that
// cannot be opened gives an empty string, not an error, so callers have to check for it.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A refused text marks the test as failed and gives an empty level, so the caller can go on
// without touching an empty result. The name serves the error message.
content::LevelFile parsed(const std::string& text, const std::string& name) {
  std::string err;
  auto level = content::parseLevelFile(text, name, &err);
  EXPECT_TRUE(level) << err;
  return level ? *level : content::LevelFile{};
}

// Levels 4 to 30 are made by the level generator, which writes them with the writer.
TEST(LevelWriter, WritesTheGeneratedLevelFilesBackByteForByte) {
  for (int n = 4; n <= 30; ++n) {
    std::string name = content::levelFileName(n);
    std::string text = readText(levelsDir() + "/" + name);
    ASSERT_FALSE(text.empty()) << name;
    // Any change to the writer's layout or number format fails here until the generated files are
    // written again.
    EXPECT_EQ(content::writeLevelFile(parsed(text, name)), text) << name;
  }
}

// The hand-written levels have a layout of their own; what the writer makes of them reads
// back to the same records.
TEST(LevelWriter, AHandWrittenLevelReadsBackToTheSameRecords) {
  for (int n = 1; n <= 3; ++n) {
    std::string name = content::levelFileName(n);
    content::LevelFile first = parsed(readText(levelsDir() + "/" + name), name);
    std::string written = content::writeLevelFile(first);
    content::LevelFile second = parsed(written, name);
    EXPECT_EQ(second.clip, first.clip) << name;
    // Exact comparison of floats is meant: the writer must choose digits that read back to the
    // same value, not a near one.
    EXPECT_EQ(second.shadowZ, first.shadowZ) << name;
    EXPECT_EQ(second.barrage, first.barrage) << name;
    // ASSERT, because the loop indexes both lists by the first one's size.
    ASSERT_EQ(second.items.size(), first.items.size()) << name;
    for (size_t i = 0; i < first.items.size(); ++i) {
      const content::ItemRecord &a = first.items[i], &b = second.items[i];
      EXPECT_EQ(b.kind, a.kind) << name << " item " << i;
      EXPECT_EQ(b.id, a.id) << name << " item " << i;
      EXPECT_EQ(b.position, a.position) << name << " item " << i;
      EXPECT_EQ(b.fields, a.fields) << name << " item " << i;
      ASSERT_EQ(b.coins.size(), a.coins.size()) << name << " item " << i;
      for (size_t k = 0; k < a.coins.size(); ++k)
        EXPECT_EQ(b.coins[k].position, a.coins[k].position) << name << " item " << i;
      ASSERT_EQ(b.colliders.size(), a.colliders.size()) << name << " item " << i;
      for (size_t k = 0; k < a.colliders.size(); ++k) {
        const content::ColliderRecord &p = a.colliders[k], &q = b.colliders[k];
        EXPECT_EQ(q.shape, p.shape);
        EXPECT_EQ(q.center, p.center);
        EXPECT_EQ(q.size, p.size);
        EXPECT_EQ(q.radius, p.radius);
        EXPECT_EQ(q.height, p.height);
        EXPECT_EQ(q.axis, p.axis);
        EXPECT_EQ(q.tipDirection, p.tipDirection);
      }
    }
    // Writing what was read back gives the same text again, so the writer's form is stable after
    // one pass.
    EXPECT_EQ(content::writeLevelFile(second), written) << name;
  }
}

// Widening 0.35f to a double and dumping that would print 0.3499999940395355, which is why the
// writer needs a conversion of its own. 0.1f + 0.2f is the float nearest 0.3 and so prints short,
// while a third needs eight digits. Negative zero loses its sign, and still passes the check on
// the value because the two zeros compare equal.
TEST(LevelWriter, NumbersTakeTheirShortestFormThatReadsBackAsTheSameFloat) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {40, "40"},           {-6, "-6"},
      {-0.0f, "0"},         {0.35f, "0.35"},
      {2.73f, "2.73"},      {-1.35f, "-1.35"},
      {0.1f + 0.2f, "0.3"}, {1.0f / 3, "0.33333334"},
      {1e-5f, "1e-05"},     {2.5e6f, "2500000.0"},
  };
  for (const Case& c : cases) {
    pt::Json j = content::levelFileNumber(c.value);
    EXPECT_EQ(j.dump(), c.text) << c.value;
    EXPECT_EQ(j.get<float>(), c.value) << c.text;
  }
}

TEST(PoseTable, ACoinTouchesTheBodyOnlyWhereItPassesThroughEveryPoseOfTheRange) {
  engine::Engine e;
  ASSERT_TRUE(engine::loadFigureClips(e, std::string(PT_SOURCE_DIR) + "/assets/clips"));
  auto clip = engine::figureClip(e, engine::kClipLean);
  ASSERT_TRUE(clip);
  content::PoseTable poses(*clip, 0.01f);
  // Both ends count: steps of 0.01 from 0 to 1 make 101 poses.
  ASSERT_EQ(poses.size(), 101);
  EXPECT_EQ(poses.index(0.5f), 50);
  // A pose past the end of the clip is held at the last index.
  EXPECT_EQ(poses.index(2.0f), 100);
  // Level 1's first row at the middle pose, and the same row beside the track.
  EXPECT_TRUE(poses.coinTouches(0, 1.1f, 0.3f, poses.index(0.45f), poses.index(0.55f)));
  // Differs from the line above in the first argument alone, 4 instead of 0, which puts the coin
  // beside the track.
  EXPECT_FALSE(poses.coinTouches(4, 1.1f, 0.3f, poses.index(0.45f), poses.index(0.55f)));
  // The table was built without a placement, and the identity check accepts the default matrix for
  // it; half the step is not taken as the same table.
  EXPECT_TRUE(poses.sampled(*clip, 0.01f, engine::Mat4{}));
  EXPECT_FALSE(poses.sampled(*clip, 0.005f, engine::Mat4{}));
}

TEST(PoseTable, ThePosesThatCollideAreThoseTheObstacleTouchesAtSomeDepthOfItsSweep) {
  engine::Engine e;
  ASSERT_TRUE(engine::loadFigureClips(e, std::string(PT_SOURCE_DIR) + "/assets/clips"));
  const float step = 0.02f, margin = 0.05f;
  // The figure is shifted and turned by 20 degrees, so a table that left the placement out would
  // give different poses.
  const engine::Mat4 place =
      engine::Mat4::trs({0.5f, 0, 3}, engine::Quat::fromEuler({0, 20, 0}), {1, 1, 1});
  const engine::Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  using engine::Shape;
  struct Case {
    const char* what;
    // The distance along z is swept away by the test, so 40 or 25 makes no difference; within one
    // obstacle the gap between its shapes does, as with the post at 50 and the ball at 51.
    std::vector<Shape> obstacle;
  } cases[] = {
      {"a wall on the left", {Shape::box({-0.9f, 1.2f, 40}, {0.9f, 1.2f, 0.3f}, axes)}},
      {"a ball overhead", {Shape::sphere({0.5f, 2.0f, 25}, 0.35f)}},
      {"a bar at the knees", {Shape::capsule({-1, 0.45f, 30}, {2, 0.45f, 30}, 0.1f)}},
      {"a post beside the track and a ball at the chest",
       {Shape::box({6, 1, 50}, {0.2f, 1, 0.2f}, axes), Shape::sphere({0.9f, 1.3f, 51}, 0.25f)}},
      {"nothing near", {Shape::box({9, 9, 9}, {0.5f, 0.5f, 0.5f}, axes)}},
  };
  for (const char* name : {engine::kClipLean, engine::kClipStretch}) {
    auto clip = engine::figureClip(e, name);
    ASSERT_TRUE(clip);
    content::PoseTable poses(*clip, step, place);
    std::vector<std::vector<Shape>> body;
    engine::Aabb all{};
    for (int i = 0; i < poses.size(); ++i) {
      // Rounding can carry the last i * step slightly over 1, so it is held to the end of the
      // clip.
      body.push_back(engine::sampleFigureShapes(*clip, std::min(1.0f, i * step), place));
      // The first pose sets the bounds outright, so the default box never takes part in the merge.
      all = i == 0 ? engine::figureBounds(body[i]) : all.merged(engine::figureBounds(body[i]));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      std::vector<Shape> grown;
      // The margin is added before the bounds are taken, so the sweep also covers depths where
      // only the margin touches.
      for (const Shape& s : c.obstacle) grown.push_back(engine::grownShape(s, margin));
      const engine::Aabb box = engine::figureBounds(grown);
      // Every depth a tenth of a unit apart at which the obstacle's bounds meet the body's.
      std::vector<float> depths;
      // The sweep runs from the obstacle's far face meeting the body's near face to the reverse.
      // With a body from 2 to 4 and an obstacle from 39.7 to 40.3, the shift goes from -38.3 to
      // -35.7.
      const float end = all.max.z - box.min.z;
      for (float dz = all.min.z - box.max.z;; dz += 0.1f) {
        // The last step is cut to the end, so the final depth is tested even when the range is no
        // multiple of 0.1.
        depths.push_back(std::min(dz, end));
        if (depths.back() >= end) break;
      }
      std::vector<bool> got = poses.colliding(c.obstacle, margin);
      ASSERT_EQ(got.size(), body.size());
      for (size_t i = 0; i < body.size(); ++i) {
        // The slow, direct answer to compare with: the obstacle is moved to one depth after
        // another, and a single overlap is enough.
        bool touched = false;
        for (float dz : depths) {
          std::vector<Shape> at;
          for (const Shape& s : grown) at.push_back(engine::translatedShape(s, {0, 0, dz}));
          touched = touched || engine::overlapsAny(body[i], at);
        }
        // Equality catches errors both ways, a collision missed and one reported where the sweep
        // finds none.
        EXPECT_EQ(got[i], touched) << "pose " << i;
      }
    }
  }
}

}  // namespace
