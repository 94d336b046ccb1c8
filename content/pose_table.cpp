#include "content/pose_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace content {

namespace {

// Bounds grown a little: a cheap, conservative test before the exact one.
engine::Aabb padded(engine::Aabb b) {
  constexpr float m = 1e-3f;
  b.min = b.min - engine::Vec3{m, m, m};
  b.max = b.max + engine::Vec3{m, m, m};
  return b;
}

// Whether two boxes overlap across x and y (what Aabb::overlaps asks of those two axes).
bool overlapsAcross(const engine::Aabb& a, const engine::Aabb& b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
}

}  // namespace

PoseTable::PoseTable(const engine::PoseClip& clip, float step, const engine::Mat4& rootToWorld)
    : clip_(&clip), step_(step), rootToWorld_(rootToWorld) {
  const int n = static_cast<int>(std::lround(1.0f / step)) + 1;
  engine::FigureSampler sampler(clip);
  bones_ = sampler.boneCount();
  shapes_.reserve(static_cast<size_t>(n) * bones_);
  bounds_.reserve(shapes_.capacity());
  poseBounds_.resize(n);
  std::vector<engine::Shape> pose;
  for (int i = 0; i < n; ++i) {
    sampler.shapes(std::min(1.0f, i * step), rootToWorld, pose);
    for (const engine::Shape& s : pose) {
      shapes_.push_back(s);
      bounds_.push_back(padded(s.bounds()));
    }
    poseBounds_[i] = engine::figureBounds(pose);
    body_ = i == 0 ? poseBounds_[i] : body_.merged(poseBounds_[i]);
  }
}

bool PoseTable::sampled(const engine::PoseClip& clip, float step,
                        const engine::Mat4& rootToWorld) const {
  return clip_ == &clip && step_ == step &&
         std::memcmp(rootToWorld_.m, rootToWorld.m, sizeof rootToWorld.m) == 0;
}

int PoseTable::index(float t) const {
  return std::clamp(static_cast<int>(std::lround(t / step_)), 0, size() - 1);
}

std::vector<bool> PoseTable::colliding(const std::vector<engine::Shape>& obstacle,
                                       float spaceMargin) const {
  std::vector<engine::Shape> ob;
  for (const engine::Shape& s : obstacle) ob.push_back(engine::grownShape(s, spaceMargin));
  std::vector<bool> out(size(), false);
  if (ob.empty()) return out;
  engine::Aabb obBox = engine::figureBounds(ob);
  // The obstacle travels along z through the body: placed at every depth where the two could
  // meet, a tenth of a unit apart (well under the thinnest bone), depth by depth.
  constexpr float kSweepStep = 0.1f;
  const int k = static_cast<int>(ob.size());
  std::vector<engine::Shape> at;
  std::vector<engine::Aabb> atBox;
  const float end = body_.max.z - obBox.min.z;
  for (float dz = body_.min.z - obBox.max.z;; dz += kSweepStep) {
    dz = std::min(dz, end);
    for (const engine::Shape& s : ob) {
      at.push_back(engine::translatedShape(s, {0, 0, dz}));
      atBox.push_back(padded(at.back().bounds()));
    }
    if (dz >= end) break;
  }
  const int depths = static_cast<int>(at.size()) / k;
  // A pose collides when some bone touches some obstacle shape at some depth. The sweep moves
  // the shapes along z only, so a bone and a shape whose bounds miss each other across x or y
  // never meet at any depth.
  for (int i = 0; i < size(); ++i)
    for (int b = 0; b < bones_ && !out[i]; ++b) {
      const engine::Aabb& box = bound(i, b);
      for (int s = 0; s < k && !out[i]; ++s) {
        if (!overlapsAcross(box, atBox[s])) continue;
        for (int d = 0; d < depths; ++d) {
          const int j = d * k + s;
          if (box.overlaps(atBox[j]) && engine::overlaps(shape(i, b), at[j])) {
            out[i] = true;
            break;
          }
        }
      }
    }
  return out;
}

bool PoseTable::coinTouches(float x, float y, float radius, int lo, int hi) const {
  for (int i = lo; i <= hi; ++i) {
    bool hit = false;
    const engine::Aabb& pb = poseBounds_[i];
    for (float z = pb.min.z - radius; z <= pb.max.z + radius && !hit; z += 0.05f) {
      const engine::Shape coin = engine::Shape::sphere({x, y, z}, radius);
      const engine::Aabb coinBox = padded(coin.bounds());
      hit = touches(i, &coin, &coinBox, 1);
    }
    if (!hit) return false;
  }
  return true;
}

bool PoseTable::touches(int pose, const engine::Shape* at, const engine::Aabb* atBox, int n) const {
  for (int b = 0; b < bones_; ++b)
    for (int k = 0; k < n; ++k)
      if (bound(pose, b).overlaps(atBox[k]) && engine::overlaps(shape(pose, b), at[k])) return true;
  return false;
}

}  // namespace content
