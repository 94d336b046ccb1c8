// Trigger colliders: exact overlap tests for every shape pair under transforms, and the contact
// notices of the physics world (pairing, order, hiding/disabling/destroying mid-contact).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/physics.h"
#include "support/contact_recorder.h"

using namespace engine;

namespace {

using Log = testing_support::ContactLog;
using Recorder = testing_support::ContactRecorder;

// Moves its object along world z every physics step.
class Mover : public Component {
 public:
  // perStep is a signed distance for one physics step, not a speed per second: -0.5 carries the
  // object 0.5 units toward -z on each step, whatever frame time the test passes.
  explicit Mover(float perStep) : perStep_(perStep) {}
  // The shift is in world space, so a turned parent would not bend the path away from z. The tests
  // count on this when they work out a position as start plus steps times perStep.
  void fixedUpdate() override { transform().translate({0, 0, perStep_}, Space::World); }

 private:
  float perStep_;
};

// A default Pose is the identity, so {} in the case table means no offset, no turn and no scaling.
// Euler angles are in degrees, as the 45 and 90 in the cases show.
struct Pose {
  Vec3 position{};
  Vec3 euler{};
  // Scale has to default to one and not to zero like the other fields; a zero scale would flatten
  // any collider whose case leaves the pose out.
  Vec3 scale{1, 1, 1};
};

enum class Kind { Sphere, Capsule, Box };

// Plain aggregate that describes a collider before any engine exists. The helpers below fill it by
// position, so changing the order of the fields silently changes what their braces mean.
struct ColliderRecord {
  Kind kind;
  Vec3 a{};  // sphere/capsule: (radius, height, axis); box: size
  Pose self{};
  Pose parent{};  // the object sits under a parent with this pose
  // Offset of the shape inside its own object, copied to the collider by make(). The three helpers
  // leave it at zero, so the table places shapes through the poses alone.
  Vec3 center{};
};

// Takes a position and not a full pose, since turning a sphere about its centre changes nothing.
// Scaling is tested through the parent pose.
ColliderRecord sphere(float r, Vec3 at, Pose parent = {}) {
  return {Kind::Sphere, {r, 0, 0}, {at, {}, {1, 1, 1}}, parent, {}};
}
// h is the full length including both round ends, so capsule(0.5f, 2, 1, {}) reaches y = 1 and has
// a straight core of length 1. The axis is 0, 1 or 2 for x, y or z and travels as a float;
// integers this small survive that exactly.
ColliderRecord capsule(float r, float h, int axis, Pose self, Pose parent = {}) {
  return {Kind::Capsule, {r, h, static_cast<float>(axis)}, self, parent, {}};
}
ColliderRecord box(Vec3 size, Pose self, Pose parent = {}) {
  return {Kind::Box, size, self, parent, {}};
}

// Builds two objects for one record, a plain parent and the child that carries the collider, so
// the same path covers rotated and scaled parents. A case with no parent pose still gets a parent,
// at identity. The returned pointer is good only as long as the engine and the object live.
Collider* make(Engine& e, const std::string& name, const ColliderRecord& s) {
  GameObject* p = e.createObject(name + "Parent");
  p->transform().setLocalPosition(s.parent.position);
  p->transform().setLocalEulerAngles(s.parent.euler);
  p->transform().setLocalScale(s.parent.scale);
  GameObject* o = e.createObject(name, &p->transform());
  // Local setters leave the parent's pose to be combined on top. World setters would aim for a
  // final pose instead and cancel the parent offset that the case wants to test.
  o->transform().setLocalPosition(s.self.position);
  o->transform().setLocalEulerAngles(s.self.euler);
  o->transform().setLocalScale(s.self.scale);
  Collider* c = nullptr;
  switch (s.kind) {
    case Kind::Sphere: {
      auto* x = o->addComponent<SphereCollider>();
      x->radius = s.a.x;
      c = x;
      break;
    }
    case Kind::Capsule: {
      auto* x = o->addComponent<CapsuleCollider>();
      x->radius = s.a.x;
      x->height = s.a.y;
      // Undoes the float packing done by capsule(): back to an integer first, then to the enum.
      x->direction = static_cast<CapsuleCollider::Axis>(static_cast<int>(s.a.z));
      c = x;
      break;
    }
    case Kind::Box: {
      auto* x = o->addComponent<BoxCollider>();
      x->size = s.a;
      c = x;
      break;
    }
  }
  c->center = s.center;
  return c;
}

// overlap is the expected answer for both the direct shape test and the physics world. Shapes that
// exactly touch count as overlapping, so 0.5 + 0.25 at distance 0.75 is true.
struct OverlapCase {
  const char* name;
  ColliderRecord a, b;
  bool overlap;
};

// GoogleTest finds this overload by argument lookup and prints the case name on failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const OverlapCase& c, std::ostream* os) {
  *os << c.name;
}

// Separation used by the "just apart" cases. It is far above float rounding at these sizes yet
// small enough to expose a padded test: radii 0.5 and 0.25 touch at 0.75 and must be apart at
// 0.751.
constexpr float kGap = 1e-3f;

// Every shape pair, touching and just apart, rotated, and under scaled parents.
const OverlapCase kOverlapCases[] = {
    // sphere / sphere
    {"sphere-sphere touching", sphere(0.5f, {0, 0, 0}), sphere(0.25f, {0.75f, 0, 0}), true},
    {"sphere-sphere just apart", sphere(0.5f, {0, 0, 0}), sphere(0.25f, {0.75f + kGap, 0, 0}),
     false},
    {"sphere-sphere diagonal apart inside bounds", sphere(0.5f, {0, 0, 0}),
     sphere(0.5f, {0.8f, 0.8f, 0}), false},
    {"sphere under parent scaled x2 grows its radius", sphere(0.5f, {0, 0, 0}, {{}, {}, {2, 1, 1}}),
     sphere(0.5f, {1.5f - kGap, 0, 0}), true},
    {"sphere under parent scaled x2 just apart", sphere(0.5f, {0, 0, 0}, {{}, {}, {2, 1, 1}}),
     sphere(0.5f, {1.5f + kGap, 0, 0}), false},
    // sphere / capsule
    {"sphere touches capsule side", sphere(0.25f, {0.75f, 0.3f, 0}), capsule(0.5f, 2, 1, {}), true},
    {"sphere just off capsule side", sphere(0.25f, {0.75f + kGap, 0.3f, 0}),
     capsule(0.5f, 2, 1, {}), false},
    {"sphere touches capsule end cap", sphere(0.25f, {0, 1.25f, 0}), capsule(0.5f, 2, 1, {}), true},
    {"sphere near capsule cap corner apart", sphere(0.25f, {0.6f, 1.1f, 0}),
     capsule(0.5f, 2, 1, {}), false},
    {"sphere touches capsule laid along x by rotation", sphere(0.25f, {1.25f, 0, 0}),
     capsule(0.5f, 2, 1, {{}, {0, 0, 90}}), true},
    {"sphere misses capsule laid along x (was along y)", sphere(0.25f, {0, 1.2f, 0}),
     capsule(0.5f, 2, 1, {{}, {0, 0, 90}}), false},
    {"capsule stretched by parent y scale reaches sphere", sphere(0.25f, {0, 2.2f, 0}),
     capsule(0.5f, 2, 1, {}, {{}, {}, {1, 2, 1}}), true},
    {"capsule radius scaled by the larger cross scale", sphere(0.25f, {0, 0, 1.2f}),
     capsule(0.5f, 2, 1, {}, {{}, {}, {1, 1, 2}}), true},
    // capsule / capsule
    {"parallel capsules touching", capsule(0.5f, 2, 1, {}), capsule(0.25f, 2, 1, {{0.75f, 0, 0}}),
     true},
    {"parallel capsules just apart", capsule(0.5f, 2, 1, {}),
     capsule(0.25f, 2, 1, {{0.75f + kGap, 0, 0}}), false},
    {"crossing capsules touching", capsule(0.25f, 2, 0, {}), capsule(0.25f, 2, 2, {{0, 0.5f, 0}}),
     true},
    {"crossing capsules just apart", capsule(0.25f, 2, 0, {}),
     capsule(0.25f, 2, 2, {{0, 0.5f + kGap, 0}}), false},
    {"capsule end caps meet end to end", capsule(0.25f, 2, 1, {}),
     capsule(0.25f, 2, 1, {{0, 2, 0}}), true},
    {"capsule tilted toward the other reaches it", capsule(0.2f, 2, 1, {}),
     capsule(0.2f, 2, 1, {{0.9f, 0, 0}, {0, 0, 45}}), true},
    {"capsule tilted in depth misses", capsule(0.2f, 2, 1, {}),
     capsule(0.2f, 2, 1, {{0.9f, 0, 0}, {45, 0, 0}}), false},
    // box / sphere
    {"sphere touches box face", box({2, 2, 2}, {}), sphere(0.5f, {1.5f, 0, 0}), true},
    {"sphere just off box face", box({2, 2, 2}, {}), sphere(0.5f, {1.5f + kGap, 0, 0}), false},
    {"sphere off box corner though bounds overlap", box({2, 2, 2}, {}),
     sphere(0.5f, {1.4f, 1.4f, 1.4f}), false},
    {"sphere inside box", box({2, 2, 2}, {}), sphere(0.1f, {0.2f, 0.2f, 0}), true},
    {"box rotated 45 brings its edge to the sphere", box({2, 2, 2}, {{}, {0, 0, 45}}),
     sphere(0.5f, {1.8f, 0, 0}), true},
    {"axis-aligned box misses the same sphere", box({2, 2, 2}, {}), sphere(0.5f, {1.8f, 0, 0}),
     false},
    {"box scaled by a rotated parent keeps its long side",
     box({1, 1, 1}, {}, {{}, {0, 90, 0}, {4, 1, 1}}), sphere(0.25f, {0, 0, 2.2f}), true},
    {"box sheared by a scaled parent reaches its long tip",
     box({1, 1, 1}, {{}, {0, 0, 45}}, {{}, {}, {3, 1, 1}}), sphere(0.05f, {2.0f, 0, 0}), true},
    {"box sheared by a scaled parent stays thin across",
     box({1, 1, 1}, {{}, {0, 0, 45}}, {{}, {}, {3, 1, 1}}), sphere(0.05f, {0, 0.9f, 0}), false},
    // box / capsule
    {"capsule lies on the box top", box({2, 1, 2}, {}), capsule(0.25f, 3, 0, {{0, 0.75f, 0}}),
     true},
    {"capsule just above the box top", box({2, 1, 2}, {}),
     capsule(0.25f, 3, 0, {{0, 0.75f + kGap, 0}}), false},
    {"capsule through the box", box({1, 1, 1}, {}), capsule(0.1f, 4, 2, {}), true},
    {"capsule passes a box edge diagonally apart", box({2, 2, 2}, {}),
     capsule(0.2f, 4, 2, {{1.2f, 1.2f, 0}}), false},
    {"capsule grazes a box edge diagonally", box({2, 2, 2}, {}),
     capsule(0.2f, 4, 2, {{1.14f, 1.14f, 0}}), true},
    {"capsule end reaches a rotated box corner", box({2, 2, 2}, {{}, {0, 0, 45}}),
     capsule(0.25f, 1, 1, {{0, 1.9f, 0}}), true},
    {"capsule end short of a rotated box corner", box({2, 2, 2}, {{}, {0, 0, 45}}),
     capsule(0.25f, 1, 1, {{0, 1.92f, 0}}), false},
    // box / box
    {"boxes touching faces", box({2, 2, 2}, {}), box({1, 1, 1}, {{1.5f, 0, 0}}), true},
    {"boxes just apart", box({2, 2, 2}, {}), box({1, 1, 1}, {{1.5f + kGap, 0, 0}}), false},
    {"rotated box corner pokes into a box", box({2, 2, 2}, {}),
     box({1, 1, 1}, {{1.6f, 0, 0}, {0, 0, 45}}), true},
    {"rotated box corner just short", box({2, 2, 2}, {}),
     box({1, 1, 1}, {{1.72f, 0, 0}, {0, 0, 45}}), false},
    {"edge-to-edge boxes apart though bounds overlap", box({1, 1, 1}, {{}, {45, 0, 0}}),
     box({1, 1, 1}, {{1.2f, 0.85f, 0}, {0, 0, 45}}), false},
    {"box stretched by parent scale reaches", box({1, 1, 1}, {}, {{}, {}, {3, 1, 1}}),
     box({1, 1, 1}, {{2, 0, 0}}), true},
};

class OverlapTable : public ::testing::TestWithParam<OverlapCase> {};

// Checks a table row in two ways, by calling overlaps() on the placed shapes and by letting the
// world find the contact. Many false rows have overlapping bounds, so a bounds check alone would
// fail them: a capsule axis at (1.2, 1.2) is 0.2 * sqrt(2) = 0.283 from the box edge at (1, 1),
// more than its radius 0.2, while at 1.14 the distance is 0.198.
TEST_P(OverlapTable, ExactTestAndWorldContactAgree) {
  const OverlapCase& c = GetParam();
  // Runs the row with A created first and then with B created first, each in a fresh engine,
  // because creation order decides which side of the pair comes first and must not change the
  // answer.
  for (bool bFirst : {false, true}) {
    Engine e;
    auto log = std::make_shared<std::vector<std::string>>();
    Collider* b = bFirst ? make(e, "B", c.b) : nullptr;
    Collider* a = make(e, "A", c.a);
    if (!b) b = make(e, "B", c.b);
    // Only A gets a recorder, so a contact adds one line to the log and not two. That is why the
    // size below is compared with 1.
    a->gameObject().addComponent<Recorder>(log);
    // Asked before any frame has run, so the shapes must come straight from the current
    // transforms. The swapped call catches a shape pair that is handled correctly in one argument
    // order only.
    EXPECT_EQ(overlaps(a->worldShape(), b->worldShape()), c.overlap) << c.name;
    EXPECT_EQ(overlaps(b->worldShape(), a->worldShape()), c.overlap) << c.name << " (swapped)";
    // One frame of 0.02 runs one physics step here; the other tests rely on the same ratio when
    // they count steps by frames.
    e.frame(0.02f);
    EXPECT_EQ(e.system<PhysicsWorld>().inContact(*a, *b), c.overlap) << c.name;
    // make() never sets isTrigger, so this count relies on the default letting the pair report;
    // two solid colliders would overlap without a notice.
    EXPECT_EQ(log->size(), c.overlap ? 1u : 0u) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPair, OverlapTable, ::testing::ValuesIn(kOverlapCases),
                         [](const auto& p) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name and requires the names to be unique. "sphere-sphere
                           // touching" becomes sphere_sphere_touching, so two rows may not differ
                           // by punctuation alone.
                           std::string n = p.param.name;
                           // The cast matters because isalnum is undefined for negative values,
                           // which a plain char can hold.
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Compares direction and sign within 1e-4 per component, so an axis that points the opposite way
// fails even though it would describe the same box.
void expectAxis(Vec3 got, Vec3 want) {
  EXPECT_NEAR(got.x, want.x, 1e-4f);
  EXPECT_NEAR(got.y, want.y, 1e-4f);
  EXPECT_NEAR(got.z, want.z, 1e-4f);
}

TEST(ShapePlacement, CapsuleUnderNonUniformScaleKeepsCapsRound) {
  // Height 2, radius 0.5 along y under scale (1, 3, 1): 6 units end to end, radius stays 0.5.
  Mat4 m = Mat4::trs({}, Quat::identity(), {1, 3, 1});
  // Only the scale along the capsule's axis may lengthen it; the radius follows the larger of the
  // two cross scales, here 1 and 1. Scaling the radius by 3 as well would make the caps too wide.
  Shape s = CapsuleCollider::place({}, 0.5f, 2, CapsuleCollider::Axis::Y, m);
  EXPECT_NEAR(s.radius, 0.5f, 1e-5f);
  // p0 and p1 are the centres of the caps, not the tips. The core is 6 - 2 * 0.5 = 5 long, and
  // adding both radii gives back the full 6.
  EXPECT_NEAR((s.p1 - s.p0).length() + 2 * s.radius, 6.0f, 1e-4f);
  Aabb box = s.bounds();
  EXPECT_NEAR(box.min.y, -3, 1e-4f);
  EXPECT_NEAR(box.max.x, 0.5f, 1e-4f);
}

TEST(ShapePlacement, ShearedBoxIsItsParallelepipedsBoundingBoxAlongPrincipalAxes) {
  // A unit box turned 45 degrees under a parent scaled (3, 1, 1) is a rhombus 4.24 wide and
  // 1.41 high; the placed box covers exactly that, and a rigid placement stays exact.
  Mat4 m = Mat4::trs({}, Quat::identity(), {3, 1, 1}) *
           Mat4::trs({}, Quat::fromEuler({0, 0, 45}), {1, 1, 1});
  // The parent's scale is the left factor, so it acts after the turn and shears the box. A corner
  // of the turned box lies at 0.5 * sqrt(2) = 0.707 on x, and times 3 that is 2.121, the same as
  // 1.5 * sqrt(2). With the factors swapped the result would be a long box turned by 45 degrees.
  Aabb b = transformShape(Shape::box({}, {0.5f, 0.5f, 0.5f}), m).bounds();
  EXPECT_NEAR(b.max.x, 1.5f * std::sqrt(2.0f), 1e-3f);
  EXPECT_NEAR(b.max.y, 0.5f * std::sqrt(2.0f), 1e-3f);
  EXPECT_NEAR(b.max.z, 0.5f, 1e-4f);
  Mat4 rigid = Mat4::trs({1, 2, 3}, Quat::fromEuler({10, 20, 30}), {2, 2, 2});
  // The scale is the same on all axes, so there is no shear and the half extents simply double:
  // 0.5, 1, 1.5 become 1, 2, 3. They must also stay in x, y, z order and not be sorted by length.
  Shape r = transformShape(Shape::box({}, {0.5f, 1, 1.5f}), rigid);
  EXPECT_NEAR(r.halfExtents.x, 1, 1e-4f);
  EXPECT_NEAR(r.halfExtents.y, 2, 1e-4f);
  EXPECT_NEAR(r.halfExtents.z, 3, 1e-4f);
  // The stored axis is a unit direction with the rotation applied; the factor 2 belongs in the
  // half extents and must not appear here too.
  expectAxis(r.axes[0], Quat::fromEuler({10, 20, 30}).rotate({1, 0, 0}));
}

TEST(ShapePlacement, SphereShapedCapsuleStretchesAlongItsAxis) {
  Mat4 m = Mat4::trs({}, Quat::identity(), {1, 4, 1});
  // Height 1 with radius 0.5 leaves a core of length zero. Stretching just the core would keep it
  // zero, so the full height has to be scaled first: 1 * 4 = 4, a reach of 2 along y, with the
  // radius still 0.5.
  Shape s = CapsuleCollider::place({}, 0.5f, 1, CapsuleCollider::Axis::Y, m);
  EXPECT_NEAR(s.bounds().max.y, 2.0f, 1e-4f);
  EXPECT_NEAR(s.bounds().max.x, 0.5f, 1e-4f);
}

// ---------------------------------------------------------------- contact notices

struct World {
  Engine engine;
  // One log for all recorders of the world, so the order between different objects can be checked
  // too. An entry "A>B+" means A was told that it met B, and "A>B-" that the contact ended.
  Log log = std::make_shared<std::vector<std::string>>();

  // Places a sphere in world space with its own recorder and no rigidbody, so it counts as a body
  // of its own. Tests call this in a chosen order, because creation order fixes the order of the
  // notices they expect.
  GameObject* sphereAt(const std::string& name, Vec3 at, float r, bool trigger = true) {
    GameObject* o = engine.createObject(name);
    o->transform().setPosition(at);
    auto* c = o->addComponent<SphereCollider>();
    c->radius = r;
    c->isTrigger = trigger;
    o->addComponent<Recorder>(log);
    return o;
  }
  // Dereferences without a check, so the object must have been given a Recorder first.
  Recorder& rec(GameObject* o) { return *o->getComponent<Recorder>(); }
  // Returns the notices since the last call and empties the log. The swap keeps the shared vector
  // itself in place; putting a new vector into log would cut off recorders that still write to the
  // old one.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(*log);
    return out;
  }
};

using Events = std::vector<std::string>;

TEST(TriggerNotices, BothObjectsHearEnterAndExitInCreationOrder) {
  World w;
  GameObject* a = w.sphereAt("A", {0, 0, 0}, 0.5f);
  GameObject* b = w.sphereAt("B", {0, 0, 0.8f}, 0.5f);
  // The centres are 0.8 apart and the radii add up to 1, so this step starts the contact; moving B
  // to z 3 later ends it.
  w.engine.frame(0.02f);
  EXPECT_EQ(w.take(), (Events{"A>B+", "B>A+"}));
  w.engine.frame(0.02f);
  EXPECT_TRUE(w.take().empty()) << "a lasting overlap reports once";
  b->transform().setPosition({0, 0, 3});
  w.engine.frame(0.02f);
  EXPECT_EQ(w.take(), (Events{"A>B-", "B>A-"}));
  (void)a;
}

TEST(TriggerNotices, FastItemCrossingGivesExactlyOneEnterAndOneExit) {
  // An item 0.3 wide running at 0.5 units per step through a character capsule.
  World w;
  GameObject* body = w.engine.createObject("Body");
  auto* cap = body->addComponent<CapsuleCollider>();
  cap->radius = 0.25f;
  cap->height = 1.8f;
  // Lifts the capsule so that it stands on y = 0 and reaches y = 1.8; the item flies at y = 1,
  // level with its straight part.
  cap->center = {0, 0.9f, 0};
  body->addComponent<Recorder>(w.log);
  // The two overlap while the item is within 0.25 + 0.15 = 0.4 of z 0. Its positions near the body
  // are 0.5, 0 and -0.5, so only the 40th move lands inside, and a single overlapping step must
  // still give a full enter and exit.
  GameObject* item = w.sphereAt("Item", {0, 1, 20}, 0.15f);
  item->addComponent<Mover>(-0.5f);
  for (int i = 0; i < 100; ++i) w.engine.frame(0.02f);
  EXPECT_EQ(w.take(), (Events{"Body>Item+", "Item>Body+", "Body>Item-", "Item>Body-"}));
}

// A thin item (0.05 deep) that jumps 1 unit per step past a body 0.3 deep: never overlapping at
// a step, so only a continuous collider sees it.
struct ThinItemRun {
  World w;
  GameObject* body;
  GameObject* item;
  // Builds the body before the item, so Body comes first in the pairs. perStep is negative to run
  // toward the body, and setup may install callbacks on the item's recorder.
  ThinItemRun(bool continuous, float perStep, std::function<void(Recorder&)> setup = {}) {
    body = w.engine.createObject("Body");
    auto* cap = body->addComponent<CapsuleCollider>();
    cap->radius = 0.15f;
    cap->height = 1.8f;
    cap->center = {0, 0.9f, 0};
    body->addComponent<Recorder>(w.log);
    item = w.engine.createObject("Item");
    // The half makes the steps straddle the body: at 1 per step the item stands at z 0.5 and then
    // at -0.5. It would have to be within 0.15 + 0.025 = 0.175 of z 0 to overlap at a step.
    item->transform().setPosition({0, 1, 10.5f});
    auto* box = item->addComponent<BoxCollider>();
    box->size = {1, 1, 0.05f};
    box->continuous = continuous;
    item->addComponent<Recorder>(w.log);
    item->addComponent<Mover>(perStep);
    // Comes last because rec() needs the recorder added above. An empty std::function tests false,
    // so callers without a callback can leave it out.
    if (setup) setup(w.rec(item));
  }
  // Frames until the item is past the body; returns the frame numbers that had notices.
  std::vector<int> run() {
    std::vector<int> frames;
    // Always runs all 40 frames instead of stopping at the first notice, so a late or repeated one
    // would show up in the result as well.
    for (int f = 0; f < 40; ++f) {
      // Compares sizes rather than draining the log, which leaves the notices for the caller to
      // take() afterwards.
      size_t before = w.log->size();
      w.engine.frame(0.02f);
      if (w.log->size() != before) frames.push_back(f);
    }
    return frames;
  }
};

TEST(TriggerNotices, ThinFastItemIsMissedByStepTestsButCaughtWhenContinuous) {
  ThinItemRun plain(false, -1.0f);
  plain.run();
  EXPECT_TRUE(plain.w.take().empty()) << "it is never overlapping at a step";

  ThinItemRun swept(true, -1.0f);
  std::vector<int> frames = swept.run();
  // The body is crossed between two steps, on the move from 0.5 to -0.5, so enter and exit are
  // both delivered in that one frame, with both enters before the exits.
  EXPECT_EQ(swept.w.take(), (Events{"Body>Item+", "Item>Body+", "Body>Item-", "Item>Body-"}));
  EXPECT_EQ(frames.size(), 1u) << "entered and left in the step it crossed";
}

TEST(TriggerNotices, ContinuousItemThatTeleportsIsNotSwept) {
  // A step one unit longer than kMaxSweep counts as a jump and not as motion, so nothing along its
  // path is tested even though the collider is continuous.
  ThinItemRun jump(true, -Collider::kMaxSweep - 1);
  // Replaces the starting point set by the constructor, so that the first move runs from z 2.5 to
  // 1.5 - kMaxSweep. The body stands at z 0.
  jump.item->transform().setPosition({0, 1, 2.5f});
  jump.run();
  EXPECT_TRUE(jump.w.take().empty());
}

// The world closes the places of removed colliders at the next step; a continuous item that
// moves to another place then still sweeps from where it was at the last step.
TEST(TriggerNotices, CrossingIsCaughtInTheStepAfterAnEarlierColliderIsRemoved) {
  // Two ways to take a collider out of the world while its object stays alive. The pair's text is
  // used as the failure message.
  const std::vector<std::pair<const char*, std::function<void(GameObject&)>>> removals = {
      {"disabled", [](GameObject& o) { o.getComponent<Collider>()->setEnabled(false); }},
      {"hidden", [](GameObject& o) { o.setActive(false); }},
  };
  for (const auto& [how, remove] : removals) {
    World w;
    GameObject* far = w.sphereAt("Far", {0, 0, 50}, 0.5f);  // created first: the lowest place
    // Created before the body here, the reverse of ThinItemRun, so the expected notices name Item
    // first.
    GameObject* item = w.engine.createObject("Item");
    item->transform().setPosition({0, 1, 10.5f});
    auto* box = item->addComponent<BoxCollider>();
    box->size = {1, 1, 0.05f};
    box->continuous = true;
    item->addComponent<Recorder>(w.log);
    item->addComponent<Mover>(-1.0f);
    GameObject* body = w.engine.createObject("Body");
    auto* cap = body->addComponent<CapsuleCollider>();
    cap->radius = 0.15f;
    cap->height = 1.8f;
    cap->center = {0, 0.9f, 0};
    body->addComponent<Recorder>(w.log);
    for (int f = 0; f < 10; ++f) w.engine.frame(0.02f);  // the item is at z 0.5, before the body
    ASSERT_TRUE(w.take().empty()) << how;
    // Far touches nothing, so removing it gives no notice of its own; its effect is that the
    // colliders after it change places. If an item's last position stayed behind with its old
    // place, the next sweep would start from the wrong point and miss the body.
    remove(*far);
    w.engine.frame(0.02f);  // crosses the body: 0.5 -> -0.5
    EXPECT_EQ(w.take(), (Events{"Item>Body+", "Body>Item+", "Item>Body-", "Body>Item-"})) << how;
  }
}

// The sweep keeps its order from step to step; a collider that jumps from one end of a row to
// the other, or anywhere between, meets exactly the ones at its new place.
TEST(TriggerNotices, ColliderJumpingAlongARowMeetsWhatIsAtItsNewPlace) {
  World w;
  // Centres lie 2 apart from z 0 to 38 and the spheres are 0.4 in radius, so the row has gaps and
  // its members never touch each other.
  for (int i = 0; i < 20; ++i) w.sphereAt("S" + std::to_string(i), {0, 0, 2.0f * i}, 0.4f);
  GameObject* probe = w.sphereAt("P", {0, 0, 100}, 0.7f);  // reaches 1.1 from a centre
  w.engine.frame(0.02f);
  ASSERT_TRUE(w.take().empty());
  // Each row lists only what changes from the row before, so their order matters. At z 13 both S6
  // at 12 and S7 at 14 are within 1.1; at 13.05 the distances are 1.05 and 0.95, so nothing is
  // reported. Ends come before new contacts: S19's exit precedes S6's enter although S6 was
  // created earlier.
  const std::vector<std::pair<float, Events>> jumps = {
      {-0.5f, {"S0>P+", "P>S0+"}},
      {38.5f, {"S0>P-", "P>S0-", "S19>P+", "P>S19+"}},
      {13.0f, {"S19>P-", "P>S19-", "S6>P+", "P>S6+", "S7>P+", "P>S7+"}},
      {13.05f, {}},
      {200.0f, {"S6>P-", "P>S6-", "S7>P-", "P>S7-"}},
      {20.0f, {"S10>P+", "P>S10+"}},
  };
  for (const auto& [z, expected] : jumps) {
    probe->transform().setPosition({0, 0, z});
    w.engine.frame(0.02f);
    EXPECT_EQ(w.take(), expected) << "at z " << z;
  }
}

TEST(TriggerNotices, CrossingWhoseItemHidesOnEnterStillEndsOnce) {
  // The callback has to exist before the constructor returns, while the item is known only
  // afterwards. So it captures this variable by reference, and the pointer is filled in before
  // run() starts any frame.
  GameObject* itemRef = nullptr;
  ThinItemRun hide(true, -1.0f, [&](Recorder& r) {
    r.onEnter = [&itemRef](Collider&) { itemRef->setActive(false); };
  });
  itemRef = hide.item;
  hide.run();
  // Hiding the item inside its enter notice ends the contact, and the crossing has an end of its
  // own to report. The four entries show that the two do not add up to a second exit.
  EXPECT_EQ(hide.w.take(), (Events{"Body>Item+", "Item>Body+", "Body>Item-", "Item>Body-"}));
}

TEST(TriggerNotices, SeveralOverlapsAtOnceReportInPairOrder) {
  World w;
  GameObject* hub = w.sphereAt("Hub", {0, 0, 0}, 1);
  // Named C, B, D on purpose: the expected order is that of creation, not of the alphabet. Each
  // lies 1.5 from the hub, inside the joint radius of 1.6.
  w.sphereAt("C", {0, 0, -1.5f}, 0.6f);
  w.sphereAt("B", {0, 1.5f, 0}, 0.6f);
  w.sphereAt("D", {0, 0, 1.5f}, 0.6f);
  w.sphereAt("Far", {0, 0, 9}, 0.6f);
  w.engine.frame(0.02f);
  EXPECT_EQ(w.take(), (Events{"Hub>C+", "C>Hub+", "Hub>B+", "B>Hub+", "Hub>D+", "D>Hub+"}));
  // The new distances are 2.5 to C, sqrt(1 + 2.25) = 1.80 to B and 0.5 to D, against a joint
  // radius of 1.6. D's contact goes on and stays silent.
  hub->transform().setPosition({0, 0, 1});  // leaves C and B, stays in D
  w.engine.frame(0.02f);
  EXPECT_EQ(w.take(), (Events{"Hub>C-", "C>Hub-", "Hub>B-", "B>Hub-"}));
}

TEST(TriggerNotices, TwoSolidCollidersDoNotReportButATriggerWithASolidDoes) {
  World w;
  w.sphereAt("S1", {0, 0, 0}, 0.5f, false);
  w.sphereAt("S2", {0, 0, 0.5f}, 0.5f, false);
  // T lies 0.5 from S1, within 0.5 + 0.3, but 1.0 from S2, so it can meet just one of the two. The
  // solid side gets its notice as well as the trigger.
  w.sphereAt("T", {0, 0, -0.5f}, 0.3f, true);
  w.engine.frame(0.02f);
  EXPECT_EQ(w.take(), (Events{"S1>T+", "T>S1+"}));
}

TEST(TriggerNotices, CollidersOfOneBodyIgnoreEachOtherAndTheBodyHearsItsParts) {
  World w;
  GameObject* root = w.engine.createObject("Root");
  // The rigidbody on the root joins the colliders below it into one body. Root has no collider
  // itself but carries a recorder, to show that notices for its parts reach it.
  root->addComponent<Rigidbody>();
  root->addComponent<Recorder>(w.log);
  for (const char* name : {"Arm", "Leg"}) {
    GameObject* part = w.engine.createObject(name, &root->transform());
    part->addComponent<SphereCollider>()->radius = 0.5f;
    part->addComponent<Recorder>(w.log);
  }
  w.engine.frame(0.02f);
  EXPECT_TRUE(w.take().empty()) << "overlapping parts of one body are not contacts";
  w.sphereAt("Coin", {0, 0, 0.7f}, 0.3f);
  w.engine.frame(0.02f);
  // Each part is a separate pair with the coin, so Root hears of the coin twice, once through Arm
  // and once through Leg. Within a pair the part is told first, then its body, then the coin, and
  // the coin is told the part and not the root.
  EXPECT_EQ(w.take(), (Events{"Arm>Coin+", "Root>Coin+", "Coin>Arm+", "Leg>Coin+", "Root>Coin+",
                              "Coin>Leg+"}));
}

TEST(TriggerNotices, BodyMembershipFollowsReparentingAndRigidbodyChanges) {
  World w;
  GameObject* a = w.sphereAt("A", {0, 0, 0}, 0.5f);
  GameObject* b = w.sphereAt("B", {0, 0, 0.5f}, 0.5f);
  w.engine.frame(0.02f);
  ASSERT_EQ(w.take(), (Events{"A>B+", "B>A+"}));
  GameObject* root = w.engine.createObject("Root");
  Rigidbody* body = root->addComponent<Rigidbody>();
  // Root sits at the origin with no turn or scale, so reparenting does not move A. The two spheres
  // overlap during the whole test, and every notice after the first comes from a change of body
  // alone.
  a->transform().setParent(&root->transform());
  w.engine.frame(0.02f);
  EXPECT_TRUE(w.take().empty()) << "only A is in the body";
  b->transform().setParent(&root->transform());
  w.engine.frame(0.02f);
  EXPECT_EQ(w.take(), (Events{"A>B-", "B>A-"})) << "one body now";
  // Destroys the component and leaves Root in place as the parent. Removal waits for the end of
  // the frame, so the next step still sees one body and the contact returns in the step after it.
  w.engine.destroy(body);
  w.engine.frame(0.02f);  // the body is gone at the end of this frame
  w.engine.frame(0.02f);
  EXPECT_EQ(w.take(), (Events{"A>B+", "B>A+"})) << "two objects again";
}

// Hide, disable or destroy either side mid-contact: both sides hear the end exactly once, and a
// shown-again collider starts a fresh contact.
enum class Removal { Hide, DisableCollider, Destroy };

struct RemovalCase {
  const char* name;
  Removal how;
  bool first;  // remove the first-created side
};

// Prints the case name in failure messages, as the overload for OverlapCase does.
void PrintTo(const RemovalCase& c, std::ostream* os) {
  *os << c.name;
}

class RemovalPairs : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemovalPairs, EndedContactIsReportedOnceToBothSides) {
  const RemovalCase& c = GetParam();
  World w;
  GameObject* a = w.sphereAt("A", {0, 0, 0}, 0.5f);
  GameObject* b = w.sphereAt("B", {0, 0, 0.5f}, 0.5f);
  w.engine.frame(0.02f);
  ASSERT_EQ(w.take(), (Events{"A>B+", "B>A+"}));
  GameObject* gone = c.first ? a : b;
  std::string g = gone->name(), o = (c.first ? b : a)->name();
  // Hiding and disabling are followed by no frame, so both exit notices must arrive from inside
  // the call. Destroying is deferred, so that branch needs one frame before its notices can be
  // read.
  switch (c.how) {
    case Removal::Hide:
      gone->setActive(false);
      break;
    case Removal::DisableCollider:
      gone->getComponent<Collider>()->setEnabled(false);
      break;
    case Removal::Destroy:
      w.engine.destroy(gone);
      w.engine.frame(0.02f);  // destroyed at the end of this frame
      break;
  }
  Events got = w.take();
  // Sorted because this test promises that both sides hear the end once, not which of them hears
  // it first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Events{"A>B-", "B>A-"})) << "both sides, once";
  for (int i = 0; i < 3; ++i) w.engine.frame(0.02f);
  EXPECT_TRUE(w.take().empty());
  // Silence alone could hide a stale pair, so the world's contact list must be empty too.
  EXPECT_EQ(w.engine.system<PhysicsWorld>().contacts().size(), 0u);
  // The object has been freed by now and gone is a dangling pointer, so the way back is tested for
  // hiding and disabling only.
  if (c.how == Removal::Destroy) return;
  if (c.how == Removal::Hide)
    gone->setActive(true);
  else
    gone->getComponent<Collider>()->setEnabled(true);
  w.engine.frame(0.02f);
  EXPECT_EQ(w.take(), (Events{"A>B+", "B>A+"})) << g << " back in contact with " << o;
}

INSTANTIATE_TEST_SUITE_P(
    EitherSide, RemovalPairs,
    ::testing::Values(RemovalCase{"HideFirst", Removal::Hide, true},
                      RemovalCase{"HideSecond", Removal::Hide, false},
                      RemovalCase{"DisableFirst", Removal::DisableCollider, true},
                      RemovalCase{"DisableSecond", Removal::DisableCollider, false},
                      RemovalCase{"DestroyFirst", Removal::Destroy, true},
                      RemovalCase{"DestroySecond", Removal::Destroy, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TriggerNotices, HidingAParentEndsTheChildColliderContact) {
  World w;
  GameObject* item = w.engine.createObject("Item");
  GameObject* coin = w.engine.createObject("Coin", &item->transform());
  coin->addComponent<SphereCollider>()->radius = 0.3f;
  coin->addComponent<Recorder>(w.log);
  w.sphereAt("Char", {0, 0, 0.2f}, 0.3f);
  w.engine.frame(0.02f);
  ASSERT_EQ(w.take().size(), 2u);
  // Item has no collider; the notices come from the child that becomes inactive along with it, and
  // again without a frame in between.
  item->setActive(false);
  EXPECT_EQ(w.take(), (Events{"Coin>Char-", "Char>Coin-"}));
}

TEST(TriggerNotices, CallbackHidingItsOwnObjectMidDispatchStaysPaired) {
  // The coin hides itself on its first contact, as a pickup does; the character touches it and
  // a second object in the same step.
  World w;
  GameObject* ch = w.sphereAt("Char", {0, 0, 0}, 0.5f);
  GameObject* coin = w.sphereAt("Coin", {0, 0, 0.6f}, 0.3f);
  w.sphereAt("Gate", {0, 0, -0.6f}, 0.3f);
  // Runs from the coin's own enter notice, so the contact ends while the step's list of new
  // contacts is still being delivered.
  w.rec(coin).onEnter = [coin](Collider&) { coin->setActive(false); };
  w.engine.frame(0.02f);
  // The exits are nested between the enters: the coin's contact closes at once and in full, then
  // delivery goes on with Gate. The coin's "+" precedes the "-" entries, so the recorder writes
  // its line before it calls onEnter.
  EXPECT_EQ(w.take(), (Events{"Char>Coin+", "Coin>Char+", "Char>Coin-", "Coin>Char-", "Char>Gate+",
                              "Gate>Char+"}));
  for (int i = 0; i < 3; ++i) w.engine.frame(0.02f);
  EXPECT_TRUE(w.take().empty());
  (void)ch;
}

TEST(TriggerNotices, ContactWhoseColliderWentAwayBeforeItsNoticeIsDropped) {
  // Hub meets B and C in one step; B's notice hides C, whose contact never reports at all.
  World w;
  GameObject* hub = w.sphereAt("Hub", {0, 0, 0}, 1);
  GameObject* b = w.sphereAt("B", {0, 1.2f, 0}, 0.5f);
  GameObject* c = w.sphereAt("C", {0, -1.2f, 0}, 0.5f);
  // B and C are 2.4 apart and do not touch. By the time B is told, the contact between Hub and C
  // has been found but not yet announced.
  w.rec(b).onEnter = [c](Collider&) { c->setActive(false); };
  w.engine.frame(0.02f);
  // Neither an enter nor an exit for C: an end is reported only for a contact whose start was.
  // Showing C again then gives an ordinary enter.
  EXPECT_EQ(w.take(), (Events{"Hub>B+", "B>Hub+"}));
  c->setActive(true);
  w.engine.frame(0.02f);
  EXPECT_EQ(w.take(), (Events{"Hub>C+", "C>Hub+"}));
  (void)hub;
}

TEST(TriggerNotices, CallbackDestroyingTheOtherSideIsMemorySafeAndPaired) {
  // An enemy destroys what touches it; the victim is freed at the end of the frame.
  World w;
  GameObject* enemy = w.sphereAt("Enemy", {0, 0, 0}, 0.5f);
  GameObject* v1 = w.sphereAt("V1", {0, 0, 0.5f}, 0.3f);
  w.sphereAt("V2", {0, 0, -0.5f}, 0.3f);
  Engine* e = &w.engine;
  w.rec(enemy).onEnter = [e](Collider& other) { e->destroy(&other.gameObject()); };
  // V1 marks the enemy for destruction before the enemy's contact with V2 has been announced.
  // Unlike hiding, destroying waits for the end of the frame, so V2's enter still goes out to both
  // sides.
  w.rec(v1).onEnter = [e, enemy](Collider&) { e->destroy(enemy); };
  w.engine.frame(0.02f);
  Events got = w.take();
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
            (Events{"Enemy>V1+", "V1>Enemy+", "Enemy>V2+", "V2>Enemy+"}));
  // The exits fall in the same frame, when the marked objects are freed. Their order is left open,
  // so they are sorted; the four enters before them must match exactly.
  Events ends(got.begin() + 4, got.end());
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (Events{"Enemy>V1-", "Enemy>V2-", "V1>Enemy-", "V2>Enemy-"}));
  // All three are gone, Enemy through V1's callback and both victims through the enemy's.
  EXPECT_EQ(w.engine.system<PhysicsWorld>().colliderCount(), 0);
  w.engine.frame(0.02f);
  EXPECT_TRUE(w.take().empty());
}

TEST(TriggerNotices, SameScriptGivesTheSameNoticesEveryRun) {
  auto run = [] {
    World w;
    for (int i = 0; i < 12; ++i) {
      // Solid items overtake each other silently; only the trigger sees them.
      GameObject* o =
          w.sphereAt("I" + std::to_string(i), {0.1f * (i % 3), 0, 4.0f + i}, 0.4f, false);
      o->addComponent<Mover>(-0.3f - 0.05f * (i % 4));
    }
    w.sphereAt("Char", {0, 0, 0}, 0.5f);
    // 120 steps are enough for the slowest item: at 0.3 per step it travels 36 units from a start
    // no farther than z 15. The fastest moves 0.45 per step through an overlap about 1.75 deep, so
    // none can skip the character.
    for (int f = 0; f < 120; ++f) w.engine.frame(0.02f);
    return w.take();
  };
  Events first = run();
  EXPECT_EQ(first.size(), 48u) << "12 items, enter and exit, both sides";
  // The second run builds a new world and must repeat the whole sequence, order included, so
  // nothing may depend on addresses or leftover state.
  EXPECT_EQ(run(), first);
}

}  // namespace
