#include "platform/engine/physics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace engine {
namespace {

constexpr float kTouch = 1e-5f;  // distances within this count as touching

std::atomic<uint64_t> g_nextSerial{1};
uint64_t g_bodyEpoch = 1;  // bumped whenever a Rigidbody is created or deleted

Vec3 vmin(Vec3 a, Vec3 b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
Vec3 vmax(Vec3 a, Vec3 b) {
  return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}
float comp(Vec3 v, int i) {
  return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}
void setComp(Vec3& v, int i, float f) {
  (i == 0 ? v.x : (i == 1 ? v.y : v.z)) = f;
}

// Squared distance from p to the segment a-b.
float distSqPointSegment(Vec3 p, Vec3 a, Vec3 b) {
  Vec3 ab = b - a;
  float len2 = ab.lengthSquared();
  float t = len2 > 1e-12f ? std::clamp(dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
  return (a + ab * t - p).lengthSquared();
}

// Squared distance between segments p1-q1 and p2-q2 (closest points of two segments).
float distSqSegmentSegment(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2) {
  const float eps = 1e-12f;
  Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  float a = d1.lengthSquared(), e = d2.lengthSquared(), f = dot(d2, r);
  float s = 0, t = 0;
  if (a <= eps && e <= eps) return r.lengthSquared();
  if (a <= eps) {
    t = std::clamp(f / e, 0.0f, 1.0f);
  } else {
    float c = dot(d1, r);
    if (e <= eps) {
      s = std::clamp(-c / a, 0.0f, 1.0f);
    } else {
      float b = dot(d1, d2);
      float denom = a * e - b * b;
      s = denom > eps ? std::clamp((b * f - c * e) / denom, 0.0f, 1.0f) : 0.0f;
      t = (b * s + f) / e;
      if (t < 0) {
        t = 0;
        s = std::clamp(-c / a, 0.0f, 1.0f);
      } else if (t > 1) {
        t = 1;
        s = std::clamp((b - c) / a, 0.0f, 1.0f);
      }
    }
  }
  return ((p1 + d1 * s) - (p2 + d2 * t)).lengthSquared();
}

// A point in a box's own frame (relative to its centre, along its axes).
Vec3 toBox(const Shape& box, Vec3 p) {
  Vec3 d = p - box.center;
  return {dot(d, box.axes[0]), dot(d, box.axes[1]), dot(d, box.axes[2])};
}

// Squared distance from a box-frame point to the box.
float distSqLocalPointBox(Vec3 q, Vec3 h) {
  float dx = std::max(std::fabs(q.x) - h.x, 0.0f);
  float dy = std::max(std::fabs(q.y) - h.y, 0.0f);
  float dz = std::max(std::fabs(q.z) - h.z, 0.0f);
  return dx * dx + dy * dy + dz * dz;
}

// Whether the box-frame segment a-b crosses the box (slab clipping).
bool segmentHitsBox(Vec3 a, Vec3 b, Vec3 h) {
  float t0 = 0, t1 = 1;
  Vec3 d = b - a;
  for (int i = 0; i < 3; ++i) {
    float ai = comp(a, i), di = comp(d, i), hi = comp(h, i);
    if (std::fabs(di) < 1e-12f) {
      if (ai < -hi || ai > hi) return false;
      continue;
    }
    float u0 = (-hi - ai) / di, u1 = (hi - ai) / di;
    if (u0 > u1) std::swap(u0, u1);
    t0 = std::max(t0, u0);
    t1 = std::min(t1, u1);
    if (t0 > t1) return false;
  }
  return true;
}

// Squared distance from a segment to a box. The squared distance to a convex set along a line
// is convex in the line parameter, so a golden-section search finds its minimum.
float distSqSegmentBox(const Shape& box, Vec3 p0, Vec3 p1) {
  Vec3 a = toBox(box, p0), b = toBox(box, p1);
  const Vec3 h = box.halfExtents;
  if (segmentHitsBox(a, b, h)) return 0;
  auto f = [&](float t) { return distSqLocalPointBox(a + (b - a) * t, h); };
  const float g = 0.6180339887f;
  float lo = 0, hi = 1;
  float x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
  float f1 = f(x1), f2 = f(x2);
  for (int i = 0; i < 40 && hi - lo > 1e-6f; ++i) {
    if (f1 < f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - g * (hi - lo);
      f1 = f(x1);
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + g * (hi - lo);
      f2 = f(x2);
    }
  }
  return std::min({f(0), f(1), f1, f2});
}

// Separating-axis test of two oriented boxes; touching boxes overlap.
bool boxBox(const Shape& A, const Shape& B) {
  float R[3][3], AbsR[3][3];
  const float ea[3] = {A.halfExtents.x, A.halfExtents.y, A.halfExtents.z};
  const float eb[3] = {B.halfExtents.x, B.halfExtents.y, B.halfExtents.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[i][j] = dot(A.axes[i], B.axes[j]);
      AbsR[i][j] = std::fabs(R[i][j]) + 1e-6f;  // guards parallel edges
    }
  Vec3 tw = B.center - A.center;
  const float t[3] = {dot(tw, A.axes[0]), dot(tw, A.axes[1]), dot(tw, A.axes[2])};
  float ra, rb;
  for (int i = 0; i < 3; ++i) {
    ra = ea[i];
    rb = eb[0] * AbsR[i][0] + eb[1] * AbsR[i][1] + eb[2] * AbsR[i][2];
    if (std::fabs(t[i]) > ra + rb + kTouch) return false;
  }
  for (int j = 0; j < 3; ++j) {
    ra = ea[0] * AbsR[0][j] + ea[1] * AbsR[1][j] + ea[2] * AbsR[2][j];
    rb = eb[j];
    if (std::fabs(t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j]) > ra + rb + kTouch)
      return false;
  }
  for (int i = 0; i < 3; ++i) {
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      ra = ea[i1] * AbsR[i2][j] + ea[i2] * AbsR[i1][j];
      rb = eb[j1] * AbsR[i][j2] + eb[j2] * AbsR[i][j1];
      float sep = std::fabs(t[i2] * R[i1][j] - t[i1] * R[i2][j]);
      if (sep > ra + rb + kTouch) return false;
    }
  }
  return true;
}

// Orthonormal eigenvectors of the symmetric matrix sum(v_i v_i^T), by cyclic Jacobi rotations.
void principalAxes(const Vec3 v[3], Vec3 out[3]) {
  float a[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) a[r][c] += comp(v[i], r) * comp(v[i], c);
  float e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < 12; ++sweep) {
    float off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    float diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
    if (off <= 1e-14f * diag) break;
    for (auto& pq : pairs) {
      int p = pq[0], q = pq[1];
      if (std::fabs(a[p][q]) < 1e-30f) continue;
      float theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
      float t = (theta >= 0 ? 1.0f : -1.0f) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
      float c = 1 / std::sqrt(t * t + 1), s = t * c;
      for (int k = 0; k < 3; ++k) {
        float kp = a[k][p], kq = a[k][q];
        a[k][p] = c * kp - s * kq;
        a[k][q] = s * kp + c * kq;
      }
      for (int k = 0; k < 3; ++k) {
        float pk = a[p][k], qk = a[q][k];
        a[p][k] = c * pk - s * qk;
        a[q][k] = s * pk + c * qk;
      }
      for (int k = 0; k < 3; ++k) {
        float kp = e[k][p], kq = e[k][q];
        e[k][p] = c * kp - s * kq;
        e[k][q] = s * kp + c * kq;
      }
    }
  }
  for (int k = 0; k < 3; ++k) out[k] = Vec3{e[0][k], e[1][k], e[2][k]}.normalized();
}

bool within(float distSq, float r) {
  float lim = r + kTouch;
  return distSq <= lim * lim;
}

}  // namespace

// ---------------------------------------------------------------- shapes

Aabb Aabb::merged(const Aabb& o) const {
  return {vmin(min, o.min), vmax(max, o.max)};
}

Shape Shape::sphere(Vec3 c, float r) {
  Shape s;
  s.kind = Kind::Sphere;
  s.center = c;
  s.radius = std::fabs(r);
  s.p0 = s.p1 = c;
  return s;
}

Shape Shape::capsule(Vec3 p0, Vec3 p1, float r) {
  Shape s;
  s.kind = Kind::Capsule;
  s.p0 = p0;
  s.p1 = p1;
  s.center = (p0 + p1) * 0.5f;
  s.radius = std::fabs(r);
  return s;
}

Shape Shape::box(Vec3 c, Vec3 h, const Vec3 axes[3]) {
  Shape s;
  s.kind = Kind::Box;
  s.center = c;
  s.halfExtents = {std::fabs(h.x), std::fabs(h.y), std::fabs(h.z)};
  for (int i = 0; i < 3; ++i) s.axes[i] = axes[i];
  return s;
}

Shape Shape::box(Vec3 c, Vec3 h) {
  const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return box(c, h, axes);
}

Aabb Shape::bounds() const {
  switch (kind) {
    case Kind::Sphere: {
      Vec3 r{radius, radius, radius};
      return {center - r, center + r};
    }
    case Kind::Capsule: {
      Vec3 r{radius, radius, radius};
      return {vmin(p0, p1) - r, vmax(p0, p1) + r};
    }
    case Kind::Box: {
      Vec3 e{};
      for (int i = 0; i < 3; ++i) {
        float h = comp(halfExtents, i);
        e += Vec3{std::fabs(axes[i].x), std::fabs(axes[i].y), std::fabs(axes[i].z)} * h;
      }
      return {center - e, center + e};
    }
  }
  return {center, center};
}

Shape grownShape(Shape s, float m) {
  if (s.kind == Shape::Kind::Box)
    s.halfExtents = s.halfExtents + Vec3{m, m, m};
  else
    s.radius += m;
  return s;
}

Shape translatedShape(Shape s, Vec3 d) {
  s.center += d;
  s.p0 += d;
  s.p1 += d;
  return s;
}

Shape transformShape(const Shape& s, const Mat4& m) {
  switch (s.kind) {
    case Shape::Kind::Sphere: {
      float sq = std::max(
          {m.column(0).lengthSquared(), m.column(1).lengthSquared(), m.column(2).lengthSquared()});
      return Shape::sphere(m.transformPoint(s.center), s.radius * std::sqrt(sq));
    }
    case Shape::Kind::Capsule: {
      const float sc[3] = {m.column(0).length(), m.column(1).length(), m.column(2).length()};
      // Scale the whole length (caps included) along the axis, the radius by the largest scale
      // across it, then rebuild the core segment.
      Vec3 d = s.p1 - s.p0;
      float len = d.length();
      float radiusScale;
      Vec3 dir;
      if (len > 1e-6f) {
        dir = d / len;
        int k = 0;
        float best = -1;
        for (int i = 0; i < 3; ++i)
          if (std::fabs(comp(dir, i)) > best) best = std::fabs(comp(dir, i)), k = i;
        radiusScale = std::max(sc[(k + 1) % 3], sc[(k + 2) % 3]);
      } else {
        dir = {0, 1, 0};
        radiusScale = std::max({sc[0], sc[1], sc[2]});
      }
      Vec3 e0 = m.transformPoint(s.p0 - dir * s.radius);
      Vec3 e1 = m.transformPoint(s.p1 + dir * s.radius);
      float r = s.radius * radiusScale;
      Vec3 wd = e1 - e0;
      float wlen = wd.length();
      if (wlen <= 2 * r || wlen < 1e-9f) {
        Vec3 mid = (e0 + e1) * 0.5f;
        return Shape::capsule(mid, mid, r);
      }
      Vec3 wdir = wd / wlen;
      return Shape::capsule(e0 + wdir * r, e1 - wdir * r, r);
    }
    case Shape::Kind::Box: {
      Vec3 v[3], axes[3];
      for (int i = 0; i < 3; ++i) v[i] = m.transformVector(s.axes[i] * comp(s.halfExtents, i));
      Vec3 h{v[0].length(), v[1].length(), v[2].length()};
      const Vec3 c = m.transformPoint(s.center);
      bool flat = h.x < 1e-9f || h.y < 1e-9f || h.z < 1e-9f;
      bool sheared = !flat && (std::fabs(dot(v[0], v[1])) > 1e-4f * h.x * h.y ||
                               std::fabs(dot(v[1], v[2])) > 1e-4f * h.y * h.z ||
                               std::fabs(dot(v[0], v[2])) > 1e-4f * h.x * h.z);
      if (sheared) {
        // A rotated child under a non-uniformly scaled parent is a parallelepiped. Cover it
        // with its bounding box along its principal axes (eigenvectors of sum v v^T), so no
        // overlap with the true shape is ever missed; without shear this is the box itself.
        Vec3 x[3];
        principalAxes(v, x);
        Vec3 e{};
        for (int k = 0; k < 3; ++k) {
          axes[k] = x[k];
          float ek = 0;
          for (int i = 0; i < 3; ++i) ek += std::fabs(dot(axes[k], v[i]));
          setComp(e, k, ek);
        }
        return Shape::box(c, e, axes);
      }
      // Rigid and axis-scaled placements keep the box exact; a zero scale flattens it.
      axes[0] = h.x > 1e-9f ? v[0] / h.x : Vec3{1, 0, 0};
      Vec3 y = h.y > 1e-9f ? v[1] - axes[0] * dot(v[1], axes[0]) : Vec3{};
      if (y.length() < 1e-9f) y = std::fabs(axes[0].y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
      y = y - axes[0] * dot(y, axes[0]);
      axes[1] = y.normalized();
      axes[2] = cross(axes[0], axes[1]);
      return Shape::box(c, h, axes);
    }
  }
  return s;
}

bool overlaps(const Shape& a, const Shape& b) {
  using K = Shape::Kind;
  if (!a.bounds().overlaps(b.bounds())) {
    // Bounds are exact enough to reject, except for the touching tolerance.
    Aabb ab = a.bounds(), bb = b.bounds();
    Vec3 t{kTouch, kTouch, kTouch};
    if (!Aabb{ab.min - t, ab.max + t}.overlaps(bb)) return false;
  }
  if (a.kind == K::Box && b.kind == K::Box) return boxBox(a, b);
  if (a.kind == K::Box) return overlaps(b, a);
  // a is a sphere or a capsule: its core is the segment p0-p1.
  if (b.kind == K::Box) {
    float d = a.kind == K::Sphere ? distSqLocalPointBox(toBox(b, a.center), b.halfExtents)
                                  : distSqSegmentBox(b, a.p0, a.p1);
    return within(d, a.radius);
  }
  float rsum = a.radius + b.radius;
  if (a.kind == K::Sphere && b.kind == K::Sphere)
    return within((a.center - b.center).lengthSquared(), rsum);
  if (a.kind == K::Sphere) return within(distSqPointSegment(a.center, b.p0, b.p1), rsum);
  if (b.kind == K::Sphere) return within(distSqPointSegment(b.center, a.p0, a.p1), rsum);
  return within(distSqSegmentSegment(a.p0, a.p1, b.p0, b.p1), rsum);
}

bool overlapsAny(const std::vector<Shape>& a, const std::vector<Shape>& b) {
  for (const Shape& x : a)
    for (const Shape& y : b)
      if (overlaps(x, y)) return true;
  return false;
}

// ---------------------------------------------------------------- colliders

Collider::Collider(Shape::Kind kind) : serial_(g_nextSerial++), kind_(kind) {}

Collider::~Collider() {
  if (world_) world_->remove(*this, false);
}

Rigidbody::Rigidbody() {
  ++g_bodyEpoch;
}
Rigidbody::~Rigidbody() {
  ++g_bodyEpoch;
}

GameObject* Collider::attachedBody() const {
  const uint64_t hierarchy = Transform::hierarchyStamp();
  if (bodyEpoch_ == g_bodyEpoch && bodyHierarchy_ == hierarchy) return body_;
  body_ = nullptr;
  for (const Transform* t = &transform(); t && !body_; t = t->parent())
    for (auto& c : t->gameObject().components())
      if (dynamic_cast<const Rigidbody*>(c.get())) {
        body_ = &t->gameObject();
        break;
      }
  bodyEpoch_ = g_bodyEpoch;
  bodyHierarchy_ = hierarchy;
  return body_;
}

void Collider::onEnable() {
  engine().system<PhysicsWorld>().add(*this);
}

void Collider::onDisable() {
  if (world_) world_->remove(*this, true);
}

Shape SphereCollider::localShape() const {
  return Shape::sphere(center, radius);
}
Shape SphereCollider::worldShape() const {
  return transformShape(localShape(), transform().localToWorld());
}

Shape BoxCollider::localShape() const {
  return Shape::box(center, size * 0.5f);
}
Shape BoxCollider::worldShape() const {
  return transformShape(localShape(), transform().localToWorld());
}

namespace {
Vec3 axisVector(CapsuleCollider::Axis a) {
  if (a == CapsuleCollider::Axis::X) return {1, 0, 0};
  if (a == CapsuleCollider::Axis::Y) return {0, 1, 0};
  return {0, 0, 1};
}
}  // namespace

Shape CapsuleCollider::localShape() const {
  Vec3 axis = axisVector(direction);
  float r = std::fabs(radius);
  float half = std::max(0.0f, std::fabs(height) * 0.5f - r);
  return Shape::capsule(center - axis * half, center + axis * half, r);
}

Shape CapsuleCollider::place(Vec3 c, float radius, float height, Axis axis, const Mat4& m) {
  Vec3 ax = axisVector(axis);
  float r = std::fabs(radius);
  // A capsule no longer than its diameter keeps a tiny core along its axis, so that a scale
  // along the axis still stretches it as a capsule.
  float half = std::max(1e-6f, std::fabs(height) * 0.5f - r);
  return transformShape(Shape::capsule(c - ax * half, c + ax * half, r), m);
}

Shape CapsuleCollider::worldShape() const {
  return place(center, radius, height, direction, transform().localToWorld());
}

PhysicsWorld::LocalParams PhysicsWorld::LocalParams::of(const Collider& c) {
  LocalParams p;
  p.center = c.center;
  switch (c.kind_) {
    case Shape::Kind::Sphere:
      p.a = static_cast<const SphereCollider&>(c).radius;
      break;
    case Shape::Kind::Box: {
      const Vec3 size = static_cast<const BoxCollider&>(c).size;
      p.a = size.x;
      p.b = size.y;
      p.c = size.z;
      break;
    }
    case Shape::Kind::Capsule: {
      const auto& cap = static_cast<const CapsuleCollider&>(c);
      p.a = cap.radius;
      p.b = cap.height;
      p.c = static_cast<float>(cap.direction);
      break;
    }
  }
  return p;
}

bool PhysicsWorld::LocalParams::operator==(const LocalParams& o) const {
  // Bit for bit: a shape placed from equal bits is the same shape (0 and -0, or a NaN, differ).
  static_assert(sizeof(LocalParams) == 6 * sizeof(float), "no padding");
  return std::memcmp(this, &o, sizeof(LocalParams)) == 0;
}

Shape PhysicsWorld::LocalParams::place(Shape::Kind kind, const Mat4& m) const {
  // The same expressions as the colliders' worldShape().
  switch (kind) {
    case Shape::Kind::Sphere:
      return transformShape(Shape::sphere(center, a), m);
    case Shape::Kind::Box:
      return transformShape(Shape::box(center, Vec3{a, b, c} * 0.5f), m);
    case Shape::Kind::Capsule:
      break;
  }
  return CapsuleCollider::place(center, a, b,
                                static_cast<CapsuleCollider::Axis>(static_cast<int>(c)), m);
}

// ---------------------------------------------------------------- the world

PhysicsWorld::PhysicsWorld(Engine&) {}

PhysicsWorld::~PhysicsWorld() {
  for (Collider* c : colliders_)
    if (c) c->world_ = nullptr;
}

void PhysicsWorld::add(Collider& c) {
  if (c.world_) return;
  c.world_ = this;
  const auto slot = static_cast<uint32_t>(slots_.size());
  c.slot_ = slot;
  Slot s;
  s.transform = &c.transform();
  s.kind = c.kind_;
  colliders_.push_back(&c);
  gone_.push_back(c.gameObject().isDestroyPending() ? 1 : 0);
  places_.push_back(static_cast<uint32_t>(sweep_.size()));
  slots_.push_back(s);              // nothing placed yet, so nothing to sweep from
  sweep_.push_back({{}, slot, 0});  // the next sort places it
}

void PhysicsWorld::compact() {
  if (holes_ == 0) return;
  const size_t n = slots_.size();
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> moved(n, kNone);
  uint32_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    Collider* c = colliders_[i];
    if (!c) continue;
    moved[i] = k;
    if (k != i) {
      colliders_[k] = c;
      gone_[k] = gone_[i];
      slots_[k] = slots_[i];
      if (i < bodies_.size()) bodies_[k] = bodies_[i];
    }
    c->slot_ = k;
    ++k;
  }
  colliders_.resize(k);
  gone_.resize(k);
  slots_.resize(k);
  size_t w = 0;
  for (const SweepBox& e : sweep_)
    if (moved[e.slot] != kNone) sweep_[w++] = {e.box, moved[e.slot], e.gone};
  sweep_.resize(w);
  places_.resize(k);
  for (size_t o = 0; o < w; ++o) places_[sweep_[o].slot] = static_cast<uint32_t>(o);
  holes_ = 0;
}

PhysicsWorld::Contact* PhysicsWorld::findContact(const Key& k) {
  auto it = std::lower_bound(contacts_.begin(), contacts_.end(), k,
                             [](const Contact& c, const Key& key) { return c.key < key; });
  return it != contacts_.end() && it->key == k ? &*it : nullptr;
}

void PhysicsWorld::remove(Collider& c, bool notify) {
  if (c.world_ != this) return;
  c.world_ = nullptr;
  colliders_[c.slot_] = nullptr;  // closed by the next step
  ++holes_;
  std::vector<Pending> exits;
  std::erase_if(contacts_, [&](const Contact& k) {
    if (k.a != &c && k.b != &c) return false;
    if (k.entered && notify)
      exits.push_back({k.a, k.b, k.key, Notice::Exit});
    else
      heard_.erase(k.key);
    return true;
  });
  if (exits.empty()) return;
  removalExits_.insert(removalExits_.end(), exits.begin(), exits.end());
  if (!dispatching_) {
    dispatching_ = true;
    drainRemovalExits();
    dispatching_ = false;
  }
}

void PhysicsWorld::componentRemoved(Component& c) {
  if (auto* col = c.as<Collider>()) remove(*col, true);
}

void PhysicsWorld::destroyPendingChanged(GameObject& o, bool pending) {
  for (auto& comp : o.components())
    if (auto* c = comp->as<Collider>(); c && c->world_ == this) gone_[c->slot_] = pending;
}

void PhysicsWorld::drainRemovalExits() {
  for (size_t i = 0; i < removalExits_.size(); ++i) {
    Pending p = removalExits_[i];
    dispatch(p);
  }
  removalExits_.clear();
}

void PhysicsWorld::deliverEnter(Collider& self, Collider& other,
                                std::vector<Ref<Component>>& heard) {
  GameObject& own = self.gameObject();
  for (auto& comp : own.components()) heard.emplace_back(comp.get());
  GameObject* body = self.attachedBody();
  if (body && body != &own)
    for (auto& comp : body->components()) heard.emplace_back(comp.get());
  // A copy: a callback may end this contact, and with it the list.
  const std::vector<Ref<Component>> receivers = heard;
  Ref<Collider> otherRef(&other);
  for (auto& r : receivers) {
    Component* c = r.get();
    if (!c || !otherRef) continue;
    c->onTriggerEnter(other);
  }
}

void PhysicsWorld::deliverExit(const std::vector<Ref<Component>>& heard, Collider& other) {
  Ref<Collider> otherRef(&other);
  for (auto& r : heard) {
    Component* c = r.get();
    if (!c || !otherRef) continue;
    c->onTriggerExit(other);
  }
}

void PhysicsWorld::dispatch(const Pending& p) {
  Collider* a = p.a.get();
  Collider* b = p.b.get();
  if (!a || !b) return;
  switch (p.notice) {
    case Notice::Enter: {
      Contact* k = findContact(p.key);
      if (!k || k->entered) return;  // ended before its notice could go out
      k->entered = true;
      break;
    }
    case Notice::EndCrossing: {
      Contact* k = findContact(p.key);
      if (!k) return;  // already ended by a removal, which reported it
      bool entered = k->entered;
      contacts_.erase(contacts_.begin() + (k - contacts_.data()));
      if (!entered) return;
      break;
    }
    case Notice::Exit:
      break;
  }
  if (p.notice == Notice::Enter) {
    Heard& heard = heard_[p.key];
    heard = {};
    deliverEnter(*a, *b, heard.a);
    // The first side's callbacks may have ended the contact; its "left" notice, drained after
    // this one, then reaches the second side too only if that side heard it begin.
    if (p.b.get() && p.a.get()) {
      std::vector<Ref<Component>> second;
      deliverEnter(*b, *a, second);
      if (auto it = heard_.find(p.key); it != heard_.end()) it->second.b = std::move(second);
    }
    return;
  }
  auto it = heard_.find(p.key);
  if (it == heard_.end()) return;
  Heard heard = std::move(it->second);
  heard_.erase(it);
  deliverExit(heard.a, *b);
  if (p.b.get() && p.a.get()) deliverExit(heard.b, *a);
}

namespace {
float thickness(const Shape& s) {
  if (s.kind != Shape::Kind::Box) return 2 * s.radius;
  return 2 * std::min({s.halfExtents.x, s.halfExtents.y, s.halfExtents.z});
}
Shape translated(Shape s, Vec3 d) {
  s.center += d;
  s.p0 += d;
  s.p1 += d;
  return s;
}
}  // namespace

bool PhysicsWorld::crossed(uint32_t i, uint32_t j) const {
  const Slot& si = slots_[i];
  const Slot& sj = slots_[j];
  Vec3 rel = si.move - sj.move;  // i's move relative to j during this step
  float len = rel.length();
  if (len < 1e-6f) return false;
  float thin = std::max(0.5f * std::min(thickness(si.shape), thickness(sj.shape)), 1e-3f);
  int n = std::clamp(static_cast<int>(std::ceil(len / thin)), 1, 64);
  for (int k = 1; k < n; ++k) {  // k = 0 is the last step, tested then; k = n is now
    float back = 1.0f - static_cast<float>(k) / static_cast<float>(n);
    if (overlaps(translated(si.shape, rel * -back), sj.shape)) return true;
  }
  return false;
}

namespace {
// Asks the memory of an object of `bytes` bytes at `p` to be fetched, without waiting for it.
void prefetch(const void* p, size_t bytes) {
  const char* c = static_cast<const char*>(p);
  for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(c + off);
  __builtin_prefetch(c + bytes - 1);
}
constexpr size_t kColliderBytes =
    std::max({sizeof(SphereCollider), sizeof(BoxCollider), sizeof(CapsuleCollider)});
// A step reads a collider's own fields (from isTrigger on), not those of the component base.
void prefetchCollider(const Collider* c) {
  const char* from = reinterpret_cast<const char*>(&c->isTrigger);
  prefetch(from, kColliderBytes - static_cast<size_t>(from - reinterpret_cast<const char*>(c)));
}
// How many slots ahead of the one being placed its successors' objects are fetched: far enough
// to hide a memory access behind the work on the slots in between.
constexpr size_t kFetchAhead = 16;
}  // namespace

void PhysicsWorld::sortSweep() {
  // Keep the boxes sorted on min z; items barely move per step, so insertion sort is cheap. A
  // box that jumped far ahead (an item sent on to the far end of the track) would be passed
  // along the list one entry at a time, so such boxes are taken out first and merged back
  // after. (The order among equal z does not change what the sweep finds.) A list with a z that
  // is not a number has no order; it is left to the insertion sort alone.
  const size_t n = sweep_.size();
  auto z = [&](size_t o) { return sweep_[o].box.min.z; };
  bool jumps = false;
  for (size_t o = 0; o + 1 < n; ++o) {
    if (std::isnan(z(o))) {
      insertionSortSweep();
      return;
    }
    jumps |= z(o + 1) < z(o) && (o == 0 || !(z(o + 1) < z(o - 1)));
  }
  if (!jumps || std::isnan(z(n - 1))) {
    insertionSortSweep();
    return;
  }
  jumped_.clear();
  size_t w = 0;
  for (size_t o = 0; o < n; ++o) {
    // Ahead of the next box, which is not behind the last one kept: o is out of its place.
    if (o + 1 < n && z(o + 1) < z(o) && (w == 0 || !(z(o + 1) < sweep_[w - 1].box.min.z))) {
      jumped_.push_back(sweep_[o]);
      continue;
    }
    if (w != o) sweep_[w] = sweep_[o];
    ++w;
  }
  sweep_.resize(w);
  insertionSortSweep();
  auto byZ = [](const SweepBox& a, const SweepBox& b) { return a.box.min.z < b.box.min.z; };
  std::stable_sort(jumped_.begin(), jumped_.end(), byZ);
  sweepMerge_.resize(n);
  std::merge(sweep_.begin(), sweep_.end(), jumped_.begin(), jumped_.end(), sweepMerge_.begin(),
             byZ);
  sweep_.swap(sweepMerge_);
  for (size_t o = 0; o < n; ++o) places_[sweep_[o].slot] = static_cast<uint32_t>(o);
}

void PhysicsWorld::insertionSortSweep() {
  for (size_t o = 1; o < sweep_.size(); ++o) {
    if (!(sweep_[o].box.min.z < sweep_[o - 1].box.min.z)) continue;
    const SweepBox v = sweep_[o];
    size_t j = o;
    while (j > 0 && v.box.min.z < sweep_[j - 1].box.min.z) {
      sweep_[j] = sweep_[j - 1];
      places_[sweep_[j].slot] = static_cast<uint32_t>(j);
      --j;
    }
    sweep_[j] = v;
    places_[v.slot] = static_cast<uint32_t>(j);
  }
}

void PhysicsWorld::step() {
  stats_ = {};
  compact();
  const size_t n = colliders_.size();
  stats_.colliders = static_cast<int>(n);

  // World shapes, bounds, trigger flags and bodies per slot: the one pass that reads the
  // colliders and their transforms. A collider whose transform and own parameters are as when
  // its shape was placed keeps that shape and its bounds, and its body while no Rigidbody came
  // or went and no transform changed parents. The colliders' objects lie scattered in memory,
  // so those of the slots a little ahead are fetched (the collider and its transform first, the
  // parent transform once the transform has arrived and shows a change) while the current one
  // is placed.
  for (size_t i = 0; i < std::min(n, 2 * kFetchAhead); ++i) {
    prefetchCollider(colliders_[i]);
    prefetch(slots_[i].transform, sizeof(Transform));
  }
  triggers_.resize(n);
  bodies_.resize(n);
  const uint64_t hierarchy = Transform::hierarchyStamp();
  const bool bodiesHold = bodyEpoch_ == g_bodyEpoch && bodyHierarchy_ == hierarchy;
  bodyEpoch_ = g_bodyEpoch;
  bodyHierarchy_ = hierarchy;
  for (size_t i = 0; i < n; ++i) {
    if (i + 2 * kFetchAhead < n) {
      prefetchCollider(colliders_[i + 2 * kFetchAhead]);
      prefetch(slots_[i + 2 * kFetchAhead].transform, sizeof(Transform));
    }
    if (i + kFetchAhead < n) {
      const Slot& ahead = slots_[i + kFetchAhead];
      if (ahead.transform->changeStamp() != ahead.stamp || !ahead.placed)
        if (const Transform* p = ahead.transform->parent()) prefetch(p, sizeof(Transform));
    }
    Slot& s = slots_[i];
    SweepBox& entry = sweep_[places_[i]];
    entry.gone = gone_[i];
    if (gone_[i]) {  // its object is gone at the end of this frame
      s.bodyKnown = s.bodyKnown && bodiesHold;
      entry.box = {};
      s.move = {};
      continue;
    }
    Collider* c = colliders_[i];
    triggers_[i] = c->isTrigger;
    if (!bodiesHold || !s.bodyKnown) {
      GameObject* body = c->attachedBody();
      bodies_[i] = body ? body : &c->gameObject();
      s.bodyKnown = 1;
    }
    const Vec3 last = s.shape.center;  // from the last step it took part in, if placed
    const LocalParams params = LocalParams::of(*c);
    if (!s.placed || s.transform->changeStamp() != s.stamp || !(params == s.params)) {
      const Mat4& m = s.transform->localToWorld();
      s.shape = params.place(s.kind, m);
      s.bounds = s.shape.bounds();
      s.params = params;
      s.stamp = s.transform->changeStamp();
    }
    Aabb box = s.bounds;
    s.move = {};
    if (c->continuous && s.placed) {
      Vec3 d = s.shape.center - last;
      float len2 = d.lengthSquared();
      if (len2 > 1e-12f && len2 <= Collider::kMaxSweep * Collider::kMaxSweep) {
        s.move = d;
        box = box.merged({box.min - d, box.max - d});
      }
    }
    s.placed = 1;
    entry.box = box;
  }
  sortSweep();

  // Sweep along z, then bounds on x and y, then the pair rules: the pairs left for the exact
  // test are listed first, so that their shapes can be fetched ahead of the tests. (The tests'
  // order does not matter: what they find is sorted by key below.) Per box, the run of later
  // boxes that start within its z extent is tested on x and y without a branch per box
  // (whether two boxes overlap follows no pattern a branch predictor could learn).
  size_t hits = 0;
  for (size_t oi = 0; oi < sweep_.size(); ++oi) {
    const SweepBox& si = sweep_[oi];
    if (si.gone) continue;
    const Aabb bi = si.box;
    const float zEnd = bi.max.z + kTouch;
    const float xEnd = bi.max.x + kTouch, yEnd = bi.max.y + kTouch;
    for (size_t oj = oi + 1; oj < sweep_.size(); ++oj) {
      const SweepBox& sj = sweep_[oj];
      const Aabb& bj = sj.box;
      if (bj.min.z > zEnd) break;
      if (hits == hits_.size()) hits_.resize(2 * hits + 64);
      const bool apart = (sj.gone != 0) | (bj.min.x > xEnd) | (bi.min.x > bj.max.x + kTouch) |
                         (bj.min.y > yEnd) | (bi.min.y > bj.max.y + kTouch);
      hits_[hits] = {si.slot, sj.slot};
      hits += !apart;
    }
  }
  stats_.broadPairs = static_cast<int>(hits);
  // The pair rules.
  candidates_.clear();
  for (size_t h = 0; h < hits; ++h) {
    const auto [i, j] = hits_[h];
    if (!triggers_[i] && !triggers_[j]) continue;
    if (bodies_[i] == bodies_[j]) continue;  // one body, or one object
    candidates_.push_back({i, j});
  }
  stats_.narrowTests = static_cast<int>(candidates_.size());
  found_.clear();
  crossings_.clear();
  for (size_t p = 0; p < std::min(candidates_.size(), kFetchAhead); ++p) {
    prefetch(&slots_[candidates_[p].first].shape, sizeof(Shape));
    prefetch(&slots_[candidates_[p].second].shape, sizeof(Shape));
  }
  for (size_t p = 0; p < candidates_.size(); ++p) {
    if (p + kFetchAhead < candidates_.size()) {
      prefetch(&slots_[candidates_[p + kFetchAhead].first].shape, sizeof(Shape));
      prefetch(&slots_[candidates_[p + kFetchAhead].second].shape, sizeof(Shape));
    }
    const auto [i, j] = candidates_[p];
    bool now = overlaps(slots_[i].shape, slots_[j].shape);
    if (!now && !crossed(i, j)) continue;
    Collider* a = colliders_[i];
    Collider* b = colliders_[j];
    uint64_t sa = a->serial(), sb = b->serial();
    if (sa > sb) std::swap(a, b), std::swap(sa, sb);
    Contact k{{sa, sb}, a, b, false, !now};
    if (now)
      found_.push_back(k);
    else if (!findContact(k.key))  // a contact that just ended is no crossing
      crossings_.push_back(k);
  }
  auto byKey = [](const Contact& x, const Contact& y) { return x.key < y.key; };
  std::sort(found_.begin(), found_.end(), byKey);
  std::sort(crossings_.begin(), crossings_.end(), byKey);

  // Ended contacts first, then new ones (crossings among them), each in key order; then the
  // ends of the crossings.
  pending_.clear();
  merged_.clear();
  size_t i = 0, j = 0;
  std::vector<Pending> enters;
  while (i < contacts_.size() || j < found_.size()) {
    if (j == found_.size() || (i < contacts_.size() && contacts_[i].key < found_[j].key)) {
      if (contacts_[i].entered)
        pending_.push_back({contacts_[i].a, contacts_[i].b, contacts_[i].key, Notice::Exit});
      ++i;
    } else if (i == contacts_.size() || found_[j].key < contacts_[i].key) {
      merged_.push_back(found_[j]);
      enters.push_back({found_[j].a, found_[j].b, found_[j].key, Notice::Enter});
      ++j;
    } else {
      merged_.push_back(contacts_[i]);
      ++i;
      ++j;
    }
  }
  contacts_.swap(merged_);
  stats_.contacts = static_cast<int>(contacts_.size());
  if (!crossings_.empty()) {
    for (const Contact& k : crossings_) enters.push_back({k.a, k.b, k.key, Notice::Enter});
    std::stable_sort(enters.begin(), enters.end(),
                     [](const Pending& x, const Pending& y) { return x.key < y.key; });
    contacts_.insert(contacts_.end(), crossings_.begin(), crossings_.end());
    std::sort(contacts_.begin(), contacts_.end(), byKey);
  }
  pending_.insert(pending_.end(), enters.begin(), enters.end());
  for (const Contact& k : crossings_) pending_.push_back({k.a, k.b, k.key, Notice::EndCrossing});
  if (pending_.empty()) return;

  dispatching_ = true;
  std::vector<Pending> work;
  work.swap(pending_);
  for (const Pending& p : work) {
    dispatch(p);
    drainRemovalExits();  // "left" notices caused by its callbacks follow it at once
  }
  dispatching_ = false;
  work.clear();
  pending_.swap(work);  // keep the capacity
}

void PhysicsWorld::afterPhysicsStep() {
  step();
}

std::vector<std::pair<Collider*, Collider*>> PhysicsWorld::contacts() const {
  std::vector<std::pair<Collider*, Collider*>> out;
  for (const Contact& c : contacts_) out.emplace_back(c.a, c.b);
  return out;
}

bool PhysicsWorld::inContact(const Collider& a, const Collider& b) const {
  Key k{std::min(a.serial(), b.serial()), std::max(a.serial(), b.serial())};
  auto it = std::lower_bound(contacts_.begin(), contacts_.end(), k,
                             [](const Contact& c, const Key& key) { return c.key < key; });
  return it != contacts_.end() && it->key == k;
}

}  // namespace engine
