// The world's geometry as the renderer draws it: colours, a camera's view of camera-space
// triangles clipped to the frustum and depth-sorted later, and the shapes every mesh is made of
// (capsules, cylinders, boxes, sprites, a figure from its bone capsules). Internal to
// platform/sdl (it includes the SDL headers).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/figure.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/engine/physics.h"
#include "platform/sdl/renderer.h"
#include "platform/sdl/sdl_util.h"

namespace sdl::render {

using engine::Color;
using engine::Shape;
using engine::Vec2;
using engine::Vec3;

// ---------------------------------------------------------------- colours

struct Rgba {
  float r = 1, g = 1, b = 1, a = 1;
};

inline float clamp01(float v) {
  return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

inline Rgba rgba(const Color& c) {
  return {clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a)};
}

inline SDL_Color toSdl(const Rgba& c) {
  auto u = [](float v) { return static_cast<Uint8>(std::lround(clamp01(v) * 255.0f)); };
  return {u(c.r), u(c.g), u(c.b), u(c.a)};
}

inline Rgba mix(const Rgba& a, const Rgba& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

inline constexpr Rgba kSkyTop{0.42f, 0.66f, 0.94f, 1};
inline constexpr Rgba kHorizon{0.86f, 0.93f, 0.99f, 1};
inline constexpr Rgba kGround{0.55f, 0.78f, 0.52f, 1};
inline constexpr Rgba kRoad{0.42f, 0.45f, 0.53f, 1};
inline constexpr Rgba kRoadEdge{0.98f, 0.98f, 1.0f, 1};

// ---------------------------------------------------------------- the camera's frame

struct Basis {
  Vec3 right, up, forward;
};
Basis basisOf(const Camera& cam);
// Pixels from the centre of a screen `screenHeight` high to its top edge, over the tangent.
float focalLength(const Camera& cam, int screenHeight);

// ---------------------------------------------------------------- 3D geometry

struct CamVertex {
  Vec3 p;  // camera space: x right, y up, z forward
  Rgba c;
};

struct Tri {
  SDL_Vertex v[3];
  float depth;
  int group = -1;  // >= 0: not a triangle but the place of a translucent layer in the order
  SDL_Texture* tex = nullptr;  // drawn with this texture (a world-space text's glyphs)
};

// A translucent figure: drawn opaque into a layer of its own, then laid over the scene at its
// alpha, so its overlapping bone capsules do not show through each other.
struct Layer {
  std::vector<Tri> tris;
  float alpha = 1;
};

class Scene3D {
 public:
  Scene3D(const Camera& cam, const FrameView& view) : cam_(cam), view_(view) {
    Basis b = basisOf(cam);
    fwd_ = b.forward;
    right_ = b.right;
    up_ = b.up;
    focal_ = focalLength(cam, view.logicalHeight);
    light_ = Vec3{-0.35f, 0.85f, -0.45f}.normalized();
  }

  Vec3 toCam(Vec3 w) const {
    Vec3 d = w - cam_.eye;
    return {engine::dot(d, right_), engine::dot(d, up_), engine::dot(d, fwd_)};
  }
  const Vec3& right() const { return right_; }
  const Vec3& up() const { return up_; }
  const Camera& camera() const { return cam_; }
  // Output pixels per world unit for something facing the camera at camera depth z.
  float pixelsPerUnitAt(float z) const { return focal_ * view_.scale() / z; }

  // The surface pattern of what is being added: bands or a checker of a darker shade.
  enum class Pattern { None, Stripes, Dots };
  void setPattern(const std::string& name) {
    pattern_ = name.find("stripe") != std::string::npos ? Pattern::Stripes
               : name.find("dot") != std::string::npos  ? Pattern::Dots
                                                        : Pattern::None;
  }
  // The colour of band `band` and cell `cell` of a surface.
  Rgba paint(const Rgba& base, int band, int cell) const {
    bool dark = pattern_ == Pattern::Stripes ? band % 2 == 1
                : pattern_ == Pattern::Dots  ? (band + cell) % 2 == 1
                                             : false;
    return dark ? Rgba{base.r * 0.62f, base.g * 0.62f, base.b * 0.62f, base.a} : base;
  }

  // Output pixel of a camera-space point in front of the camera.
  Vec2 project(Vec3 c) const {
    float lx = static_cast<float>(view_.logicalWidth) * 0.5f + c.x / c.z * focal_;
    float ly = static_cast<float>(view_.logicalHeight) * 0.5f - c.y / c.z * focal_;
    float s = view_.scale();
    return {view_.offsetX() + lx * s, view_.offsetY() + ly * s};
  }

  // Colour of a lit surface point seen from the camera, with distance haze.
  Rgba shade(Vec3 world, Vec3 normal, const Rgba& base) const {
    Vec3 n = normal.normalized();
    float lambert = std::max(0.0f, engine::dot(n, light_));
    float intensity = 0.45f + 0.6f * lambert;
    Vec3 toEye = (cam_.eye - world).normalized();
    Vec3 h = (light_ + toEye).normalized();
    float highlight = std::pow(std::max(0.0f, engine::dot(n, h)), 28.0f) * 0.3f;
    float rim = std::pow(1.0f - std::max(0.0f, engine::dot(n, toEye)), 3.0f) * 0.12f;
    Rgba c{base.r * intensity + highlight + rim, base.g * intensity + highlight + rim,
           base.b * intensity + highlight + rim, base.a};
    return haze(world, c);
  }
  Rgba haze(Vec3 world, Rgba c) const {
    float z = toCam(world).z;
    float t = std::clamp((z - 25.0f) / (cam_.farPlane - 25.0f), 0.0f, 1.0f);
    Rgba h = kHorizon;
    h.a = c.a;
    return mix(c, h, t * t * 0.85f);
  }

  // Adds a world-space triangle; it is clipped to the view and depth-sorted on flush.
  void add(const Vec3 w[3], const Rgba c[3], std::vector<Tri>& out) const {
    CamVertex poly[3] = {{toCam(w[0]), c[0]}, {toCam(w[1]), c[1]}, {toCam(w[2]), c[2]}};
    addCam(poly, out);
  }

  void addCam(const CamVertex in[3], std::vector<Tri>& out) const {
    // Sutherland-Hodgman against the near and far planes and a guard band around the view.
    std::vector<CamVertex> a(in, in + 3), b;
    float gw = static_cast<float>(view_.logicalWidth) * 1.5f;
    float gh = static_cast<float>(view_.logicalHeight) * 1.5f;
    const std::function<float(const Vec3&)> planes[] = {
        [&](const Vec3& p) { return p.z - cam_.nearPlane; },
        [&](const Vec3& p) { return cam_.farPlane - p.z; },
        [&](const Vec3& p) { return gw * p.z - focal_ * p.x; },
        [&](const Vec3& p) { return gw * p.z + focal_ * p.x; },
        [&](const Vec3& p) { return gh * p.z - focal_ * p.y; },
        [&](const Vec3& p) { return gh * p.z + focal_ * p.y; },
    };
    for (const auto& plane : planes) {
      b.clear();
      for (size_t i = 0; i < a.size(); ++i) {
        const CamVertex& p = a[i];
        const CamVertex& q = a[(i + 1) % a.size()];
        float dp = plane(p.p), dq = plane(q.p);
        if (dp >= 0) b.push_back(p);
        if ((dp >= 0) != (dq >= 0)) {
          float t = dp / (dp - dq);
          b.push_back({engine::lerp(p.p, q.p, t), mix(p.c, q.c, t)});
        }
      }
      std::swap(a, b);
      if (a.size() < 3) return;
    }
    SDL_Vertex v0 = vertex(a[0]);
    for (size_t i = 1; i + 1 < a.size(); ++i) {
      Tri t;
      t.v[0] = v0;
      t.v[1] = vertex(a[i]);
      t.v[2] = vertex(a[i + 1]);
      t.depth = (a[0].p.z + a[i].p.z + a[i + 1].p.z) / 3.0f;
      out.push_back(t);
    }
  }

  // A lit triangle of a closed surface; back faces are dropped.
  void addLit(const Vec3 w[3], const Vec3 n[3], const Rgba& base, std::vector<Tri>& out) const {
    Vec3 centroid = (w[0] + w[1] + w[2]) / 3.0f;
    Vec3 avg = n[0] + n[1] + n[2];
    if (engine::dot(avg, centroid - cam_.eye) > 0) return;
    Rgba c[3] = {shade(w[0], n[0], base), shade(w[1], n[1], base), shade(w[2], n[2], base)};
    add(w, c, out);
  }

 private:
  SDL_Vertex vertex(const CamVertex& v) const {
    Vec2 s = project(v.p);
    return {{s.x, s.y}, toSdl(v.c), {0, 0}};
  }

  Camera cam_;
  FrameView view_;
  Pattern pattern_ = Pattern::None;
  Vec3 fwd_, right_, up_, light_;
  float focal_;
};

// Adds a shape's lit surface.
void addShape(const Scene3D& s, const Shape& shape, const Rgba& base, std::vector<Tri>& out);
// A closed cylinder from p0 to p1.
void addCylinder(const Scene3D& s, Vec3 p0, Vec3 p1, float radius, const Rgba& base,
                 std::vector<Tri>& out);
// A flat star or disc facing the camera (particles), with a brighter centre.
void addSprite(const Scene3D& s, Vec3 center, float size, const Rgba& c, bool star,
               std::vector<Tri>& out);
// A humanoid figure below `root`: each active bone's capsule colliders, or for a bone without
// colliders its capsule from the bone table, in `base`.
void addFigure(engine::GameObject& root, const Rgba& base, const Scene3D& s, std::vector<Tri>& out);

// Deterministic pseudo-random numbers in [0, 1] (particle directions).
float hash01(uint32_t x);
// A mesh name drawn as a primitive shape.
bool isPrimitive(const std::string& mesh);
// The bone table by name, for figures drawn without colliders.
const std::map<std::string, engine::FigureBone>& boneTable();

}  // namespace sdl::render
