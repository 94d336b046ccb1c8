// Trigger colliders and the physics world that reports their contacts.
// After every physics step the world re-tests every enabled collider in world space and reports
// each new overlap once (onTriggerEnter) and each ended one once (onTriggerExit) to the
// components of both objects; a contact ended by hiding, disabling or destroying a collider or
// its object is reported as ended too, so entered and left always pair.
//
// Shapes are given in the collider object's local space (centre, size, radius, height, axis) and
// placed in the world by the transform chain: rotation, translation and scale of every ancestor.
// Under non-uniform scale a sphere takes the largest axis scale, a capsule its axis scale for the
// height and the largest other scale for the radius, and a box the length of each scaled axis,
// as common engines do. A box that a rotated child under a non-uniformly scaled parent turns
// into a parallelepiped is covered by that shape's bounding box along its principal axes.
//
// Contacts are tested at each step's poses; a collider marked continuous also reports a crossing
// that happened between two steps (see Collider::continuous).
//
// Which pairs report: two colliders on the same body (the same nearest Rigidbody ancestor, or the
// same object) never report; any other pair reports when at least one of the two is a trigger.
//
// Who hears a contact of collider C with collider O: every component on C's object, then every
// component on the object of C's attached Rigidbody (its nearest ancestor-or-self that carries
// one) if that is another object, as they are when the contact begins; each gets
// onTriggerEnter(O). Then the same for O's side with C. The contact's end goes to the same
// components (those that still exist), onTriggerExit(O) / onTriggerExit(C): a component added
// or a body joined in between does not hear an end it never heard begin. Components hear contacts
// also while disabled (a behaviour can re-enable itself on a contact), and the side being hidden or
// destroyed hears its own "left" notices.
//
// Order: after a step every ended contact is reported first, then every new one; within each
// group contacts go in the order of the colliders' creation (lower first, then its partner).
// Contacts are gathered while testing and dispatched after all tests; callbacks may hide, show,
// disable or destroy anything: a contact whose collider went away before its "entered" notice
// is dropped silently, and "left" notices caused inside a callback are delivered right after
// that callback's notice completes. Outside a dispatch, the "left" notices of a removal go out
// at once, inside the call that hid or disabled the collider (for a destroy: in the end-of-frame
// destroy pass, while both objects still exist). A collider whose object is waiting to be
// destroyed takes no part in later steps (its contacts end at the next one). Main thread only.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace engine {

// ---------------------------------------------------------------- world-space shapes

// An axis-aligned box, world units.
struct Aabb {
  Vec3 min{}, max{};
  bool overlaps(const Aabb& o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y &&
           min.z <= o.max.z && o.min.z <= max.z;
  }
  Aabb merged(const Aabb& o) const;
  Vec3 size() const { return max - min; }
  Vec3 center() const { return (min + max) * 0.5f; }
};

// One placed collision shape in some space (world, or a figure's root space).
struct Shape {
  enum class Kind : uint8_t { Sphere, Capsule, Box };
  Kind kind = Kind::Sphere;
  // Sphere: centre. Box: centre. Capsule: midpoint of the core segment.
  Vec3 center{};
  // Sphere and capsule radius, units. Unused for boxes.
  float radius = 0;
  // Capsule: the core segment's end points (equal for a capsule no longer than 2 radius).
  Vec3 p0{}, p1{};
  // Box: orthonormal axes and half extents along them, units.
  Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vec3 halfExtents{};

  static Shape sphere(Vec3 center, float radius);
  static Shape capsule(Vec3 p0, Vec3 p1, float radius);
  // An oriented box; axes must be orthonormal.
  static Shape box(Vec3 center, Vec3 halfExtents, const Vec3 axes[3]);
  static Shape box(Vec3 center, Vec3 halfExtents);  // axis-aligned

  Aabb bounds() const;
};

// Places `local` with an affine matrix (see the scale rules above).
Shape transformShape(const Shape& local, const Mat4& m);
// The shape grown by `margin` units on every side (a box's half extents, else the radius).
Shape grownShape(Shape s, float margin);
// The shape moved by `delta` world units.
Shape translatedShape(Shape s, Vec3 delta);

// True when the two shapes overlap or touch (a distance within 1e-5 units counts as touching).
bool overlaps(const Shape& a, const Shape& b);
// True when some shape of `a` overlaps some shape of `b`.
bool overlapsAny(const std::vector<Shape>& a, const std::vector<Shape>& b);

// ---------------------------------------------------------------- components

class PhysicsWorld;

// Marks the object whose subtree of colliders moves as one body: colliders under the same
// body never report contacts with each other, and the body's object hears its colliders'
// contacts. There is no dynamics; bodies are moved by their transforms (kinematic).
class Rigidbody : public Component {
 public:
  Rigidbody();
  ~Rigidbody() override;
  const char* typeName() const override { return "Rigidbody"; }
};

// Base of the three collider kinds. Registers with the PhysicsWorld while enabled and active.
class Collider : public Component {
 public:
  ~Collider() override;

  // Reports contacts as a trigger (false: a solid collider, which reports only with triggers).
  bool isTrigger = true;
  // Centre of the shape in the object's local space, units.
  Vec3 center{};
  // Also catches crossings between two steps: the collider's move since the last step
  // (translation only) is swept against the other colliders, so a thin item that passes
  // through another within one step still reports one "entered" and one "left" (both after
  // that step, entered first). For fast, thin track items. Moves longer than kMaxSweep
  // units in one step count as teleports and are not swept.
  bool continuous = false;
  static constexpr float kMaxSweep = 4.0f;

  // The shape as placed in the world now (from the current transforms).
  virtual Shape worldShape() const = 0;
  // The shape in the object's local space, before any transform.
  virtual Shape localShape() const = 0;
  Aabb worldBounds() const { return worldShape().bounds(); }

  // The object of the nearest Rigidbody on this object or an ancestor, or null. (A Rigidbody
  // waiting to be destroyed still counts until the end of the frame.)
  GameObject* attachedBody() const;
  // Creation sequence number; contacts are reported in this order.
  uint64_t serial() const { return serial_; }

  void onEnable() override;
  void onDisable() override;

 protected:
  explicit Collider(Shape::Kind kind);

 private:
  friend class PhysicsWorld;
  uint64_t serial_;
  PhysicsWorld* world_ = nullptr;  // set while registered
  uint32_t slot_ = 0;              // its place in the world's per-collider arrays while registered
  Shape::Kind kind_;               // which of the three kinds this is
  // attachedBody() cache: valid while no Rigidbody was created or deleted and no transform
  // changed parents.
  mutable GameObject* body_ = nullptr;
  mutable uint64_t bodyEpoch_ = 0;
  mutable uint64_t bodyHierarchy_ = 0;
};

class SphereCollider : public Collider {
 public:
  SphereCollider() : Collider(Shape::Kind::Sphere) {}
  float radius = 0.5f;  // local units
  Shape worldShape() const override;
  Shape localShape() const override;
  const char* typeName() const override { return "SphereCollider"; }
};

class BoxCollider : public Collider {
 public:
  BoxCollider() : Collider(Shape::Kind::Box) {}
  Vec3 size{1, 1, 1};  // full edge lengths along the local axes, local units
  Shape worldShape() const override;
  Shape localShape() const override;
  const char* typeName() const override { return "BoxCollider"; }
};

class CapsuleCollider : public Collider {
 public:
  enum class Axis : uint8_t { X = 0, Y = 1, Z = 2 };
  CapsuleCollider() : Collider(Shape::Kind::Capsule) {}
  float radius = 0.5f;  // local units
  float height = 2.0f;  // end to end including both caps, local units; at least 2 * radius
  Axis direction = Axis::Y;
  Shape worldShape() const override;
  // The capsule with these local parameters placed by `m` (what worldShape does).
  static Shape place(Vec3 center, float radius, float height, Axis axis, const Mat4& m);
  Shape localShape() const override;
  const char* typeName() const override { return "CapsuleCollider"; }
};

// ---------------------------------------------------------------- the world

// The engine system that owns the contact table. Engine::system<PhysicsWorld>() creates it; the
// colliders register themselves. Testing runs in afterPhysicsStep (after every fixedUpdate).
class PhysicsWorld : public EngineSystem {
 public:
  explicit PhysicsWorld(Engine& engine);
  ~PhysicsWorld() override;

  void afterPhysicsStep() override;
  void componentRemoved(Component& c) override;
  void destroyPendingChanged(GameObject& o, bool pending) override;

  // Tests and dispatches now (what each physics step does).
  void step();

  // The current contacts, as pairs of colliders (lower serial first), in report order.
  std::vector<std::pair<Collider*, Collider*>> contacts() const;
  bool inContact(const Collider& a, const Collider& b) const;
  int colliderCount() const { return static_cast<int>(colliders_.size() - holes_); }

  // Counters of the last step, for benchmarks and dumps.
  struct Stats {
    int colliders = 0;
    int broadPairs = 0;   // pairs whose bounds overlap
    int narrowTests = 0;  // pairs given to the exact test
    int contacts = 0;
  };
  const Stats& lastStats() const { return stats_; }

 private:
  friend class Collider;
  struct Key {
    uint64_t lo, hi;  // the two serials, lower first
    auto operator<=>(const Key&) const = default;
  };
  struct Contact {
    Key key;
    Collider* a;     // lower serial
    Collider* b;     // higher serial
    bool entered;    // its "entered" notice went out
    bool transient;  // a crossing within one step: ends right after its "entered" notice
  };
  enum class Notice : uint8_t { Enter, Exit, EndCrossing };
  struct Pending {
    Ref<Collider> a, b;
    Key key;
    Notice notice;
  };
  bool crossed(uint32_t i, uint32_t j) const;
  void sortSweep();
  void insertionSortSweep();

  void add(Collider& c);
  void remove(Collider& c, bool notify);
  void dispatch(const Pending& p);
  // The "entered" notice of one side of a contact, to the components that hear it now; they
  // are kept as the ones its "left" notice goes to.
  void deliverEnter(Collider& self, Collider& other, std::vector<Ref<Component>>& heard);
  void deliverExit(const std::vector<Ref<Component>>& heard, Collider& other);
  void drainRemovalExits();
  Contact* findContact(const Key& k);
  // Closes the places that removals left empty, keeping the order of the rest.
  void compact();

  // A collider's own shape parameters (unused ones zero), compared bit for bit to tell
  // whether its world shape must be placed again.
  struct LocalParams {
    Vec3 center{};
    // Sphere: radius. Box: size. Capsule: radius, height, axis (0, 1, 2).
    float a = 0, b = 0, c = 0;
    static LocalParams of(const Collider& c);
    bool operator==(const LocalParams& o) const;
    Shape place(Shape::Kind kind, const Mat4& m) const;  // what worldShape() gives
  };
  // What a step keeps of one registered collider, one record per slot, so a step reads the
  // collider's object and transform once each and everything else from dense arrays by slot.
  // A removal empties its slot at once (null collider); the next step closes the gaps in one
  // pass, so removing many colliders costs linear time. What a removal, a destroy or the pair
  // rules touch for many slots at once lives in arrays of its own.
  struct Slot {
    const Transform* transform = nullptr;
    // The world shape and its bounds were placed from `params` when the transform's change
    // stamp was `stamp`; while both are the same they still hold. Kept between steps also
    // because the next step sweeps a continuous collider's move from the shape.
    Shape shape;
    Aabb bounds;
    Vec3 move{};  // the swept move of this step (zero: none)
    LocalParams params;
    uint64_t stamp = 0;
    Shape::Kind kind = Shape::Kind::Sphere;
    uint8_t placed = 0;     // shape holds a shape of an earlier step
    uint8_t bodyKnown = 0;  // its entry in bodies_ holds while bodyEpoch_ and bodyHierarchy_ do
  };
  std::vector<Slot> slots_;  // index = slot
  // Per slot, apart from the records:
  std::vector<Collider*> colliders_;  // registered (null: removed)
  std::vector<uint8_t> gone_;         // its object is waiting to be destroyed
  std::vector<uint32_t> places_;      // its entry in sweep_
  std::vector<uint8_t> triggers_;     // isTrigger as of this step
  std::vector<GameObject*> bodies_;   // its body (or own object)
  // The Rigidbody epoch and hierarchy stamp the known bodies were found under.
  uint64_t bodyEpoch_ = 0, bodyHierarchy_ = 0;
  size_t holes_ = 0;               // removed slots not yet closed
  std::vector<Contact> contacts_;  // sorted by key
  struct SweepBox {
    Aabb box;
    uint32_t slot;
    uint32_t gone;
  };
  // The slots by their bounds' min z, with this step's bounds (covering the swept move); kept
  // between steps (nearly sorted).
  std::vector<SweepBox> sweep_;
  std::vector<SweepBox> jumped_;                     // reused each step: boxes out of their place
  std::vector<SweepBox> sweepMerge_;                 // reused each step
  std::vector<std::pair<uint32_t, uint32_t>> hits_;  // reused each step: overlapping boxes
  std::vector<std::pair<uint32_t, uint32_t>> candidates_;  // reused each step: slots to test
  std::vector<Contact> found_;                             // reused each step
  std::vector<Contact> crossings_;                         // reused each step
  std::vector<Contact> merged_;                            // reused each step
  std::vector<Pending> pending_;                           // reused each step
  std::vector<Pending> removalExits_;
  // By contact whose "entered" notice went out: who heard it on each side (a's, then b's). A
  // "left" notice goes to these, so that it pairs with the "entered" one even when components,
  // bodies or parents changed in between.
  struct Heard {
    std::vector<Ref<Component>> a, b;
  };
  std::map<Key, Heard> heard_;
  bool dispatching_ = false;
  Stats stats_;
};

}  // namespace engine
