// Pose clips, the Animator (play / speed / evaluate as the steering drives it), the humanoid
// figure template and its two clips: the posed colliders, the pure sampler and the silhouettes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/animator.h"
#include "platform/engine/engine.h"
#include "platform/engine/figure.h"
#include "platform/engine/log.h"
#include "platform/engine/physics.h"

using namespace engine;

namespace {

const std::string kClipFolder = std::string(PT_SOURCE_DIR) + "/assets/clips";

// Two bones, "Arm" under "Body", keyed over three keys.
const char* kSmallClip = R"({
  "name": "wave", "length": 2.0, "curve": "smooth",
  "bones": {
    "Body": [{"t": 0, "rot": [0, 0, 0], "pos": [0, 1, 0]}, {"t": 1, "rot": [0, 90, 0], "pos": [2, 1, 0]}],
    "Arm":  [{"t": 0, "rot": [0, 0, 0]}, {"t": 0.5, "rot": [0, 0, 60]}, {"t": 1, "rot": [0, 0, 80]}]
  }
})";

// Each call parses the text again, so a test that changes its clip, as by setting loop, leaves the
// others alone. The curve argument replaces the "smooth" in the text. Key times are fractions of
// the clip's length: with a length of 2, Arm's key at t 0.5 is reached after one second.
std::shared_ptr<PoseClip> smallClip(PoseClip::Curve curve = PoseClip::Curve::Smooth) {
  std::string error;
  auto clip = PoseClip::fromJson(kSmallClip, &error);
  EXPECT_TRUE(clip) << error;
  clip->curve = curve;
  return clip;
}

// Compares axis by axis, so tol bounds each component and not the distance between the points.
// Euler angles get no wrapping: 359 and -1 would count as different.
void expectVec(Vec3 a, Vec3 b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// ---------------------------------------------------------------- clips

struct BadClip {
  const char* text;
  // A part of the error text, not the whole of it, so the wording may change as long as the field
  // is still named.
  const char* mentions;
};

// Each text holds one fault, so the field the error must name is never in question. A fault within
// one key is named by its index, as in bones.Arm[1].t for a time that goes back from 0.5 to 0.2.
// When only some of a bone's keys have a position, no single key is at fault and just the bone is
// named. 3e38 still fits a float, whose limit is about 3.4e38, but 1e39 does not.
TEST(PoseClipJson, MalformedClipsAreRefusedNamingTheField) {
  const BadClip cases[] = {
      {"not json", "not JSON"},
      {R"([1,2])", "not a JSON object"},
      {R"({"length": 1})", "\"bones\""},
      {R"({"length": 0, "bones": {}})", "\"length\""},
      {R"({"curve": "cubic", "bones": {}})", "\"curve\""},
      {R"({"bones": {"Arm": []}})", "bones.Arm"},
      {R"({"bones": {"Arm": [{"rot": [0,0,0]}]}})", "bones.Arm[0].t"},
      {R"({"bones": {"Arm": [{"t": 1.5, "rot": [0,0,0]}]}})", "bones.Arm[0].t"},
      {R"({"bones": {"Arm": [{"t": 0.5, "rot": [0,0,0]}, {"t": 0.2, "rot": [0,0,0]}]}})",
       "bones.Arm[1].t"},
      {R"({"bones": {"Arm": [{"t": 0, "rot": [0,0]}]}})", "bones.Arm[0].rot"},
      {R"({"bones": {"Arm": [{"t": 0, "rot": [0,0,0], "pos": [1,2,"x"]}]}})", "bones.Arm[0].pos"},
      {R"({"bones": {"Arm": [{"t": 0, "rot": [0,0,0], "pos": [0,0,0]}, {"t": 1, "rot": [0,0,0]}]}})",
       "bones.Arm"},
      // Values whose poses are not numbers: past a float, or slopes that overflow one.
      {R"({"length": 1e39, "bones": {}})", "\"length\""},
      {R"({"bones": {"Arm": [{"t": 0, "rot": [1e39,0,0]}]}})", "bones.Arm[0].rot"},
      {R"({"bones": {"Arm": [{"t": 0, "rot": [0,0,0]}, {"t": 1, "rot": [0,3e38,0]}]}})",
       "bones.Arm[1].rot"},
      {R"({"bones": {"Arm": [{"t": 0, "rot": [0,0,0], "pos": [0,-1e39,0]}]}})", "bones.Arm[0].pos"},
      {R"({"bones": {"Arm": [{"t": 0, "rot": [0,0,0], "pos": [0,0,0]},
                             {"t": 1, "rot": [0,0,0], "pos": [3e38,0,0]}]}})",
       "bones.Arm[1].pos"},
  };
  for (const BadClip& c : cases) {
    std::string error;
    // Refusal has two signs, a null clip and a filled error, and both are checked.
    EXPECT_EQ(PoseClip::fromJson(c.text, &error), nullptr) << c.text;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.text << " -> " << error;
  }
}

// The first two keys lie 1e-7 apart while the rotation goes from -1e6 to 1e6, a slope of 2e13.
// That is steep but well within a float, so the clip must be accepted and its samples stay finite.
TEST(PoseClipJson, KeysAtTheirBoundsSampleToNumbersEverywhere) {
  for (const char* curve : {"smooth", "linear"}) {
    SCOPED_TRACE(curve);
    auto clip = PoseClip::fromJson(std::string(R"({"curve": ")") + curve + R"(", "bones": {"Arm": [
        {"t": 0, "rot": [-1e6, 1e6, 0], "pos": [10000, -10000, 0]},
        {"t": 1e-7, "rot": [1e6, -1e6, 1e6], "pos": [-10000, 10000, 10000]},
        {"t": 1, "rot": [-1e6, 0, -1e6], "pos": [10000, 0, -10000]}]}})");
    ASSERT_NE(clip, nullptr);
    // 1/64 is exact in binary, so adding it up gives no rounding error and the 65th sample falls
    // exactly on 1, the last key.
    for (float t = 0; t <= 1; t += 1.0f / 64) {
      // Both dereferences rely on the text above: Arm is keyed, so sample returns a pose, and its
      // keys have positions, so the pose has one too.
      BonePose p = *clip->sample("Arm", t);
      for (float v : {p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w, p.position->x,
                      p.position->y, p.position->z})
        EXPECT_TRUE(std::isfinite(v)) << t;
    }
  }
}

TEST(PoseClipJson, RoundTripsThroughItsOwnText) {
  auto clip = smallClip();
  auto again = PoseClip::fromJson(clip->toJson());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "wave");
  EXPECT_FLOAT_EQ(again->length, 2.0f);
  // 0.3 and 0.9 fall between Arm's keys, so the interpolation is compared as well as the stored
  // values.
  for (float t : {0.0f, 0.3f, 0.5f, 0.9f})
    for (const char* bone : {"Body", "Arm"})
      expectVec(again->sample(bone, t)->euler, clip->sample(bone, t)->euler, 1e-4f, bone);
}

TEST(PoseClipSampling, HitsKeysExactlyAndHoldsOutsideTheRange) {
  for (auto curve : {PoseClip::Curve::Smooth, PoseClip::Curve::Linear}) {
    auto clip = smallClip(curve);
    // Compares where the X axis ends up instead of the angles, because different Euler triples can
    // stand for one rotation. Turned 60 degrees about Z it points to about (0.5, 0.866, 0).
    expectVec(clip->sample("Arm", 0.5f)->rotation.rotate({1, 0, 0}),
              Quat::fromEuler({0, 0, 60}).rotate({1, 0, 0}), 1e-4f, "key at 0.5");
    expectVec(*clip->sample("Body", 1)->position, {2, 1, 0}, 1e-5f, "position key");
    // The small clip does not loop, so times outside 0..1 are held at the nearer end. A looping
    // clip could not be tested this way.
    expectVec(clip->sample("Arm", -3)->euler, {0, 0, 0}, 1e-5f, "before 0 holds the first");
    expectVec(clip->sample("Arm", 7)->euler, {0, 0, 80}, 1e-4f, "after 1 holds the last");
    // An unkeyed bone gives an empty result and not a zero pose. Callers tell the two apart so
    // that such a bone can keep its rest pose.
    EXPECT_FALSE(clip->sample("Leg", 0.5f)) << "unkeyed bone";
  }
}

TEST(PoseClipSampling, SmoothCurveIsContinuousAndNeverOvershootsTheKeys) {
  auto clip = smallClip();
  float prev = clip->sample("Arm", 0)->euler.z;
  // Arm rises 60 degrees over the first 500 steps and 20 over the rest, on average 0.12 and then
  // 0.04 a step. The limit of 0.5 leaves room for the steeper parts of a smooth curve but catches
  // a jump at a key.
  for (int i = 1; i <= 1000; ++i) {
    float z = clip->sample("Arm", i / 1000.0f)->euler.z;
    EXPECT_GE(z, prev - 1e-4f) << "keys rise, so the curve rises, at t=" << i / 1000.0f;
    EXPECT_LT(z - prev, 0.5f) << "no jump at t=" << i / 1000.0f;
    EXPECT_LE(z, 80.0f + 1e-4f);
    prev = z;
  }
}

// The same bits: kept tangents and a bound figure must not move a pose by a rounding step.
bool sameBits(const void* a, const void* b, size_t n) {
  // Stricter than ==, since 0 and -0 differ here. All n bytes count, padding too, so pass only
  // plain values made of floats.
  return std::memcmp(a, b, n) == 0;
}

// The order matters: the positions are dereferenced only after both poses are known to agree on
// having one.
bool samePose(const BonePose& a, const BonePose& b) {
  return sameBits(&a.rotation, &b.rotation, sizeof a.rotation) &&
         sameBits(&a.euler, &b.euler, sizeof a.euler) &&
         a.position.has_value() == b.position.has_value() &&
         (!a.position || sameBits(&*a.position, &*b.position, sizeof *a.position));
}

// Every field is compared whatever the kind of shape, so even fields that a capsule has no use for
// must come out the same.
bool sameShape(const Shape& a, const Shape& b) {
  return a.kind == b.kind && sameBits(&a.center, &b.center, sizeof a.center) &&
         sameBits(&a.radius, &b.radius, sizeof a.radius) && sameBits(&a.p0, &b.p0, sizeof a.p0) &&
         sameBits(&a.p1, &b.p1, sizeof a.p1) && sameBits(a.axes, b.axes, sizeof a.axes) &&
         sameBits(&a.halfExtents, &b.halfExtents, sizeof a.halfExtents);
}

TEST(PoseClipSampling, ACurveWithItsTangentsKeptSamplesAsItsKeysBitForBit) {
  Engine e;
  ASSERT_TRUE(loadFigureClips(e, kClipFolder));
  std::vector<std::shared_ptr<PoseClip>> clips = {smallClip(), smallClip(PoseClip::Curve::Linear),
                                                  figureClip(e, kClipLean),
                                                  figureClip(e, kClipStretch)};
  auto looping = smallClip();
  // Set before curveOf is called below, so the curve is built from a clip that already loops.
  looping->loop = true;
  clips.push_back(looping);
  for (const auto& clip : clips) {
    for (const auto& [bone, keys] : clip->bones) {
      const BoneCurve curve = clip->curveOf(keys);
      // Runs from t -0.02 to 1.02, so both ways of sampling are also compared just outside the
      // range, where a clip holds its end or loops.
      for (int i = -20; i <= 1020; ++i) {
        const float t = i / 1000.0f;
        // Asserts so that the first difference ends the test; a wrong tangent would otherwise
        // report hundreds of times.
        ASSERT_TRUE(samePose(clip->sampleCurve(curve, t), clip->sampleKeys(keys, t)))
            << clip->name << " " << bone << " t=" << t;
      }
    }
  }
}

// ---------------------------------------------------------------- the animator

struct Rig {
  // The objects below belong to this engine and the pointers are only borrowed. They hold until
  // the engine destroys the object or the rig goes away.
  Engine engine;
  GameObject* root;
  GameObject* body;
  GameObject* arm;
  Animator* anim;
  Rig() {
    // The names count: the animator finds its bones below its own object by the names the clip
    // uses, here Body and Arm.
    root = engine.createObject("Rig");
    body = engine.createObject("Body", &root->transform());
    arm = engine.createObject("Arm", &body->transform());
    anim = root->addComponent<Animator>();
    // No layer is given, so the state goes to layer 0, where the tests play it.
    anim->addState("wave", smallClip());
  }
  // An angle of -45 reads back as -45 and not as 315, which the tests with the salute clip depend
  // on.
  float armZ() const { return arm->transform().localEulerAngles().z; }
};

TEST(Animator, PlayAtATimeWithSpeedZeroPosesAfterTheFrameAndHolds) {
  // What the steering does: play at the slider value, speed 0.
  Rig r;
  // With speed 0, frames pose the bones but leave the time where play put it.
  r.anim->speed = 0;
  r.anim->play("wave", -1, 0.5f);
  EXPECT_NEAR(r.armZ(), 0, 1e-5f) << "not applied before the frame's animation pass";
  r.engine.frame(0.02f);
  EXPECT_NEAR(r.armZ(), 60, 1e-3f);
  // Twenty more frames show that the pose does not drift and that the time stays at 0.5.
  for (int i = 0; i < 20; ++i) r.engine.frame(0.02f);
  EXPECT_NEAR(r.armZ(), 60, 1e-3f);
  EXPECT_FLOAT_EQ(r.anim->normalizedTime(), 0.5f);
  r.anim->play("wave", 0, 1.0f);
  r.engine.frame(0.02f);
  EXPECT_NEAR(r.armZ(), 80, 1e-3f);
}

TEST(Animator, AdvancesByDeltaTimesSpeedOverLengthAndHoldsAtTheEnd) {
  Rig r;  // clip length 2 s
  r.anim->play("wave", -1, 0);
  // Ten frames of 0.02 s are 0.2 s, a tenth of the 2 s clip.
  for (int i = 0; i < 10; ++i) r.engine.frame(0.02f);
  EXPECT_NEAR(r.anim->normalizedTime(), 0.1f, 1e-5f);
  r.anim->speed = 2;
  // The same 0.2 s at speed 2 counts as 0.4 s, which adds 0.2 to the 0.1 already played.
  for (int i = 0; i < 10; ++i) r.engine.frame(0.02f);
  EXPECT_NEAR(r.anim->normalizedTime(), 0.3f, 1e-5f);
  // 4 s at speed 2 would add 4 whole lengths. The clip does not loop, so the time stops at 1 and
  // the last key's 80 degrees are held.
  for (int i = 0; i < 200; ++i) r.engine.frame(0.02f);
  EXPECT_FLOAT_EQ(r.anim->normalizedTime(), 1.0f);
  EXPECT_NEAR(r.armZ(), 80, 1e-3f);
}

TEST(Animator, DisabledAnimatorStandsStillUntilAZeroStepEvaluate) {
  // What a gate does with its figures: disabled animators, play, then evaluate(0).
  Rig r;
  // Frames skip a disabled animator, so play alone changes no bone; evaluate works all the same,
  // and it writes the bones without waiting for a frame.
  r.anim->setEnabled(false);
  r.anim->play("wave", 0, 0.5f);
  for (int i = 0; i < 5; ++i) r.engine.frame(0.02f);
  EXPECT_NEAR(r.armZ(), 0, 1e-5f);
  r.anim->evaluate(0);
  EXPECT_NEAR(r.armZ(), 60, 1e-3f) << "applied at once";
  EXPECT_FLOAT_EQ(r.anim->normalizedTime(), 0.5f) << "a zero step does not advance";
  // 0.2 of 2 s is a tenth, taking the time from 0.5 to 0.6.
  r.anim->evaluate(0.2f);  // 0.2 s of a 2 s clip
  EXPECT_NEAR(r.anim->normalizedTime(), 0.6f, 1e-5f);
}

TEST(Animator, AHeldPoseIsNotWrittenAgainButAChangedInputOrAMovedBoneIsPosedAgain) {
  // A gate's figure: play at its pose and evaluate(0) every frame, although the pose is fixed.
  Rig r;
  r.anim->setEnabled(false);
  // With a single key the clip gives -45 at every time, and it keys neither Body nor any position.
  auto armOnly = PoseClip::fromJson(R"({"bones": {"Arm": [{"t": 0, "rot": [0, 0, -45]}]}})");
  ASSERT_TRUE(armOnly);
  r.anim->addState("salute", armOnly);
  struct Step {
    const char* what;
    // Runs once before the step's three frames, standing in for other code that touches the bones.
    std::function<void(Rig&)> change;
    const char* state;
    float time;
    bool posed;  // the bones were written again
    float armZ;
  };
  const Step steps[] = {
      {"first pose", [](Rig&) {}, "wave", 0.5f, true, 60},
      {"the same state and time", [](Rig&) {}, "wave", 0.5f, false, 60},
      {"a new time", [](Rig&) {}, "wave", 1.0f, true, 80},
      {"the same again", [](Rig&) {}, "wave", 1.0f, false, 80},
      {"another state", [](Rig&) {}, "salute", 1.0f, true, -45},
      {"a bone turned by other code",
       [](Rig& rig) {
         rig.arm->transform().setLocalEulerAngles({0, 0, 10});
       },
       "salute", 1.0f, true, -45},
      {"a bone moved by other code",
       [](Rig& rig) {
         rig.arm->transform().setLocalPosition({0, 0.5f, 0});
       },
       "salute", 1.0f, true, -45},
      {"held once more", [](Rig&) {}, "salute", 1.0f, false, -45},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(r);
    // Read after the change, so that the change's own write to the arm is not taken for one by the
    // animator.
    const uint64_t before = r.arm->transform().version();
    // Three rounds, so that a step expected to hold must go without a single write through all of
    // them. Where a write is expected, one is enough.
    for (int frame = 0; frame < 3; ++frame) {
      r.anim->play(step.state, 0, step.time);
      r.anim->evaluate(0);
      r.engine.frame(0.02f);
    }
    EXPECT_EQ(r.arm->transform().version() != before, step.posed);
    EXPECT_NEAR(r.armZ(), step.armZ, 1e-3f);
  }
  // The moved bone got its own position back with the pose (the clip keys no position for the
  // arm, so the pose leaves it where the other code put it).
  expectVec(r.arm->transform().localPosition(), {0, 0.5f, 0}, 1e-6f, "arm position");
}

TEST(Animator, StatesByLayerAndUnknownStates) {
  Rig r;
  auto armOnly = PoseClip::fromJson(R"({"bones": {"Arm": [{"t": 0, "rot": [0, 0, -45]}]}})");
  ASSERT_TRUE(armOnly);
  // Salute goes on layer 1, above wave on layer 0, and both key Arm.
  ASSERT_TRUE(r.anim->addState("salute", armOnly, 1));
  EXPECT_FALSE(r.anim->addState("salute", armOnly, 1)) << "names are unique in a layer";
  EXPECT_EQ(r.anim->layerCount(), 2);
  r.anim->speed = 0;
  r.anim->play("wave", -1, 0.5f);
  r.anim->evaluate(0);
  // Wave alone would give 60. The result is -45 and not something between, so the upper layer
  // replaces the lower one instead of blending. Salute has not been played yet: a layer's first
  // state takes effect without a play call.
  EXPECT_NEAR(r.armZ(), -45, 1e-3f) << "the later layer overrides the bones it keys";
  // Halfway between Body's two keys x is about 1. The wide tolerance leaves the exact value to the
  // shape of the curve.
  expectVec(r.body->transform().localPosition(), {1, 1, 0}, 0.2f, "layer 0 still poses Body");

  LogCapture logs;
  engine::QuietConsole quiet;
  // Salute exists only on layer 1, so asking for it on layer 0 is refused with a log line, and
  // wave stays the current state there.
  EXPECT_FALSE(r.anim->play("salute", 0, 0));
  EXPECT_TRUE(logs.contains("no state \"salute\" in layer 0"));
  EXPECT_TRUE(r.anim->play("salute"));  // -1: the first layer holding it
  EXPECT_EQ(r.anim->currentState(1), "salute");
  EXPECT_EQ(r.anim->currentState(0), "wave");
}

TEST(Animator, PlayWithoutATimeContinuesTheSameStateAndRestartsAnother) {
  Rig r;
  // Holds the same poses as wave under another name, so what decides between going on and
  // restarting is the state's name and not its content.
  r.anim->addState("wave2", smallClip());
  r.anim->play("wave", 0, 0.4f);
  r.anim->play("wave");
  EXPECT_FLOAT_EQ(r.anim->normalizedTime(), 0.4f);
  r.anim->play("wave2");
  EXPECT_FLOAT_EQ(r.anim->normalizedTime(), 0.0f);
}

TEST(Animator, RebindsWhenABoneIsReplaced) {
  Rig r;
  r.anim->play("wave", 0, 0.5f);
  // Poses the first arm, so that the animator is already bound to it when it is destroyed.
  r.anim->evaluate(0);
  // From here on r.arm must not be used, nor armZ, which reads it. The final check goes through
  // arm2.
  r.engine.destroy(r.arm);
  // The frame lets the old arm go before another object takes its name.
  r.engine.frame(0.02f);
  GameObject* arm2 = r.engine.createObject("Arm", &r.body->transform());
  r.anim->play("wave", 0, 1.0f);
  r.anim->evaluate(0);
  EXPECT_NEAR(arm2->transform().localEulerAngles().z, 80, 1e-3f);
}

// ---------------------------------------------------------------- the figure

struct FigureScene {
  Engine engine;
  GameObject* figure = nullptr;
  Animator* anim = nullptr;
  explicit FigureScene(Vec3 at = {}, Vec3 euler = {}) {
    {
      // Silences the console only while the clips load; later messages of a test still show.
      QuietConsole quiet;
      EXPECT_TRUE(loadFigureClips(engine, kClipFolder));
    }
    // The template must be registered before it can be instantiated by name, and the clips are
    // loaded before the animator is attached, which gets them as its states.
    registerFigureTemplate(engine);
    figure = engine.instantiate(kHumanoidTemplate);
    figure->setName("Character");
    figure->transform().setPosition(at);
    figure->transform().setEulerAngles(euler);
    anim = attachFigureAnimator(engine, *figure);
  }
  // Poses as the steering does: play at t with speed 0, then let a frame apply it.
  void steer(const std::string& state, float t) {
    anim->speed = 0;
    anim->play(state, -1, t);
    engine.frame(0.02f);
  }
  // Read straight from the bones' current transforms, with no physics step needed. The order is
  // that of the figure's children, and the sampler test pairs these shapes with the sampled ones
  // by index.
  std::vector<Shape> shapes() const {
    std::vector<Shape> out;
    for (auto* c : figure->getComponentsInChildren<CapsuleCollider>())
      out.push_back(c->worldShape());
    return out;
  }
};

TEST(HumanoidFigure, TemplateHasTenBoneCollidersStandingOnTheGround) {
  FigureScene s;
  auto cols = s.figure->getComponentsInChildren<CapsuleCollider>();
  EXPECT_GE(cols.size(), 10u);
  EXPECT_TRUE(s.figure->getComponent<Rigidbody>());
  // Triggers report contacts without pushing anything, so a figure can be posed through an
  // obstacle.
  for (auto* c : cols) EXPECT_TRUE(c->isTrigger);
  EXPECT_TRUE(s.anim->hasState(kClipLean, 0));
  EXPECT_TRUE(s.anim->hasState(kClipStretch, 0));
  // Measured before any frame has run, so this is the template's own pose and not one from a clip.
  Aabb rest = figureBounds(s.shapes());
  EXPECT_NEAR(rest.min.y, 0, 0.03f) << "feet at y = 0";
  EXPECT_NEAR(rest.max.y, 1.8f, 0.05f) << "about 1.8 tall";
  s.engine.frame(0.02f);
  EXPECT_TRUE(s.engine.system<PhysicsWorld>().contacts().empty())
      << "a figure's own bones never touch each other";

  GameObject* plain = s.engine.instantiate(kHumanoidPlainTemplate);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->getComponentsInChildren<Collider>().empty());
  setFigureLayer(*s.figure, 8);
  for (auto* c : cols) EXPECT_EQ(c->gameObject().layer(), 8);
}

TEST(HumanoidFigure, MissingClipFilesAreReported) {
  Engine e;
  LogCapture logs;
  engine::QuietConsole quiet;
  // Both file names must appear in the log: the loader goes on to the second clip after the first
  // one fails.
  EXPECT_FALSE(loadFigureClips(e, kClipFolder + "/nowhere"));
  EXPECT_TRUE(logs.contains("anim1_1.json"));
  EXPECT_TRUE(logs.contains("anim2.json"));
}

TEST(HumanoidFigure, SamplerMatchesTheSceneFigureAtEveryTime) {
  // Moved and turned, so that a sampler that ignored the root's placement would not match.
  Vec3 at{1.5f, 0, 7}, euler{0, 30, 0};
  FigureScene s(at, euler);
  // Taken once, because steering moves the bones below the root and never the root itself.
  Mat4 rootToWorld = s.figure->transform().localToWorld();
  for (const char* clip : {kClipLean, kClipStretch}) {
    auto data = figureClip(s.engine, clip);
    ASSERT_TRUE(data);
    for (float t : {0.0f, 0.13f, 0.5f, 0.77f, 1.0f}) {
      s.steer(clip, t);
      std::vector<Shape> scene = s.shapes();
      std::vector<Shape> pure = sampleFigureShapes(*data, t, rootToWorld);
      ASSERT_EQ(scene.size(), pure.size());
      for (size_t i = 0; i < scene.size(); ++i) {
        std::string what =
            std::string(clip) + " t=" + std::to_string(t) + " bone " + std::to_string(i);
        // The two sides multiply their transforms along different paths, so small rounding
        // differences are allowed here, unlike in the bit-for-bit test below.
        expectVec(scene[i].p0, pure[i].p0, 1e-4f, what);
        expectVec(scene[i].p1, pure[i].p1, 1e-4f, what);
        EXPECT_NEAR(scene[i].radius, pure[i].radius, 1e-5f) << what;
      }
    }
  }
}

TEST(HumanoidFigure, ABoundSamplerPosesAsTheClipSampledBoneByBoneBitForBit) {
  Engine e;
  ASSERT_TRUE(loadFigureClips(e, kClipFolder));
  const Mat4 rootToWorld = Mat4::trs({1.5f, 0, 7}, Quat::fromEuler({0, 30, 0}), {1, 1, 1});
  for (const char* name : {kClipLean, kClipStretch}) {
    auto clip = figureClip(e, name);
    ASSERT_TRUE(clip);
    FigureSampler sampler(*clip);
    ASSERT_EQ(sampler.boneCount(), static_cast<int>(humanoidBones().size()));
    // Reused for every time, so the sampler must replace what it holds; if it appended, the size
    // check would fail at the second time.
    std::vector<Shape> shapes;
    for (float t : {0.0f, 0.005f, 0.13f, 0.5f, 0.77f, 0.995f, 1.0f}) {
      // Each bone by name: its keys sampled at t (else its rest pose), under its parent.
      std::map<std::string, Mat4> toRoot;
      std::vector<Mat4> expected;
      for (const FigureBone& b : humanoidBones()) {
        Vec3 pos = b.position;
        Quat rot = Quat::fromEuler(b.euler);
        // A bone the clip does not key keeps its rest pose. A keyed one takes its rotation from
        // the clip, but its position only if the keys have one.
        if (auto pose = clip->sample(b.name, t)) {
          rot = pose->rotation;
          if (pose->position) pos = *pose->position;
        }
        Mat4 local = Mat4::trs(pos, rot, Vec3::one());
        // Parents must come before their children in humanoidBones, since at() throws for a parent
        // not yet placed. The factors keep this order because matrix products depend on it, and
        // even a regrouped product could round differently.
        toRoot[b.name] = b.parent.empty() ? local : toRoot.at(b.parent) * local;
        expected.push_back(toRoot[b.name]);
      }
      // A reference to the sampler's own matrices. The shapes call after it uses the same t, so
      // the matrices checked below still belong to this time.
      const std::vector<Mat4>& posed = sampler.pose(t);
      sampler.shapes(t, rootToWorld, shapes);
      std::vector<FigureSample> samples = sampleFigure(*clip, t);
      ASSERT_EQ(shapes.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        const FigureBone& b = humanoidBones()[i];
        SCOPED_TRACE(std::string(name) + " t=" + std::to_string(t) + " " + b.name);
        EXPECT_TRUE(sameBits(posed[i].m, expected[i].m, sizeof expected[i].m));
        EXPECT_TRUE(sameBits(samples[i].boneToRoot.m, expected[i].m, sizeof expected[i].m));
        EXPECT_EQ(samples[i].bone, b.name);
        // The expected capsule goes through the collider's own placing function, with the root
        // applied after the bone's matrix.
        const Shape placed = CapsuleCollider::place(b.center, b.radius, b.height,
                                                    static_cast<CapsuleCollider::Axis>(b.axis),
                                                    rootToWorld * expected[i]);
        EXPECT_TRUE(sameShape(shapes[i], placed));
      }
    }
  }
}

// Obstacle box fixed in the world, with its own contact count.
GameObject* obstacle(Engine& e, const std::string& name, Vec3 at, Vec3 size) {
  GameObject* o = e.createObject(name);
  o->setTag("Enemy");
  o->transform().setPosition(at);
  o->addComponent<BoxCollider>()->size = size;
  return o;
}

// Looks at the contacts of the latest physics step, so a frame must run after a pose changes
// before the answer counts.
bool touchesFigure(Engine& e, GameObject* obstacleObject, GameObject* figure) {
  for (auto [a, b] : e.system<PhysicsWorld>().contacts()) {
    GameObject* x = &a->gameObject();
    GameObject* y = &b->gameObject();
    // A contact may list its two colliders in either order. The swap puts the obstacle second, so
    // one test covers both.
    if (x == obstacleObject) std::swap(x, y);
    if (y == obstacleObject && x->transform().isChildOf(&figure->transform())) return true;
  }
  return false;
}

TEST(HumanoidFigure, SteeringMovesALimbOutOfOneObstacleAndIntoAnother) {
  // Posts at shoulder height on either side: the left one holds the reaching arm at 0, the right
  // one at 1; in the middle the figure is clear of both.
  FigureScene s;
  GameObject* left = obstacle(s.engine, "LeftPost", {-1.0f, 1.4f, 0}, {0.2f, 0.6f, 0.4f});
  GameObject* right = obstacle(s.engine, "RightPost", {1.0f, 1.4f, 0}, {0.2f, 0.6f, 0.4f});
  std::vector<int> leftAt, rightAt;
  std::string trace;
  for (int i = 0; i <= 20; ++i) {
    float t = i / 20.0f;
    s.steer(kClipLean, t);
    // A frame steps physics before it animates. Without this second frame the contacts would
    // belong to the slider value before.
    s.engine.frame(0.02f);  // the pose of this frame is tested in the next physics step
    bool l = touchesFigure(s.engine, left, s.figure), r = touchesFigure(s.engine, right, s.figure);
    if (l) leftAt.push_back(i);
    if (r) rightAt.push_back(i);
    // A step touching both posts would show as L, so the trace cannot rule that out; the
    // comparison of leftAt and rightAt below does.
    trace += (l ? 'L' : (r ? 'R' : '.'));
  }
  std::printf("lean sweep 0..1 (L left post, R right post): %s\n", trace.c_str());
  ASSERT_FALSE(leftAt.empty());
  ASSERT_FALSE(rightAt.empty());
  EXPECT_EQ(leftAt.front(), 0) << "the start of the clip reaches into the left post";
  EXPECT_EQ(rightAt.back(), 20) << "the end of the clip reaches into the right post";
  EXPECT_LT(leftAt.back(), rightAt.front()) << "never in both";
  // An unbroken run has as many entries as its span: hits at 0, 1 and 2 give 3 and 3, while hits
  // at 0, 1 and 3 would span 4 with only 3 entries.
  EXPECT_EQ(leftAt.back() - leftAt.front() + 1, static_cast<int>(leftAt.size()))
      << "one stretch of contact, so one enter and one exit";
  EXPECT_TRUE(trace.find("...") != std::string::npos) << "clear of both in the middle";
}

TEST(HumanoidFigure, ZeroStepEvaluateOnADisabledAnimatorMovesTheCollidersForTheNextStep) {
  FigureScene s;
  GameObject* bar = obstacle(s.engine, "LowBar", {0, 1.6f, 0}, {3, 0.2f, 0.6f});
  s.anim->setEnabled(false);
  s.anim->play(kClipStretch, 0, 0.0f);  // deep crouch: under the bar
  s.anim->evaluate(0);
  // One frame is enough here, because evaluate has already moved the colliders before this frame's
  // physics step. Steering needs two.
  s.engine.frame(0.02f);
  EXPECT_FALSE(touchesFigure(s.engine, bar, s.figure));
  s.anim->play(kClipStretch, 0, 1.0f);  // stretched: through the bar
  s.anim->evaluate(0);
  s.engine.frame(0.02f);
  EXPECT_TRUE(touchesFigure(s.engine, bar, s.figure));
}

// ---------------------------------------------------------------- silhouettes

TEST(HumanoidClips, SweepGivesTwoClearlyDifferentContinuousSilhouettes) {
  Engine e;
  ASSERT_TRUE(loadFigureClips(e, kClipFolder));
  auto lean = figureClip(e, kClipLean);
  auto stretch = figureClip(e, kClipStretch);
  ASSERT_TRUE(lean && stretch);
  std::printf("%-5s | %-38s | %-38s\n", "t", "anim1_1 bounds x / y / z", "anim2 bounds x / y / z");
  // Low enough that the first sample passes the rising checks, having nothing before it to compare
  // with.
  float prevLeanX = -1e9f, prevHeight = -1e9f;
  Aabb prevL = figureBounds(sampleFigureShapes(*lean, 0));
  Aabb prevS = figureBounds(sampleFigureShapes(*stretch, 0));
  float minDifference = 1e9f;
  for (int i = 0; i <= 100; ++i) {
    float t = i / 100.0f;
    Aabb l = figureBounds(sampleFigureShapes(*lean, t));
    Aabb s = figureBounds(sampleFigureShapes(*stretch, t));
    if (i % 10 == 0)
      std::printf(
          "%-5.2f | x %5.2f..%5.2f y %4.2f..%4.2f z %5.2f..%5.2f | x %5.2f..%5.2f y "
          "%4.2f..%4.2f z %5.2f..%5.2f\n",
          t, l.min.x, l.max.x, l.min.y, l.max.y, l.min.z, l.max.z, s.min.x, s.max.x, s.min.y,
          s.max.y, s.min.z, s.max.z);
    // Continuity: a slider step of 0.01 moves no bound by more than 0.1 units.
    for (auto [now, before] : {std::pair{l, prevL}, std::pair{s, prevS}}) {
      // The length of a corner's shift is at least its change on any one axis, so this limits x, y
      // and z at once.
      EXPECT_LT((now.min - before.min).length(), 0.1f) << "t=" << t;
      EXPECT_LT((now.max - before.max).length(), 0.1f) << "t=" << t;
    }
    prevL = l;
    prevS = s;
    // anim1_1 travels left to right; anim2 grows from crouch to stretch.
    float leanX = l.center().x;
    // Each sample is compared with the one before, so leaning back anywhere on the way fails, not
    // just a wrong end. The small margin allows for rounding.
    EXPECT_GE(leanX, prevLeanX - 1e-3f) << "t=" << t;
    prevLeanX = leanX;
    EXPECT_GE(s.max.y, prevHeight - 1e-3f) << "t=" << t;
    prevHeight = s.max.y;
    // Adds the distances between the two lower corners and between the two upper ones, so it is
    // zero only when the bounds are equal.
    float diff = (l.min - s.min).length() + (l.max - s.max).length();
    if (i % 25 == 0) minDifference = std::min(minDifference, diff);
  }
  Aabb l0 = figureBounds(sampleFigureShapes(*lean, 0));
  Aabb l1 = figureBounds(sampleFigureShapes(*lean, 1));
  EXPECT_LT(l0.center().x, -0.3f);
  EXPECT_GT(l1.center().x, 0.3f);
  Aabb s0 = figureBounds(sampleFigureShapes(*stretch, 0));
  Aabb s1 = figureBounds(sampleFigureShapes(*stretch, 1));
  EXPECT_LT(s0.max.y, 1.3f) << "deep crouch";
  EXPECT_GT(s1.max.y, 2.1f) << "arms up";
  EXPECT_GT(minDifference, 0.3f) << "the clips differ at 0, 0.25, 0.5, 0.75 and 1";
}

// Writes the ranges as text and puts their total length in share. Ranges 0 to 0.25 and 0.6 to 1
// give "[0.00..0.25] [0.60..1.00]" and 0.65; no ranges give "none" and 0.
std::string describe(const std::vector<TimeRange>& ranges, float* share) {
  std::string out;
  *share = 0;
  char buf[48];
  for (const TimeRange& r : ranges) {
    std::snprintf(buf, sizeof buf, "%s[%.2f..%.2f]", out.empty() ? "" : " ", r.from, r.to);
    out += buf;
    *share += r.to - r.from;
  }
  return out.empty() ? "none" : out;
}

TEST(HumanoidClips, DifferentObstaclesNeedDifferentSliderRanges) {
  Engine e;
  ASSERT_TRUE(loadFigureClips(e, kClipFolder));
  auto lean = figureClip(e, kClipLean);
  auto stretch = figureClip(e, kClipStretch);
  struct Case {
    const char* name;
    // Borrowed from lean and stretch, which outlive the cases.
    const PoseClip* clip;
    Shape obstacle;
  };
  const Case cases[] = {
      {"anim1_1 wall on the left", lean.get(), Shape::box({-0.75f, 1, 0}, {0.25f, 1, 0.2f})},
      {"anim1_1 wall on the right", lean.get(), Shape::box({0.75f, 1, 0}, {0.25f, 1, 0.2f})},
      {"anim2 bar at head height", stretch.get(), Shape::box({0, 1.45f, 0}, {1.5f, 0.1f, 0.2f})},
      {"anim2 block at the knees", stretch.get(), Shape::box({0, 0.35f, 0.55f}, {1, 0.35f, 0.1f})},
  };
  std::vector<std::string> ranges;
  for (const Case& c : cases) {
    float share = 0;
    std::string r = describe(figureClearRanges(*c.clip, {c.obstacle}), &share);
    std::printf("%-28s clears at %s\n", c.name, r.c_str());
    // The share is a part of the whole slider. Too little would make the obstacle hardly passable,
    // and too much would let nearly any pose through.
    EXPECT_GT(share, 0.1f) << c.name << " can be cleared";
    EXPECT_LT(share, 0.8f) << c.name << " asks for a pose";
    ranges.push_back(r);
  }
  // The texts are compared, so the ranges must differ by enough to show at two decimals.
  EXPECT_NE(ranges[0], ranges[1]);
  EXPECT_NE(ranges[2], ranges[3]);
}

TEST(HumanoidClips, ClearRangesFollowTheFigurePlacement) {
  // The same post beside the track: clear in the middle of the lean clip for a figure at the
  // origin; a figure moved 3 units to the side clears it at every time.
  Engine e;
  ASSERT_TRUE(loadFigureClips(e, kClipFolder));
  auto lean = figureClip(e, kClipLean);
  // Shape::box takes half extents, so this is the left post of the steering test, whose full size
  // is 0.2 by 0.6 by 0.4.
  std::vector<Shape> post = {Shape::box({-1.0f, 1.4f, 0}, {0.1f, 0.3f, 0.2f})};
  auto atOrigin = figureClearRanges(*lean, post);
  // One range that starts after 0 and lasts to 1: the arm begins in the post, leaves it once and
  // does not come back.
  ASSERT_EQ(atOrigin.size(), 1u);
  EXPECT_GT(atOrigin[0].from, 0.0f);
  EXPECT_FLOAT_EQ(atOrigin[0].to, 1.0f);
  // Moves the figure to x = 3, away from the post at x = -1. The whole slider must come back as
  // one unbroken range.
  auto aside = figureClearRanges(*lean, post, Mat4::trs({3, 0, 0}, Quat::identity(), {1, 1, 1}));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_FLOAT_EQ(aside[0].from, 0.0f);
  EXPECT_FLOAT_EQ(aside[0].to, 1.0f);
  // This box reaches from -3 to 3 in x and from -2 to 4 in y and swallows the figure at every
  // time. Never being clear gives an empty list and not a range of no length.
  EXPECT_TRUE(figureClearRanges(*lean, {Shape::box({0, 1, 0}, {3, 3, 3})}).empty());
}

}  // namespace
