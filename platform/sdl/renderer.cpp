#include "platform/sdl/renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/engine/effects.h"
#include "platform/engine/figure.h"
#include "platform/engine/log.h"
#include "platform/engine/physics.h"
#include "platform/engine/ui.h"
#include "platform/sdl/figure_picture.h"
#include "platform/sdl/host_overlay.h"
#include "platform/sdl/sdl_util.h"
#include "platform/sdl/text_cache.h"
#include "platform/sdl/ui_look.h"
#include "platform/sdl/view_camera.h"

namespace sdl {

using engine::Color;
using engine::GameObject;
using engine::Mat4;
using engine::Shape;
using engine::Vec2;
using engine::Vec3;

// ---------------------------------------------------------------- FrameView

float FrameView::scale() const {
  if (logicalWidth <= 0 || logicalHeight <= 0) return 1;
  return std::min(static_cast<float>(outputWidth) / static_cast<float>(logicalWidth),
                  static_cast<float>(outputHeight) / static_cast<float>(logicalHeight));
}

float FrameView::offsetX() const {
  return (static_cast<float>(outputWidth) - static_cast<float>(logicalWidth) * scale()) * 0.5f;
}

float FrameView::offsetY() const {
  return (static_cast<float>(outputHeight) - static_cast<float>(logicalHeight) * scale()) * 0.5f;
}

Vec2 FrameView::toOutput(Vec2 game) const {
  float s = scale();
  return {offsetX() + game.x * s, offsetY() + (static_cast<float>(logicalHeight) - game.y) * s};
}

Vec2 FrameView::toGame(Vec2 out) const {
  float s = scale();
  return {(out.x - offsetX()) / s, static_cast<float>(logicalHeight) - (out.y - offsetY()) / s};
}

// ---------------------------------------------------------------- Camera

Camera Camera::forScene(const engine::Engine& e) {
  Camera c;
  if (auto* view = e.findComponent<ViewCamera>(); view && view->isActiveAndEnabled()) {
    Vec3 target = view->follow ? view->follow->transform().position() : Vec3{};
    c.eye = target + view->eyeOffset + view->shakeOffset();
    c.forward = (target + view->lookOffset - c.eye).normalized();
    c.up = {0, 1, 0};
    c.fovYDegrees = view->fovYDegrees;
    return c;
  }
  if (GameObject* cam = e.find("Main Camera")) {
    c.eye = cam->transform().position();
    c.forward = cam->transform().forward().normalized();
    c.up = cam->transform().up().normalized();
    return c;
  }
  Vec3 target{};
  if (GameObject* ch = e.find("Character")) target = ch->transform().position();
  c.eye = target + Vec3{0, 4.2f, -7.0f};
  Vec3 look = target + Vec3{0, 0.4f, 6.0f};
  c.forward = (look - c.eye).normalized();
  c.up = {0, 1, 0};
  return c;
}

namespace {

struct Basis {
  Vec3 right, up, forward;
};

Basis basisOf(const Camera& cam) {
  Basis b;
  b.forward = cam.forward.normalized();
  b.right = engine::cross(cam.up, b.forward).normalized();
  if (b.right.lengthSquared() < 1e-6f) b.right = {1, 0, 0};
  b.up = engine::cross(b.forward, b.right).normalized();
  return b;
}

float focalLength(const Camera& cam, int screenHeight) {
  return static_cast<float>(screenHeight) * 0.5f /
         std::tan(cam.fovYDegrees * 0.5f * engine::kDegToRad);
}

}  // namespace

std::optional<Vec2> Camera::toScreen(Vec3 world, int screenWidth, int screenHeight) const {
  Basis b = basisOf(*this);
  Vec3 d = world - eye;
  float z = engine::dot(d, b.forward);
  if (z < nearPlane) return std::nullopt;
  float f = focalLength(*this, screenHeight);
  return Vec2{static_cast<float>(screenWidth) * 0.5f + engine::dot(d, b.right) / z * f,
              static_cast<float>(screenHeight) * 0.5f + engine::dot(d, b.up) / z * f};
}

namespace {

// ---------------------------------------------------------------- colours

struct Rgba {
  float r = 1, g = 1, b = 1, a = 1;
};

float clamp01(float v) {
  return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

Rgba rgba(const Color& c) {
  return {clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a)};
}

SDL_Color toSdl(const Rgba& c) {
  auto u = [](float v) { return static_cast<Uint8>(std::lround(clamp01(v) * 255.0f)); };
  return {u(c.r), u(c.g), u(c.b), u(c.a)};
}

Rgba mix(const Rgba& a, const Rgba& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

const Rgba kSkyTop{0.42f, 0.66f, 0.94f, 1};
const Rgba kHorizon{0.86f, 0.93f, 0.99f, 1};
const Rgba kGround{0.55f, 0.78f, 0.52f, 1};
const Rgba kRoad{0.42f, 0.45f, 0.53f, 1};
const Rgba kRoadEdge{0.98f, 0.98f, 1.0f, 1};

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

// Any unit vector perpendicular to `a`.
Vec3 perpendicular(Vec3 a) {
  Vec3 t = std::abs(a.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  return engine::cross(a, t).normalized();
}

// Surfaces of revolution around the axis p0 -> p1: rings of (centre, radius, axial normal part).
void addRings(const Scene3D& s, Vec3 axis, const std::vector<std::pair<Vec3, Vec2>>& rings,
              const Rgba& base, std::vector<Tri>& out, int slices) {
  Vec3 u = perpendicular(axis);
  Vec3 v = engine::cross(axis, u).normalized();
  // Each ring: centre, (radius, axial component of the normal) with the radial one implied.
  for (size_t r = 0; r + 1 < rings.size(); ++r) {
    const auto& [c0, a0] = rings[r];
    const auto& [c1, a1] = rings[r + 1];
    for (int i = 0; i < slices; ++i) {
      float t0 = engine::kPi * 2 * static_cast<float>(i) / static_cast<float>(slices);
      float t1 = engine::kPi * 2 * static_cast<float>(i + 1) / static_cast<float>(slices);
      Vec3 d0 = u * std::cos(t0) + v * std::sin(t0);
      Vec3 d1 = u * std::cos(t1) + v * std::sin(t1);
      auto normal = [&](Vec3 d, Vec2 a) {
        float radial = std::sqrt(std::max(0.0f, 1 - a.y * a.y));
        return d * radial + axis * a.y;
      };
      Vec3 p00 = c0 + d0 * a0.x, p01 = c0 + d1 * a0.x, p10 = c1 + d0 * a1.x, p11 = c1 + d1 * a1.x;
      Vec3 n00 = normal(d0, a0), n01 = normal(d1, a0), n10 = normal(d0, a1), n11 = normal(d1, a1);
      Rgba col = s.paint(base, static_cast<int>(r), i);
      if (a0.x > 1e-5f) {
        Vec3 w[3] = {p00, p10, p01};
        Vec3 n[3] = {n00, n10, n01};
        s.addLit(w, n, col, out);
      }
      if (a1.x > 1e-5f) {
        Vec3 w[3] = {p01, p10, p11};
        Vec3 n[3] = {n01, n10, n11};
        s.addLit(w, n, col, out);
      }
    }
  }
}

void addCapsule(const Scene3D& s, Vec3 p0, Vec3 p1, float radius, const Rgba& base,
                std::vector<Tri>& out) {
  Vec3 axis = p1 - p0;
  if (axis.lengthSquared() < 1e-10f) axis = {0, 1, 0};
  axis = axis.normalized();
  const int cap = 4;
  std::vector<std::pair<Vec3, Vec2>> rings;
  for (int i = 0; i <= cap; ++i) {  // from the bottom pole to the equator at p0
    float phi = -engine::kPi / 2 + engine::kPi / 2 * static_cast<float>(i) / cap;
    rings.push_back(
        {p0 + axis * (radius * std::sin(phi)), {radius * std::cos(phi), std::sin(phi)}});
  }
  // The straight part in short bands (patterns run along it).
  int bands = std::clamp(static_cast<int>((p1 - p0).length() / (radius * 0.9f)), 1, 24);
  for (int i = 1; i < bands; ++i)
    rings.push_back({engine::lerp(p0, p1, static_cast<float>(i) / bands), {radius, 0}});
  for (int i = 0; i <= cap; ++i) {  // from the equator at p1 to the top pole
    float phi = engine::kPi / 2 * static_cast<float>(i) / cap;
    rings.push_back(
        {p1 + axis * (radius * std::sin(phi)), {radius * std::cos(phi), std::sin(phi)}});
  }
  addRings(s, axis, rings, base, out, 14);
}

void addCylinder(const Scene3D& s, Vec3 p0, Vec3 p1, float radius, const Rgba& base,
                 std::vector<Tri>& out) {
  Vec3 axis = (p1 - p0).normalized();
  if (axis.lengthSquared() < 0.5f) return;
  std::vector<std::pair<Vec3, Vec2>> rings = {{p0, {0, -1}},     {p0, {radius, -1}},
                                              {p0, {radius, 0}}, {p1, {radius, 0}},
                                              {p1, {radius, 1}}, {p1, {0, 1}}};
  addRings(s, axis, rings, base, out, 20);
}

// A box face subdivided so that large faces still sort well against small objects.
void addBox(const Scene3D& s, Vec3 center, const Vec3 axes[3], Vec3 half, const Rgba& base,
            std::vector<Tri>& out) {
  const float h[3] = {half.x, half.y, half.z};
  for (int a = 0; a < 3; ++a) {
    for (int sign = -1; sign <= 1; sign += 2) {
      Vec3 n = axes[a] * static_cast<float>(sign);
      int b = (a + 1) % 3, c = (a + 2) % 3;
      if (sign < 0) std::swap(b, c);
      Vec3 origin = center + n * h[a];
      Vec3 eb = axes[b] * h[b], ec = axes[c] * h[c];
      int nb = std::clamp(static_cast<int>(std::ceil(h[b] * 2 / 2.5f)), 1, 48);
      int nc = std::clamp(static_cast<int>(std::ceil(h[c] * 2 / 2.5f)), 1, 48);
      for (int i = 0; i < nb; ++i)
        for (int j = 0; j < nc; ++j) {
          auto at = [&](int ii, int jj) {
            return origin + eb * (2.0f * static_cast<float>(ii) / static_cast<float>(nb) - 1) +
                   ec * (2.0f * static_cast<float>(jj) / static_cast<float>(nc) - 1);
          };
          Vec3 p00 = at(i, j), p10 = at(i + 1, j), p01 = at(i, j + 1), p11 = at(i + 1, j + 1);
          Vec3 nn[3] = {n, n, n};
          Vec3 t1[3] = {p00, p10, p11};
          Vec3 t2[3] = {p00, p11, p01};
          Rgba col = s.paint(base, i, j);
          s.addLit(t1, nn, col, out);
          s.addLit(t2, nn, col, out);
        }
    }
  }
}

void addShape(const Scene3D& s, const Shape& shape, const Rgba& base, std::vector<Tri>& out) {
  switch (shape.kind) {
    case Shape::Kind::Sphere:
      addCapsule(s, shape.center, shape.center, shape.radius, base, out);
      break;
    case Shape::Kind::Capsule:
      addCapsule(s, shape.p0, shape.p1, shape.radius, base, out);
      break;
    case Shape::Kind::Box:
      addBox(s, shape.center, shape.axes, shape.halfExtents, base, out);
      break;
  }
}

// A flat quad facing the camera (particles), with a brighter centre.
void addSprite(const Scene3D& s, Vec3 center, float size, const Rgba& c, bool star,
               std::vector<Tri>& out) {
  Vec3 cc = s.toCam(center);
  if (cc.z <= s.camera().nearPlane) return;
  Rgba edge = c;
  edge.a = 0;
  Rgba mid = mix(c, Rgba{1, 1, 1, c.a}, 0.5f);
  auto corner = [&](float dx, float dy) { return CamVertex{cc + Vec3{dx, dy, 0}, edge}; };
  float arm = star ? size : size * 0.6f;
  float thin = star ? size * 0.22f : size * 0.6f;
  CamVertex ctr{cc, mid};
  const CamVertex pts[8] = {corner(0, arm),      corner(thin, thin), corner(arm, 0),
                            corner(thin, -thin), corner(0, -arm),    corner(-thin, -thin),
                            corner(-arm, 0),     corner(-thin, thin)};
  for (int i = 0; i < 8; ++i) {
    CamVertex t[3] = {ctr, pts[i], pts[(i + 1) % 8]};
    s.addCam(t, out);
  }
}

// Deterministic pseudo-random numbers for particle directions.
float hash01(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return static_cast<float>(x & 0xffffff) / static_cast<float>(0xffffff);
}

bool isPrimitive(const std::string& mesh) {
  static const std::set<std::string> names = {"Cube", "Box",  "Sphere", "Capsule", "Cylinder",
                                              "Coin", "Quad", "Plane",  "Disc"};
  return names.count(mesh) > 0;
}

// The bone table by name, for figures drawn without colliders.
const std::map<std::string, engine::FigureBone>& boneTable() {
  static const std::map<std::string, engine::FigureBone> table = [] {
    std::map<std::string, engine::FigureBone> m;
    for (const auto& b : engine::humanoidBones()) m.emplace(b.name, b);
    return m;
  }();
  return table;
}

}  // namespace

// ---------------------------------------------------------------- SceneRenderer

struct SceneRenderer::Impl {
  explicit Impl(SDL_Renderer* r) : renderer(r), text(r) {}

  SDL_Renderer* renderer;
  TextCache text;
  FrameView view;
  RenderStats stats;
  std::string fontFile = kDefaultFontFile;
  std::map<std::string, TexturePtr> sprites;
  std::set<std::string> missingSprites;
  std::vector<Layer> layers;  // this frame's translucent figures
  TexturePtr layer;           // off-screen target they are drawn in, the output's size
  int layerW = 0, layerH = 0;
  SDL_Texture* layerTexture();

  void drawBackground(const Scene3D& s, float centerX);
  void collectMeshes(engine::Engine& e, Scene3D& s, std::vector<Tri>& tris);
  void collectFigure(GameObject& root, const Rgba& base, const Scene3D& s, std::vector<Tri>& out);
  void collectParticles(engine::Engine& e, const Scene3D& s, std::vector<Tri>& tris);
  void collectWorldTexts(engine::Engine& e, const Scene3D& s, std::vector<Tri>& tris);
  void flush(std::vector<Tri>& tris);
  void drawUi(engine::Engine& e);
  void drawOverlays(const std::vector<HostOverlay>& shown);
  void fillGameRect(const engine::Rect& r, SDL_Color c);
  void drawLabel(const std::string& s, float gameSize, Vec2 gameCenter, SDL_Color c);
  void drawNode(GameObject& o);
  void drawImage(const engine::Image& img, const engine::RectTransform& rt, const Mat4& toCanvas,
                 const engine::Canvas& canvas);
  void drawText(const engine::Text& t, const engine::RectTransform& rt, const Mat4& toCanvas,
                const engine::Canvas& canvas);
  bool drawBuiltInSprite(const std::string& name, float hw, float hh, const Mat4& toCanvas,
                         const engine::Canvas& canvas, const Rgba& c);
  void drawPattern(const std::string& name, float x0, float y0, float x1, float y1,
                   const Mat4& toCanvas, const engine::Canvas& canvas, const Rgba& c);
  void drawDefaultLooks(GameObject& o, const engine::RectTransform& rt, const Mat4& toCanvas,
                        const engine::Canvas& canvas);
  void drawFigurePicture(const FigurePicture& fp, const engine::RectTransform& rt,
                         const Mat4& toCanvas, const engine::Canvas& canvas);
  void fillPolygon(const std::vector<Vec2>& local, const Mat4& toCanvas,
                   const engine::Canvas& canvas, const Rgba& c, SDL_Texture* tex = nullptr,
                   Vec2 half = {});
  Vec2 toOut(const Mat4& toCanvas, const engine::Canvas& canvas, Vec2 local) const;
  SDL_Texture* sprite(engine::Engine& e, const std::string& name);
};

SceneRenderer::SceneRenderer(SDL_Renderer* renderer) : impl_(std::make_unique<Impl>(renderer)) {}
SceneRenderer::~SceneRenderer() = default;

const RenderStats& SceneRenderer::stats() const {
  return impl_->stats;
}
const FrameView& SceneRenderer::view() const {
  return impl_->view;
}
void SceneRenderer::setDefaultFont(const std::string& file) {
  impl_->fontFile = file.empty() ? std::string(kDefaultFontFile) : file;
}

void SceneRenderer::draw(engine::Engine& e) {
  Impl& m = *impl_;
  m.stats = {};
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(m.renderer, &w, &h);
  m.view.logicalWidth = e.screenWidth();
  m.view.logicalHeight = e.screenHeight();
  m.view.outputWidth = w;
  m.view.outputHeight = h;

  SDL_RenderSetClipRect(m.renderer, nullptr);
  SDL_SetRenderDrawBlendMode(m.renderer, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(m.renderer, 0, 0, 0, 255);
  SDL_RenderClear(m.renderer);
  SDL_Rect frame{static_cast<int>(std::floor(m.view.offsetX())),
                 static_cast<int>(std::floor(m.view.offsetY())),
                 static_cast<int>(std::ceil(m.view.logicalWidth * m.view.scale())),
                 static_cast<int>(std::ceil(m.view.logicalHeight * m.view.scale()))};
  SDL_RenderSetClipRect(m.renderer, &frame);
  SDL_SetRenderDrawBlendMode(m.renderer, SDL_BLENDMODE_BLEND);

  Camera cam = Camera::forScene(e);
  Scene3D scene(cam, m.view);
  // The ground and the road are laid out around the viewer's place across the track.
  float centerX = cam.eye.x;
  m.drawBackground(scene, centerX);

  std::vector<Tri> tris;
  m.collectMeshes(e, scene, tris);
  scene.setPattern("");
  m.collectParticles(e, scene, tris);
  m.collectWorldTexts(e, scene, tris);
  m.flush(tris);

  m.drawUi(e);
  m.drawOverlays(currentHostOverlays());
  m.text.endFrame();
  SDL_RenderSetClipRect(m.renderer, nullptr);
}

void SceneRenderer::Impl::drawBackground(const Scene3D& s, float centerX) {
  // Sky: a vertical gradient down to the horizon line.
  Vec3 flat{s.camera().forward.x, 0, s.camera().forward.z};
  if (flat.lengthSquared() < 1e-6f) flat = {0, 0, 1};
  Vec3 far = s.camera().eye + flat.normalized() * (s.camera().farPlane * 0.95f);
  Vec3 fc = s.toCam(far);
  float horizon = fc.z > 0 ? s.project(fc).y : view.offsetY();
  float x0 = view.offsetX(), x1 = x0 + view.logicalWidth * view.scale();
  float y0 = view.offsetY(), y1 = y0 + view.logicalHeight * view.scale();
  horizon = std::clamp(horizon, y0, y1);
  // Between the horizon and the far edge of the ground: a haze that meets both.
  Vec3 groundFar = s.camera().eye + flat.normalized() * (s.camera().farPlane * 0.97f);
  groundFar.y = 0;
  Vec3 gc = s.toCam(groundFar);
  float edge = gc.z > 0 ? std::clamp(s.project(gc).y, horizon, y1) : horizon;
  SDL_Color top = toSdl(kSkyTop), hz = toSdl(kHorizon), gr = toSdl(s.haze(groundFar, kGround));
  SDL_Vertex sky[6] = {{{x0, y0}, top, {0, 0}},     {{x1, y0}, top, {0, 0}},
                       {{x1, horizon}, hz, {0, 0}}, {{x0, y0}, top, {0, 0}},
                       {{x1, horizon}, hz, {0, 0}}, {{x0, horizon}, hz, {0, 0}}};
  SDL_RenderGeometry(renderer, nullptr, sky, 6, nullptr, 0);
  SDL_Vertex band[6] = {{{x0, horizon}, hz, {0, 0}}, {{x1, horizon}, hz, {0, 0}},
                        {{x1, edge}, gr, {0, 0}},    {{x0, horizon}, hz, {0, 0}},
                        {{x1, edge}, gr, {0, 0}},    {{x0, edge}, gr, {0, 0}}};
  SDL_RenderGeometry(renderer, nullptr, band, 6, nullptr, 0);
  SDL_Vertex low[6] = {{{x0, edge}, gr, {0, 0}}, {{x1, edge}, gr, {0, 0}}, {{x1, y1}, gr, {0, 0}},
                       {{x0, edge}, gr, {0, 0}}, {{x1, y1}, gr, {0, 0}},   {{x0, y1}, gr, {0, 0}}};
  SDL_RenderGeometry(renderer, nullptr, low, 6, nullptr, 0);

  // Ground and the track, in strips so the haze shades them by distance. Drawn first, unsorted:
  // everything else stands on them.
  std::vector<Tri> tris;
  float zNear = s.camera().eye.z - 2, zFar = s.camera().eye.z + s.camera().farPlane;
  auto strip = [&](float xa, float xb, float y, const Rgba& c) {
    const int n = 40;
    for (int i = 0; i < n; ++i) {
      float za = zNear + (zFar - zNear) * static_cast<float>(i) / n;
      float zb = zNear + (zFar - zNear) * static_cast<float>(i + 1) / n;
      Vec3 a{xa, y, za}, b{xb, y, za}, cc{xb, y, zb}, d{xa, y, zb};
      Vec3 w1[3] = {a, b, cc}, w2[3] = {a, cc, d};
      Rgba c1[3] = {s.haze(a, c), s.haze(b, c), s.haze(cc, c)};
      Rgba c2[3] = {s.haze(a, c), s.haze(cc, c), s.haze(d, c)};
      s.add(w1, c1, tris);
      s.add(w2, c2, tris);
    }
  };
  strip(centerX - 120, centerX + 120, 0, kGround);
  strip(centerX - 3.0f, centerX + 3.0f, 0, kRoad);
  strip(centerX - 3.0f, centerX - 2.8f, 0, kRoadEdge);
  strip(centerX + 2.8f, centerX + 3.0f, 0, kRoadEdge);
  std::vector<SDL_Vertex> v;
  v.reserve(tris.size() * 3);
  for (const Tri& t : tris) v.insert(v.end(), t.v, t.v + 3);
  if (!v.empty())
    SDL_RenderGeometry(renderer, nullptr, v.data(), static_cast<int>(v.size()), nullptr, 0);
}

void SceneRenderer::Impl::collectFigure(GameObject& root, const Rgba& base, const Scene3D& s,
                                        std::vector<Tri>& out) {
  const auto& table = boneTable();
  std::function<void(GameObject&)> walk = [&](GameObject& o) {
    if (!o.activeInHierarchy()) return;
    bool drawn = false;
    for (auto* col : o.getComponents<engine::CapsuleCollider>()) {
      addShape(s, col->worldShape(), base, out);
      drawn = true;
    }
    if (!drawn) {
      if (auto it = table.find(o.name()); it != table.end()) {
        const engine::FigureBone& b = it->second;
        float half = std::max(0.0f, b.height * 0.5f - b.radius);
        Vec3 axis = b.axis == 0 ? Vec3{1, 0, 0} : b.axis == 2 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
        Shape local = Shape::capsule(b.center - axis * half, b.center + axis * half, b.radius);
        addShape(s, engine::transformShape(local, o.transform().localToWorld()), base, out);
      }
    }
    for (engine::Transform* ch : o.transform().children()) walk(ch->gameObject());
  };
  walk(root);
}

void SceneRenderer::Impl::collectMeshes(engine::Engine& e, Scene3D& s, std::vector<Tri>& tris) {
  const auto& table = boneTable();
  std::set<const GameObject*> figuresDrawn;
  auto hasBoneChild = [&](GameObject& o) {
    for (engine::Transform* ch : o.transform().children())
      if (table.count(ch->gameObject().name())) return true;
    return false;
  };
  for (const auto& op : e.objects()) {
    GameObject& o = *op;
    if (!o.activeInHierarchy() || o.compareTag("Destory")) continue;
    for (auto* mr : o.getComponents<engine::MeshRenderer>()) {
      if (!mr->isDrawn() || !mr->sharedMaterial()) continue;
      Rgba base = rgba(mr->sharedMaterial()->color);
      if (base.a <= 0.003f) continue;
      s.setPattern(mr->sharedMaterial()->pattern);
      bool skinned = dynamic_cast<engine::SkinnedMeshRenderer*>(mr) != nullptr;
      if (skinned || (!isPrimitive(mr->mesh) && hasBoneChild(o))) {
        GameObject* root = &o;
        if (!hasBoneChild(o) && o.transform().parent() && !table.count(o.name()))
          root = &o.transform().parent()->gameObject();
        if (!figuresDrawn.insert(root).second) continue;
        if (base.a < 0.999f) {
          Layer figure;
          figure.alpha = base.a;
          Rgba solid = base;
          solid.a = 1;
          collectFigure(*root, solid, s, figure.tris);
          Tri marker{};
          marker.depth = s.toCam(root->transform().position() + Vec3{0, 0.9f, 0}).z;
          marker.group = static_cast<int>(layers.size());
          layers.push_back(std::move(figure));
          tris.push_back(marker);
        } else {
          collectFigure(*root, base, s, tris);
        }
        ++stats.figures;
        ++stats.meshes;
        continue;
      }
      const Mat4& m = o.transform().localToWorld();
      const std::string& mesh = mr->mesh;
      if (mesh == "Sphere") {
        addShape(s, engine::transformShape(Shape::sphere({}, 0.5f), m), base, tris);
      } else if (mesh == "Capsule") {
        addShape(s, engine::transformShape(Shape::capsule({0, -0.5f, 0}, {0, 0.5f, 0}, 0.5f), m),
                 base, tris);
      } else if (mesh == "Cylinder") {
        addCylinder(s, m.transformPoint({0, -1, 0}), m.transformPoint({0, 1, 0}),
                    0.5f * std::max(m.column(0).length(), m.column(2).length()), base, tris);
      } else if (mesh == "Coin" || mesh == "Disc") {
        addCylinder(s, m.transformPoint({0, 0, -0.05f}), m.transformPoint({0, 0, 0.05f}),
                    0.5f * std::max(m.column(0).length(), m.column(1).length()), base, tris);
      } else if (mesh == "Quad" || mesh == "Plane") {
        Vec3 half = mesh == "Quad" ? Vec3{0.5f, 0.5f, 0.001f} : Vec3{5, 0.001f, 5};
        addShape(s, engine::transformShape(Shape::box({}, half), m), base, tris);
      } else if (mesh == "Cube" || mesh == "Box") {
        addShape(s, engine::transformShape(Shape::box({}, {0.5f, 0.5f, 0.5f}), m), base, tris);
      } else {
        // No known mesh: the object's collider shapes stand for it, else a unit cube.
        auto colliders = o.getComponents<engine::Collider>();
        if (colliders.empty())
          addShape(s, engine::transformShape(Shape::box({}, {0.5f, 0.5f, 0.5f}), m), base, tris);
        for (auto* c : colliders) addShape(s, c->worldShape(), base, tris);
      }
      ++stats.meshes;
    }
  }
}

void SceneRenderer::Impl::collectParticles(engine::Engine& e, const Scene3D& s,
                                           std::vector<Tri>& tris) {
  double now = e.time().time;
  for (const auto& op : e.objects()) {
    GameObject& o = *op;
    if (!o.activeInHierarchy()) continue;
    for (auto* fx : o.getComponents<engine::ParticleEffect>()) {
      if (!fx->isActiveAndEnabled() || !fx->isPlaying() || fx->duration <= 0) continue;
      Vec3 c = o.transform().position();
      Rgba col = rgba(fx->color);
      float age = static_cast<float>(now - fx->lastPlayTime());
      // Seeded by what the effect is and when it started, so a picture comes out the same in
      // every run.
      const engine::Transform* holder = o.transform().parent();
      auto seed = static_cast<uint32_t>(std::hash<std::string>{}(
                      holder ? holder->gameObject().name() + "/" + o.name() : o.name())) ^
                  static_cast<uint32_t>(std::lround(fx->lastPlayTime() * 1000.0));
      if (fx->loop) {
        // A glint: a few stars twinkling around the object.
        for (int i = 0; i < 3; ++i) {
          float phase = age * 5.0f + static_cast<float>(i) * 2.1f;
          float k = 0.5f + 0.5f * std::sin(phase);
          Vec3 off{(hash01(seed + i * 3) - 0.5f) * 0.5f, (hash01(seed + i * 3 + 1) - 0.5f) * 0.5f,
                   -0.1f};
          Rgba cc = col;
          cc.a *= 0.4f + 0.6f * k;
          addSprite(s, c + off, 0.08f + 0.14f * k, cc, true, tris);
          ++stats.particles;
        }
        continue;
      }
      float p = std::clamp(age / fx->duration, 0.0f, 1.0f);
      const int n = 22;
      for (int i = 0; i < n; ++i) {
        uint32_t h = seed * 31 + static_cast<uint32_t>(i) * 7;
        float th = hash01(h) * engine::kPi * 2, up = 0.2f + 0.8f * hash01(h + 1);
        float speed = 1.6f + 2.0f * hash01(h + 2);
        Vec3 dir{std::cos(th) * std::sqrt(1 - up * up), up, std::sin(th) * std::sqrt(1 - up * up)};
        Vec3 pos = c + dir * (speed * age) + Vec3{0, -2.5f * age * age, 0};
        Rgba cc = col;
        cc.a *= 1 - p;
        addSprite(s, pos, 0.16f * (1 - p) + 0.04f, cc, i % 3 == 0, tris);
        ++stats.particles;
      }
    }
  }
}

// A text outside every canvas stands in the 3D view: in its object's x-y plane, centred on
// the object, read from the object's -z side; a line is fontSize / 100 world units high (times
// the object's scale). Its glyphs are rendered at about the size they appear, and the quad is
// depth-sorted with the meshes, so what stands in front of it hides it.
constexpr float kWorldTextLift = 0.3f;  // world units

void SceneRenderer::Impl::collectWorldTexts(engine::Engine& e, const Scene3D& s,
                                            std::vector<Tri>& tris) {
  for (const auto& op : e.objects()) {
    GameObject& o = *op;
    if (!o.activeInHierarchy()) continue;
    auto* t = o.getComponent<engine::Text>();
    if (!t || !t->enabled() || t->text.empty()) continue;
    if (auto* rt = o.getComponent<engine::RectTransform>(); rt && rt->canvas()) continue;
    Rgba c = rgba(t->color);
    if (c.a <= 0.003f || t->fontSize <= 0) continue;
    const Mat4& m = o.transform().localToWorld();
    Vec3 center = m.transformPoint({0, 0, 0});
    Vec3 xAxis = m.column(0), yAxis = m.column(1);
    float sx = xAxis.length(), sy = yAxis.length();
    if (sx < 1e-6f || sy < 1e-6f) continue;
    float lineHeight = static_cast<float>(t->fontSize) * 0.01f * sy;
    float z = s.toCam(center).z;
    if (z <= s.camera().nearPlane) continue;
    // Pixel sizes in steps of four, so a text moving towards the camera is not rendered anew
    // every frame.
    float seen = lineHeight * s.pixelsPerUnitAt(z);
    int px = std::clamp(static_cast<int>(std::lround(seen / 4.0f)) * 4, 8, 256);
    std::string file = t->font && !t->font->file.empty() ? t->font->file : fontFile;
    {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(file, ec)) file = fontFile;
    }
    TextCache::Entry en = text.get(file, px, t->text, 0, TextCache::Align::Center);
    if (!en.texture || en.height <= 0) {
      ++stats.textFailures;
      continue;
    }
    float perPixel = lineHeight / static_cast<float>(px);  // world units per glyph pixel
    Vec3 halfW = xAxis / sx * (static_cast<float>(en.width) * perPixel * 0.5f * sx / sy);
    Vec3 halfH = yAxis / sy * (static_cast<float>(en.height) * perPixel * 0.5f);
    // Corners in texture order: top-left, top-right, bottom-right, bottom-left.
    const Vec3 world[4] = {center - halfW + halfH, center + halfW + halfH, center + halfW - halfH,
                           center - halfW - halfH};
    const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    SDL_Vertex v[4];
    float depth = 1e30f;
    bool visible = true;
    SDL_Color col = toSdl(s.haze(center, c));
    for (int i = 0; i < 4 && visible; ++i) {
      Vec3 cc = s.toCam(world[i]);
      visible = cc.z > s.camera().nearPlane;
      Vec2 p = s.project(cc);
      v[i] = {{p.x, p.y}, col, uv[i]};
      depth = std::min(depth, cc.z);
    }
    if (!visible) continue;
    // Sorted as its nearest corner, a little nearer still: a text stands on a surface whose
    // large triangles would otherwise sort in front of parts of it.
    depth -= kWorldTextLift;
    for (const std::array<int, 3>& idx : {std::array<int, 3>{0, 1, 2}, {0, 2, 3}}) {
      Tri tri{};
      for (int k = 0; k < 3; ++k) tri.v[k] = v[idx[static_cast<size_t>(k)]];
      tri.depth = depth;
      tri.tex = en.texture;
      tris.push_back(tri);
    }
    ++stats.texts;
  }
}

void SceneRenderer::Impl::flush(std::vector<Tri>& tris) {
  auto farFirst = [](const Tri& a, const Tri& b) { return a.depth > b.depth; };
  std::stable_sort(tris.begin(), tris.end(), farFirst);
  std::vector<SDL_Vertex> v;
  v.reserve(tris.size() * 3);
  SDL_Texture* batchTex = nullptr;  // the texture of the triangles in v
  auto draw = [&] {
    if (!v.empty()) {
      if (batchTex) {  // glyphs are white: the vertex colours tint them
        SDL_SetTextureColorMod(batchTex, 255, 255, 255);
        SDL_SetTextureAlphaMod(batchTex, 255);
      }
      SDL_RenderGeometry(renderer, batchTex, v.data(), static_cast<int>(v.size()), nullptr, 0);
    }
    v.clear();
  };
  for (const Tri& t : tris) {
    if (t.group < 0) {
      if (t.tex != batchTex) {
        draw();
        batchTex = t.tex;
      }
      v.insert(v.end(), t.v, t.v + 3);
      ++stats.triangles;
      continue;
    }
    draw();
    Layer& figure = layers[static_cast<size_t>(t.group)];
    std::stable_sort(figure.tris.begin(), figure.tris.end(), farFirst);
    std::vector<SDL_Vertex> lv;
    for (const Tri& lt : figure.tris) lv.insert(lv.end(), lt.v, lt.v + 3);
    stats.triangles += static_cast<int>(figure.tris.size());
    if (lv.empty()) continue;
    SDL_Texture* target = layerTexture();
    if (!target) {  // no off-screen layers here: draw it see-through triangle by triangle
      for (SDL_Vertex& x : lv) x.color.a = static_cast<Uint8>(std::lround(figure.alpha * 255));
      SDL_RenderGeometry(renderer, nullptr, lv.data(), static_cast<int>(lv.size()), nullptr, 0);
      continue;
    }
    SDL_Rect clip;
    SDL_RenderGetClipRect(renderer, &clip);
    SDL_SetRenderTarget(renderer, target);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer, nullptr, lv.data(), static_cast<int>(lv.size()), nullptr, 0);
    SDL_SetRenderTarget(renderer, nullptr);
    SDL_RenderSetClipRect(renderer, &clip);
    SDL_SetTextureAlphaMod(target, static_cast<Uint8>(std::lround(figure.alpha * 255)));
    SDL_RenderCopy(renderer, target, nullptr, nullptr);
  }
  draw();
  layers.clear();
}

SDL_Texture* SceneRenderer::Impl::layerTexture() {
  int w = view.outputWidth, h = view.outputHeight;
  if (layer && layerW == w && layerH == h) return layer.get();
  layer.reset(
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h));
  layerW = w;
  layerH = h;
  if (layer) SDL_SetTextureBlendMode(layer.get(), SDL_BLENDMODE_BLEND);
  return layer.get();
}

// ---------------------------------------------------------------- UI

Vec2 SceneRenderer::Impl::toOut(const Mat4& toCanvas, const engine::Canvas& canvas,
                                Vec2 local) const {
  Vec3 p = toCanvas.transformPoint({local.x, local.y, 0});
  return view.toOutput(canvas.canvasToScreen({p.x, p.y}));
}

void SceneRenderer::Impl::fillPolygon(const std::vector<Vec2>& local, const Mat4& toCanvas,
                                      const engine::Canvas& canvas, const Rgba& c, SDL_Texture* tex,
                                      Vec2 half) {
  if (local.size() < 3) return;
  SDL_Color col = toSdl(c);
  auto vert = [&](Vec2 p) {
    Vec2 o = toOut(toCanvas, canvas, p);
    SDL_FPoint uv{0, 0};
    if (tex && half.x > 0 && half.y > 0)
      uv = {p.x / (2 * half.x) + 0.5f, 0.5f - p.y / (2 * half.y)};
    return SDL_Vertex{{o.x, o.y}, col, uv};
  };
  std::vector<SDL_Vertex> v;
  SDL_Vertex v0 = vert(local[0]);
  for (size_t i = 1; i + 1 < local.size(); ++i) {
    v.push_back(v0);
    v.push_back(vert(local[i]));
    v.push_back(vert(local[i + 1]));
  }
  SDL_RenderGeometry(renderer, tex, v.data(), static_cast<int>(v.size()), nullptr, 0);
}

SDL_Texture* SceneRenderer::Impl::sprite(engine::Engine& e, const std::string& name) {
  if (auto it = sprites.find(name); it != sprites.end()) return it->second.get();
  if (missingSprites.count(name) || e.resources().folder().empty()) return nullptr;
  namespace fs = std::filesystem;
  for (const char* ext : {"", ".png", ".jpg"}) {
    fs::path p = fs::path(e.resources().folder()) / (name + ext);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    TexturePtr t(IMG_LoadTexture(renderer, p.c_str()));
    if (!t) continue;
    SDL_Texture* raw = t.get();
    sprites.emplace(name, std::move(t));
    return raw;
  }
  missingSprites.insert(name);
  return nullptr;
}

void SceneRenderer::Impl::drawImage(const engine::Image& img, const engine::RectTransform& rt,
                                    const Mat4& toCanvas, const engine::Canvas& canvas) {
  Rgba c = rgba(img.color);
  if (c.a <= 0.003f) return;
  float hw = rt.width() * 0.5f, hh = rt.height() * 0.5f;
  if (hw <= 0 || hh <= 0) return;
  float fill = img.type == engine::ImageType::Filled ? img.fillAmount() : 1.0f;
  if (fill <= 0) return;
  std::string lower = img.sprite;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  SDL_Texture* tex = img.sprite.empty() ? nullptr : sprite(img.engine(), img.sprite);
  bool round =
      !tex && (lower.find("circle") != std::string::npos ||
               lower.find("knob") != std::string::npos || lower.find("round") != std::string::npos);
  bool partFilled = img.type == engine::ImageType::Filled && fill < 1;
  if (!tex && !partFilled && drawBuiltInSprite(lower, hw, hh, toCanvas, canvas, c)) {
    ++stats.images;
    return;
  }
  std::vector<Vec2> poly;
  if (img.type == engine::ImageType::Filled && fill < 1 &&
      img.fillMethod == engine::FillMethod::Radial360) {
    // Clockwise from the top, as a fan from the centre clipped to the rectangle (or ellipse).
    poly.push_back({0, 0});
    const int steps = 72;
    int n = std::max(1, static_cast<int>(std::ceil(steps * fill)));
    for (int i = 0; i <= n; ++i) {
      float a = 2 * engine::kPi * fill * static_cast<float>(i) / static_cast<float>(n);
      Vec2 d{std::sin(a), std::cos(a)};
      float k = round ? 1.0f : 1.0f / std::max(std::abs(d.x), std::abs(d.y));
      poly.push_back({d.x * k * hw, d.y * k * hh});
    }
    // A fan is not convex past half a turn: draw it as triangles from the centre.
    for (size_t i = 1; i + 1 < poly.size(); ++i)
      fillPolygon({poly[0], poly[i], poly[i + 1]}, toCanvas, canvas, c, tex, {hw, hh});
    ++stats.images;
    return;
  }
  float x0 = -hw, x1 = hw, y0 = -hh, y1 = hh;
  if (img.type == engine::ImageType::Filled && img.fillMethod == engine::FillMethod::Horizontal)
    x1 = -hw + 2 * hw * fill;
  if (img.type == engine::ImageType::Filled && img.fillMethod == engine::FillMethod::Vertical)
    y1 = -hh + 2 * hh * fill;
  if (round) {
    const int n = 40;
    for (int i = 0; i < n; ++i) {
      float a = 2 * engine::kPi * static_cast<float>(i) / n;
      Vec2 p{std::cos(a) * hw, std::sin(a) * hh};
      poly.push_back({std::clamp(p.x, x0, x1), std::clamp(p.y, y0, y1)});
    }
  } else {
    poly = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  }
  fillPolygon(poly, toCanvas, canvas, c, tex, {hw, hh});
  if (!tex) drawPattern(lower, x0, y0, x1, y1, toCanvas, canvas, c);
  ++stats.images;
}

namespace {

std::vector<Vec2> ellipse(Vec2 c, float rx, float ry, int n = 28) {
  std::vector<Vec2> out;
  for (int i = 0; i < n; ++i) {
    float a = 2 * engine::kPi * static_cast<float>(i) / static_cast<float>(n);
    out.push_back({c.x + std::cos(a) * rx, c.y + std::sin(a) * ry});
  }
  return out;
}

}  // namespace

bool SceneRenderer::Impl::drawBuiltInSprite(const std::string& name, float hw, float hh,
                                            const Mat4& toCanvas, const engine::Canvas& canvas,
                                            const Rgba& c) {
  // Pictures the game names but ships no file for, drawn as shapes in the rectangle.
  std::vector<look::Piece> pieces;
  if (!look::pieces(name, hw, hh, {c.r, c.g, c.b, c.a}, pieces)) return false;
  for (const look::Piece& piece : pieces)
    fillPolygon(piece.points, toCanvas, canvas, rgba(piece.color));
  return true;
}

void SceneRenderer::Impl::drawPattern(const std::string& name, float x0, float y0, float x1,
                                      float y1, const Mat4& toCanvas, const engine::Canvas& canvas,
                                      const Rgba& c) {
  Rgba dark = mix(c, Rgba{0, 0, 0, c.a}, 0.3f);
  float w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return;
  if (name.find("stripe") != std::string::npos) {
    const int n = 8;
    for (int i = 1; i < n; i += 2) {
      float a = x0 + w * static_cast<float>(i) / n, b = x0 + w * static_cast<float>(i + 1) / n;
      fillPolygon({{a, y0}, {b, y0}, {b, y1}, {a, y1}}, toCanvas, canvas, dark);
    }
  } else if (name.find("dot") != std::string::npos) {
    float step = std::min(w, h) / 4;
    float r = step * 0.22f;
    for (float y = y0 + step / 2; y < y1; y += step)
      for (float x = x0 + step / 2; x < x1; x += step)
        fillPolygon(ellipse({x, y}, r, r, 12), toCanvas, canvas, dark);
  }
}

void SceneRenderer::Impl::fillGameRect(const engine::Rect& r, SDL_Color c) {
  Vec2 a = view.toOutput(r.min()), b = view.toOutput(r.max());
  SDL_FRect dst{std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
  SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
  SDL_RenderFillRectF(renderer, &dst);
  ++stats.images;
}

void SceneRenderer::Impl::drawLabel(const std::string& s, float gameSize, Vec2 gameCenter,
                                    SDL_Color c) {
  int px = static_cast<int>(std::lround(gameSize * view.scale()));
  if (s.empty() || px < 1) return;
  TextCache::Entry en = text.get(fontFile, px, s, 0, TextCache::Align::Center);
  if (!en.texture) {
    ++stats.textFailures;
    return;
  }
  Vec2 at = view.toOutput(gameCenter);
  float w = static_cast<float>(en.width), h = static_cast<float>(en.height);
  SDL_SetTextureColorMod(en.texture, c.r, c.g, c.b);
  SDL_SetTextureAlphaMod(en.texture, c.a);
  SDL_FRect dst{at.x - w * 0.5f, at.y - h * 0.5f, w, h};
  SDL_RenderCopyF(renderer, en.texture, nullptr, &dst);
  ++stats.texts;
}

void SceneRenderer::Impl::drawOverlays(const std::vector<HostOverlay>& shown) {
  for (const HostOverlay& o : shown) {
    if (o.modal)
      fillGameRect(
          {0, 0, static_cast<float>(view.logicalWidth), static_cast<float>(view.logicalHeight)},
          {0, 0, 0, 150});
    fillGameRect(o.rect, {24, 26, 38, static_cast<Uint8>(o.modal ? 255 : 235)});
    const float border = std::max(2.0f, std::min(o.rect.width, o.rect.height) * 0.02f);
    engine::Rect inner{o.rect.x + border, o.rect.y + border, o.rect.width - 2 * border,
                       o.rect.height - 2 * border};
    fillGameRect({o.rect.x, o.rect.y, o.rect.width, border}, {250, 190, 40, 255});
    fillGameRect({o.rect.x, o.rect.y + o.rect.height - border, o.rect.width, border},
                 {250, 190, 40, 255});
    fillGameRect({o.rect.x, o.rect.y, border, o.rect.height}, {250, 190, 40, 255});
    fillGameRect({o.rect.x + o.rect.width - border, o.rect.y, border, o.rect.height},
                 {250, 190, 40, 255});
    float small = std::min(inner.width, inner.height);
    float titleSize = std::clamp(small * 0.35f, 24.0f, 96.0f);
    Vec2 c = inner.center();
    bool tall = inner.height > 400;
    drawLabel(o.title, titleSize, {c.x, c.y + (tall ? titleSize * 1.5f : 0)}, {255, 255, 255, 255});
    if (!o.detail.empty())
      drawLabel(o.detail, titleSize * 0.45f,
                {c.x, c.y + (tall ? titleSize * 0.4f : -titleSize * 0.75f)}, {200, 205, 220, 255});
    if (o.secondsLeft >= 0) {
      int secs = static_cast<int>(std::ceil(o.secondsLeft - 1e-4f));
      drawLabel(std::to_string(std::max(0, secs)), titleSize * (tall ? 1.6f : 0.6f),
                {c.x, c.y - (tall ? titleSize * 1.5f : 0)}, {250, 190, 40, 255});
    }
    if (o.closable) {
      engine::Rect b = overlayCloseButton(o);
      fillGameRect(b, {235, 236, 240, 255});
      drawLabel("X", b.height * 0.7f, b.center(), {30, 30, 40, 255});
    }
  }
}

void SceneRenderer::Impl::drawText(const engine::Text& t, const engine::RectTransform& rt,
                                   const Mat4& toCanvas, const engine::Canvas& canvas) {
  if (t.text.empty()) return;
  Rgba c = rgba(t.color);
  if (c.a <= 0.003f) return;
  float hw = rt.width() * 0.5f, hh = rt.height() * 0.5f;
  Vec2 corners[4] = {toOut(toCanvas, canvas, {-hw, -hh}), toOut(toCanvas, canvas, {hw, -hh}),
                     toOut(toCanvas, canvas, {hw, hh}), toOut(toCanvas, canvas, {-hw, hh})};
  float minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
  for (const Vec2& p : corners) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // Output pixels per canvas unit along the rectangle's height (its scale included).
  Vec2 a = toOut(toCanvas, canvas, {0, 0}), b = toOut(toCanvas, canvas, {0, 1});
  float perUnit = (b - a).length();
  int px = static_cast<int>(std::lround(static_cast<float>(t.fontSize) * perUnit));
  if (px < 1) return;
  std::string file = t.font && !t.font->file.empty() ? t.font->file : fontFile;
  {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) file = fontFile;
  }
  TextCache::Align al =
      t.horizontalAlign == engine::HorizontalAlign::Center  ? TextCache::Align::Center
      : t.horizontalAlign == engine::HorizontalAlign::Right ? TextCache::Align::Right
                                                            : TextCache::Align::Left;
  int wrap = std::max(1, static_cast<int>(std::lround(maxX - minX)));
  TextCache::Entry en = text.get(file, px, t.text, wrap, al);
  if (!en.texture) {
    ++stats.textFailures;
    return;
  }
  float x = minX, y = minY;
  float w = static_cast<float>(en.width), h = static_cast<float>(en.height);
  if (t.horizontalAlign == engine::HorizontalAlign::Center) x = (minX + maxX - w) * 0.5f;
  if (t.horizontalAlign == engine::HorizontalAlign::Right) x = maxX - w;
  if (t.verticalAlign == engine::VerticalAlign::Middle) y = (minY + maxY - h) * 0.5f;
  if (t.verticalAlign == engine::VerticalAlign::Bottom) y = maxY - h;
  SDL_Color col = toSdl(c);
  // A light text gets a soft dark drop shadow, so it reads on the sky, the road and panels.
  if (0.3f * c.r + 0.55f * c.g + 0.15f * c.b > 0.6f && c.a > 0.3f) {
    float drop = std::max(2.0f, static_cast<float>(px) * 0.06f);
    SDL_SetTextureColorMod(en.texture, 20, 24, 40);
    SDL_SetTextureAlphaMod(en.texture, static_cast<Uint8>(col.a * 0.45f));
    SDL_FRect shadow{x, y + drop, w, h};
    SDL_RenderCopyF(renderer, en.texture, nullptr, &shadow);
  }
  SDL_SetTextureColorMod(en.texture, col.r, col.g, col.b);
  SDL_SetTextureAlphaMod(en.texture, col.a);
  SDL_FRect dst{x, y, w, h};
  SDL_RenderCopyF(renderer, en.texture, nullptr, &dst);
  ++stats.texts;
}

void SceneRenderer::Impl::drawDefaultLooks(GameObject& o, const engine::RectTransform& rt,
                                           const Mat4& toCanvas, const engine::Canvas& canvas) {
  float hw = rt.width() * 0.5f, hh = rt.height() * 0.5f;
  if (hw <= 0 || hh <= 0) return;
  if (auto* slider = o.getComponent<engine::Slider>();
      slider && o.getComponentsInChildren<engine::Graphic>().empty()) {
    float th = std::max(5.0f, hh * 0.4f);
    float n = slider->normalizedValue();
    float hx = -hw + 2 * hw * n;
    fillPolygon(look::roundedRect({0, -th * 0.3f}, hw, th, th), toCanvas, canvas, {0, 0, 0, 0.22f});
    fillPolygon(look::roundedRect({0, 0}, hw, th, th), toCanvas, canvas,
                {0.2f, 0.24f, 0.34f, 0.85f});
    if (hx > -hw + 1)
      fillPolygon(look::roundedRect({(hx - hw) * 0.5f, 0}, (hx + hw) * 0.5f, th, th), toCanvas,
                  canvas, {1.0f, 0.7f, 0.18f, 1});
    float r = std::min(hh, hw) * 0.95f;
    fillPolygon(ellipse({hx, -r * 0.15f}, r, r, 32), toCanvas, canvas, {0, 0, 0, 0.25f});
    fillPolygon(ellipse({hx, 0}, r, r, 32), toCanvas, canvas, {1.0f, 0.62f, 0.12f, 1});
    fillPolygon(ellipse({hx, 0}, r * 0.74f, r * 0.74f, 32), toCanvas, canvas, {1, 1, 1, 1});
    stats.images += 3;
    return;
  }
  if (auto* button = o.getComponent<engine::Button>();
      button && !o.getComponent<engine::Graphic>()) {
    float k = button->isInteractable() ? 1.0f : 0.6f;
    fillPolygon({{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}}, toCanvas, canvas,
                {0.35f * k, 0.35f * k, 0.4f * k, 1});
    float bw = std::min(6.0f, std::min(hw, hh) * 0.2f);
    fillPolygon(
        {{-hw + bw, -hh + bw}, {hw - bw, -hh + bw}, {hw - bw, hh - bw}, {-hw + bw, hh - bw}},
        toCanvas, canvas, {0.97f * k, 0.97f * k, 0.97f * k, 1});
    stats.images += 1;
  }
}

// The figure seen from in front, turning, fitted into the rectangle: a small 3D view of its own
// whose camera circles the figure (the figure itself is never moved).
void SceneRenderer::Impl::drawFigurePicture(const FigurePicture& fp,
                                            const engine::RectTransform& rt, const Mat4& toCanvas,
                                            const engine::Canvas& canvas) {
  GameObject* root = fp.figure.get();
  if (!root || !root->activeInHierarchy()) return;
  float hw = rt.width() * 0.5f, hh = rt.height() * 0.5f;
  if (hw <= 0 || hh <= 0) return;
  Vec2 a = toOut(toCanvas, canvas, {-hw, -hh}), b = toOut(toCanvas, canvas, {hw, hh});
  float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  float w = std::fabs(b.x - a.x), h = std::fabs(b.y - a.y);
  if (w < 2 || h < 2) return;
  FrameView local;
  local.logicalWidth = std::max(1, static_cast<int>(std::lround(rt.width())));
  local.logicalHeight = std::max(1, static_cast<int>(std::lround(rt.height())));
  local.outputWidth = std::max(1, static_cast<int>(std::lround(w)));
  local.outputHeight = std::max(1, static_cast<int>(std::lround(h)));

  constexpr float kFigureHeight = 1.9f, kFov = 30;
  float turn = fp.startDegrees +
               fp.turnDegreesPerSecond * static_cast<float>(fp.engine().time().unscaledTime);
  float yaw = turn * engine::kDegToRad;
  Vec3 centre = root->transform().position() + Vec3{0, kFigureHeight * 0.5f, 0};
  // Far enough that the figure fills about four fifths of the height.
  float dist = kFigureHeight * 0.56f / std::tan(kFov * 0.5f * engine::kDegToRad);
  Camera cam;
  cam.fovYDegrees = kFov;
  cam.eye = centre + Vec3{std::sin(yaw) * dist, 0.35f, std::cos(yaw) * dist};
  cam.forward = (centre - cam.eye).normalized();
  cam.up = {0, 1, 0};
  Scene3D scene(cam, local);
  // The picture's material, else what the figure wears, else a light grey.
  std::shared_ptr<engine::Material> mat = fp.material;
  if (!mat)
    if (auto* worn = root->getComponent<engine::MeshRenderer>()) mat = worn->sharedMaterial();
  Rgba base{0.85f, 0.86f, 0.9f, 1};
  if (mat) {
    base = rgba(mat->color);
    base.a = 1;
    scene.setPattern(mat->pattern);
  }
  std::vector<Tri> tris;
  collectFigure(*root, base, scene, tris);
  std::stable_sort(tris.begin(), tris.end(),
                   [](const Tri& p, const Tri& q) { return p.depth > q.depth; });
  std::vector<SDL_Vertex> v;
  v.reserve(tris.size() * 3);
  for (const Tri& t : tris)
    for (const SDL_Vertex& x : t.v) {
      SDL_Vertex moved = x;
      moved.position.x += x0;
      moved.position.y += y0;
      v.push_back(moved);
    }
  stats.triangles += static_cast<int>(tris.size());
  ++stats.figures;
  if (v.empty()) return;
  SDL_Rect before;
  SDL_RenderGetClipRect(renderer, &before);
  SDL_Rect box{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
               static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
  SDL_Rect clip = box;
  if (before.w > 0 && before.h > 0) SDL_IntersectRect(&before, &box, &clip);
  SDL_RenderSetClipRect(renderer, &clip);
  SDL_RenderGeometry(renderer, nullptr, v.data(), static_cast<int>(v.size()), nullptr, 0);
  SDL_RenderSetClipRect(renderer, before.w > 0 ? &before : nullptr);
}

void SceneRenderer::Impl::drawNode(GameObject& o) {
  if (!o.activeSelf()) return;
  if (auto* rt = o.getComponent<engine::RectTransform>()) {
    if (engine::Canvas* canvas = rt->canvas()) {
      Mat4 toCanvas = canvas->transform().worldToLocal() * o.transform().localToWorld();
      if (&canvas->gameObject() == &o) toCanvas = Mat4{};
      auto* img = o.getComponent<engine::Image>();
      if (img && img->enabled()) drawImage(*img, *rt, toCanvas, *canvas);
      drawDefaultLooks(o, *rt, toCanvas, *canvas);
      auto* fp = o.getComponent<FigurePicture>();
      if (fp && fp->enabled()) drawFigurePicture(*fp, *rt, toCanvas, *canvas);
      auto* txt = o.getComponent<engine::Text>();
      if (txt && txt->enabled()) drawText(*txt, *rt, toCanvas, *canvas);
    }
  }
  for (engine::Transform* ch : o.transform().children()) drawNode(ch->gameObject());
}

void SceneRenderer::Impl::drawUi(engine::Engine& e) {
  std::vector<engine::Canvas*> roots;
  for (const auto& op : e.objects()) {
    GameObject& o = *op;
    auto* c = o.getComponent<engine::Canvas>();
    if (!c || !c->isActiveAndEnabled()) continue;
    bool nested = false;
    for (engine::Transform* t = o.transform().parent(); t && !nested; t = t->parent())
      nested = t->gameObject().getComponent<engine::Canvas>() != nullptr;
    if (!nested) roots.push_back(c);
  }
  std::stable_sort(roots.begin(), roots.end(),
                   [](const engine::Canvas* a, const engine::Canvas* b) {
                     return a->sortingOrder < b->sortingOrder;
                   });
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  for (engine::Canvas* c : roots) drawNode(c->gameObject());
}

// ---------------------------------------------------------------- off-screen pictures

namespace {

struct Offscreen {
  SurfacePtr surface;
  RendererPtr renderer;
};

std::optional<Offscreen> makeOffscreen(const engine::Engine& e, int width, int height,
                                       std::string* why) {
  if (width <= 0 || height <= 0) {
    width = e.screenWidth();
    height = e.screenHeight();
  }
  Offscreen o;
  o.surface.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA8888));
  if (!o.surface) {
    if (why) *why = std::string("cannot make a picture: ") + SDL_GetError();
    return std::nullopt;
  }
  o.renderer.reset(SDL_CreateSoftwareRenderer(o.surface.get()));
  if (!o.renderer) {
    if (why) *why = std::string("cannot make a software renderer: ") + SDL_GetError();
    return std::nullopt;
  }
  return o;
}

}  // namespace

Picture renderPicture(engine::Engine& e, int width, int height, const std::string& fontFile) {
  Picture pic;
  std::string why;
  auto o = makeOffscreen(e, width, height, &why);
  if (!o) {
    engine::log::error("renderer: " + why);
    return pic;
  }
  SceneRenderer r(o->renderer.get());
  r.setDefaultFont(fontFile);
  r.draw(e);
  SDL_RenderPresent(o->renderer.get());
  SDL_Surface* s = o->surface.get();
  pic.width = s->w;
  pic.height = s->h;
  pic.view = r.view();
  pic.stats = r.stats();
  pic.pixels.resize(static_cast<size_t>(s->w) * s->h);
  SDL_LockSurface(s);
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                        static_cast<size_t>(y) * s->pitch);
    std::copy(row, row + s->w, pic.pixels.begin() + static_cast<ptrdiff_t>(y) * s->w);
  }
  SDL_UnlockSurface(s);
  return pic;
}

bool savePicture(const Picture& pic, const std::string& path, std::string* why) {
  SurfacePtr s(
      SDL_CreateRGBSurfaceWithFormat(0, pic.width, pic.height, 32, SDL_PIXELFORMAT_RGBA8888));
  if (!s || pic.pixels.size() != static_cast<size_t>(pic.width) * pic.height) {
    if (why) *why = "cannot make a picture of " + path;
    return false;
  }
  SDL_LockSurface(s.get());
  for (int y = 0; y < pic.height; ++y)
    std::copy(pic.pixels.begin() + static_cast<ptrdiff_t>(y) * pic.width,
              pic.pixels.begin() + static_cast<ptrdiff_t>(y + 1) * pic.width,
              reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) +
                                          static_cast<size_t>(y) * s->pitch));
  SDL_UnlockSurface(s.get());
  if (IMG_SavePNG(s.get(), path.c_str()) != 0) {
    if (why) *why = "cannot write " + path + ": " + IMG_GetError();
    return false;
  }
  return true;
}

std::optional<Picture> loadPicture(const std::string& path, std::string* why) {
  SurfacePtr raw(IMG_Load(path.c_str()));
  if (!raw) {
    if (why) *why = "cannot read " + path + ": " + IMG_GetError();
    return std::nullopt;
  }
  SurfacePtr s(SDL_ConvertSurfaceFormat(raw.get(), SDL_PIXELFORMAT_RGBA8888, 0));
  if (!s) {
    if (why) *why = "cannot convert " + path + ": " + SDL_GetError();
    return std::nullopt;
  }
  Picture pic;
  pic.width = s->w;
  pic.height = s->h;
  pic.pixels.resize(static_cast<size_t>(s->w) * s->h);
  SDL_LockSurface(s.get());
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                        static_cast<size_t>(y) * s->pitch);
    std::copy(row, row + s->w, pic.pixels.begin() + static_cast<ptrdiff_t>(y) * s->w);
  }
  SDL_UnlockSurface(s.get());
  return pic;
}

bool saveScreenshot(engine::Engine& e, const std::string& path, std::string* why, int width,
                    int height, const std::string& fontFile) {
  auto o = makeOffscreen(e, width, height, why);
  if (!o) return false;
  SceneRenderer r(o->renderer.get());
  r.setDefaultFont(fontFile);
  r.draw(e);
  SDL_RenderPresent(o->renderer.get());
  if (IMG_SavePNG(o->surface.get(), path.c_str()) != 0) {
    if (why) *why = "cannot write " + path + ": " + IMG_GetError();
    return false;
  }
  return true;
}

}  // namespace sdl
