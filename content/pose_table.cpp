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

}  // namespace

PoseTable::PoseTable(const engine::PoseClip& clip, float step, const engine::Mat4& rootToWorld)
    : clip_(&clip), step_(step), rootToWorld_(rootToWorld) {
  const int n = static_cast<int>(std::lround(1.0f / step)) + 1;
  poses_.resize(n);
  bounds_.resize(n);
  poseBounds_.resize(n);
  for (int i = 0; i < n; ++i) {
    poses_[i] = engine::sampleFigureShapes(clip, std::min(1.0f, i * step), rootToWorld);
    for (const engine::Shape& s : poses_[i]) bounds_[i].push_back(padded(s.bounds()));
    poseBounds_[i] = engine::figureBounds(poses_[i]);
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
  std::vector<bool> out(poses_.size(), false);
  if (ob.empty()) return out;
  engine::Aabb obBox = engine::figureBounds(ob);
  // The obstacle travels along z through the body: test it at every depth where the two
  // could meet, a tenth of a unit apart (well under the thinnest bone).
  constexpr float kSweepStep = 0.1f;
  const float end = body_.max.z - obBox.min.z;
  for (float dz = body_.min.z - obBox.max.z;; dz += kSweepStep) {
    dz = std::min(dz, end);
    std::vector<engine::Shape> at;
    std::vector<engine::Aabb> atBox;
    for (const engine::Shape& s : ob) {
      at.push_back(engine::translatedShape(s, {0, 0, dz}));
      atBox.push_back(padded(at.back().bounds()));
    }
    for (int i = 0; i < size(); ++i)
      if (!out[i]) out[i] = touches(i, at, atBox);
    if (dz >= end) break;
  }
  return out;
}

bool PoseTable::coinTouches(float x, float y, float radius, int lo, int hi) const {
  for (int i = lo; i <= hi; ++i) {
    bool hit = false;
    const engine::Aabb& pb = poseBounds_[i];
    for (float z = pb.min.z - radius; z <= pb.max.z + radius && !hit; z += 0.05f) {
      engine::Shape coin = engine::Shape::sphere({x, y, z}, radius);
      hit = touches(i, {coin}, {padded(coin.bounds())});
    }
    if (!hit) return false;
  }
  return true;
}

bool PoseTable::touches(int pose, const std::vector<engine::Shape>& at,
                        const std::vector<engine::Aabb>& atBox) const {
  const auto& shapes = poses_[pose];
  for (size_t b = 0; b < shapes.size(); ++b)
    for (size_t k = 0; k < at.size(); ++k)
      if (bounds_[pose][b].overlaps(atBox[k]) && engine::overlaps(shapes[b], at[k])) return true;
  return false;
}

}  // namespace content
