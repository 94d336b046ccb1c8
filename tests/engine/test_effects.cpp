// Particle effects and renderers: plays are counted and timed on the engine clock.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/engine/effects.h"
#include "platform/engine/engine.h"

using namespace engine;

namespace {

// Each test gets its own engine, whose clock moves only through run(). The default step of 0.25 s
// is exact in binary, so the recorded play times can be compared with plain equality.
class Effects : public ::testing::Test {
 protected:
  void run(int frames, float dt = 0.25f) {
    for (int i = 0; i < frames; ++i) e.frame(dt);
  }
  Engine e;
};

}  // namespace

TEST_F(Effects, ParticleEffectRecordsEachPlayAndRunsForItsDurationOfScaledTime) {
  auto* fx = e.createObject("EnemySparkle")->addComponent<ParticleEffect>();
  fx->duration = 0.5f;
  EXPECT_FALSE(fx->isPlaying());
  run(2);
  fx->play();
  EXPECT_TRUE(fx->isPlaying());
  // The play began at 0.5 and lasts 0.5. This frame brings the clock to 0.75 and the next to 1.0,
  // where the effect already counts as over: the end itself is excluded.
  run(1);
  EXPECT_TRUE(fx->isPlaying());
  run(1);
  EXPECT_FALSE(fx->isPlaying());
  fx->play();
  e.time().timeScale = 0;
  run(4);
  EXPECT_TRUE(fx->isPlaying());  // frozen game time holds the effect
  fx->stop();
  EXPECT_FALSE(fx->isPlaying());
  EXPECT_EQ(fx->playCount(), 2);
  EXPECT_EQ(fx->playTimes(), (std::vector<double>{0.5, 1.0}));
}

TEST_F(Effects, PlayOnAwakeEffectPlaysWhenItsTemplateCopyAppears) {
  e.resources().addTemplate("Effect/MoneySparkle", [](Engine& en, Transform* parent) {
    GameObject* o = en.createObject("MoneySparkle", parent);
    // The flag is set after addComponent has returned, so it must not be read before that. No
    // frame follows instantiate, yet the play is recorded at 0.25, the time of the copy.
    o->addComponent<ParticleEffect>()->playOnAwake = true;
    return o;
  });
  run(1);
  GameObject* copy = e.instantiate("Effect/MoneySparkle");
  ASSERT_NE(copy, nullptr);
  auto* fx = copy->getComponent<ParticleEffect>();
  EXPECT_TRUE(fx->isPlaying());
  EXPECT_EQ(fx->playTimes(), (std::vector<double>{0.25}));
}

TEST_F(Effects, SkinnedMeshIsFoundAsAMeshRendererAndDrawsOnlyWhenVisibleAndActive) {
  GameObject* ch = e.createObject("Character");
  auto* skin = ch->addComponent<SkinnedMeshRenderer>();
  skin->setSharedMaterial(std::make_shared<Material>(Material{"skin2", Color(1, 0, 0), "stripes"}));
  // A lookup by the base type must find the derived renderer.
  EXPECT_EQ(ch->getComponent<MeshRenderer>(), skin);
  EXPECT_EQ(skin->materialName(), "skin2");
  EXPECT_TRUE(skin->isDrawn());
  skin->visible = false;
  EXPECT_FALSE(skin->isDrawn());
  skin->visible = true;
  ch->setActive(false);
  EXPECT_FALSE(skin->isDrawn());
}
