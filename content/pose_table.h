// The character's figure sampled once on a grid of slider values, for repeated searches: which
// values let an obstacle touch the body as it travels along the track, and whether a coin
// passes through the body. The bot plans every enemy of a run with one table; the level
// generator samples each clip once on the bot's grid for every level that uses it, so both
// see the same poses.
#pragma once

#include <vector>

#include "platform/engine/figure.h"
#include "platform/engine/math.h"
#include "platform/engine/physics.h"

namespace content {

class PoseTable {
 public:
  // Samples `clip` at 0, step, 2 step, ... 1, with the figure placed by `rootToWorld`.
  PoseTable(const engine::PoseClip& clip, float step, const engine::Mat4& rootToWorld = {});

  // True when this table was sampled from these inputs (a cached table is kept while so).
  bool sampled(const engine::PoseClip& clip, float step, const engine::Mat4& rootToWorld) const;

  float step() const { return step_; }
  int size() const { return static_cast<int>(poseBounds_.size()); }
  // The grid index nearest to slider value `t`, clamped to the grid.
  int index(float t) const;

  // Per grid value, whether `obstacle` (world shapes, grown by `spaceMargin`) touches the body
  // in that pose while swept along z across the body's whole depth.
  std::vector<bool> colliding(const std::vector<engine::Shape>& obstacle, float spaceMargin) const;
  // True when a coin of `radius` at (x, y), travelling along z, touches the body in every pose
  // from grid index lo to hi.
  bool coinTouches(float x, float y, float radius, int lo, int hi) const;

 private:
  // Pose i's bone b: its shape and its padded bounds.
  const engine::Shape& shape(int i, int b) const { return shapes_[i * bones_ + b]; }
  const engine::Aabb& bound(int i, int b) const { return bounds_[i * bones_ + b]; }
  // Whether some of the n shapes `at` (with padded bounds `atBox`) touches pose i.
  bool touches(int pose, const engine::Shape* at, const engine::Aabb* atBox, int n) const;

  const engine::PoseClip* clip_;
  float step_;
  engine::Mat4 rootToWorld_;
  int bones_ = 0;
  std::vector<engine::Shape> shapes_;  // pose by pose, bone by bone
  std::vector<engine::Aabb> bounds_;   // each shape's, padded a little
  std::vector<engine::Aabb> poseBounds_;
  engine::Aabb body_{};  // every pose's shapes together
};

}  // namespace content
