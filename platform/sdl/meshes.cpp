/*
 * Breaks the world's shapes, figures and particle sprites into triangles and appends them to the
 * caller's list, which the caller sorts by depth and draws. Spheres, capsules and cylinders are
 * all described as rings around an axis and share one routine that joins neighbouring rings; boxes
 * are cut into cells. A figure is a walk over its objects that adds a capsule shape for each body
 * part. Scene3D does the lighting, back-face removal and clipping, so the code here supplies only
 * positions, outward normals and colours.
 */
#include "platform/sdl/meshes.h"

#include <functional>
#include <set>

namespace sdl::render {

using engine::GameObject;

namespace {

// Any unit vector perpendicular to `a`.
Vec3 perpendicular(Vec3 a) {
  // The helper vector must not be nearly parallel to `a`, or the cross product would shrink
  // towards zero and have no usable direction. Y is used unless `a` itself is close to vertical.
  Vec3 t = std::abs(a.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  return engine::cross(a, t).normalized();
}

// Surfaces of revolution around the axis p0 -> p1: rings of (centre, radius, axial normal part).
void addRings(const Scene3D& s, Vec3 axis, const std::vector<std::pair<Vec3, Vec2>>& rings,
              const Rgba& base, std::vector<Tri>& out, int slices) {
  // u and v span the plane of every ring. `axis` must already have unit length, because the
  // normals below are built from it directly.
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
        // The rest of a unit normal once its axial part is known: an axial part of 0.6 leaves 0.8.
        // The max keeps a rounding error from putting a negative number under the root.
        float radial = std::sqrt(std::max(0.0f, 1 - a.y * a.y));
        return d * radial + axis * a.y;
      };
      Vec3 p00 = c0 + d0 * a0.x, p01 = c0 + d1 * a0.x, p10 = c1 + d0 * a1.x, p11 = c1 + d1 * a1.x;
      Vec3 n00 = normal(d0, a0), n01 = normal(d1, a0), n10 = normal(d0, a1), n11 = normal(d1, a1);
      Rgba col = s.paint(base, static_cast<int>(r), i);
      // Each cell is two triangles. Where a ring has shrunk to a point, as at a pole, two corners
      // of one triangle coincide, so that one is left out.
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

// Builds the outline from pole to pole as rings: a half ball at p0, the straight part, a half ball
// at p1. Equal ends give a sphere.
void addCapsule(const Scene3D& s, Vec3 p0, Vec3 p1, float radius, const Rgba& base,
                std::vector<Tri>& out) {
  Vec3 axis = p1 - p0;
  // Ends closer than 0.00001 give no direction to normalise; any axis does for a sphere, so y is
  // taken.
  if (axis.lengthSquared() < 1e-10f) axis = {0, 1, 0};
  axis = axis.normalized();
  const int cap = 4;
  std::vector<std::pair<Vec3, Vec2>> rings;
  for (int i = 0; i <= cap; ++i) {  // from the bottom pole to the equator at p0
    // Four steps of 22.5 degrees. At i = 0 the ring is a point one radius below p0 with its normal
    // straight along the axis; at i = 4 it has the full radius and a purely radial normal.
    // sin(phi) serves as both the offset and the axial part of the normal.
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

// A box face subdivided so that large faces still sort well against small objects.
void addBox(const Scene3D& s, Vec3 center, const Vec3 axes[3], Vec3 half, const Rgba& base,
            std::vector<Tri>& out) {
  const float h[3] = {half.x, half.y, half.z};
  for (int a = 0; a < 3; ++a) {
    for (int sign = -1; sign <= 1; sign += 2) {
      Vec3 n = axes[a] * static_cast<float>(sign);
      // The other two axes in cyclic order, swapped for the negative side so that both faces wind
      // the same way seen from outside: y, z for +x and z, y for -x.
      int b = (a + 1) % 3, c = (a + 2) % 3;
      if (sign < 0) std::swap(b, c);
      Vec3 origin = center + n * h[a];
      Vec3 eb = axes[b] * h[b], ec = axes[c] * h[c];
      // Cells are at most 2.5 units wide until the limit of 48 is reached: a half extent of 5
      // gives 10 / 2.5 = 4. A triangle is sorted by one average depth, so a very large one could
      // land wrongly before or behind a small object.
      int nb = std::clamp(static_cast<int>(std::ceil(h[b] * 2 / 2.5f)), 1, 48);
      int nc = std::clamp(static_cast<int>(std::ceil(h[c] * 2 / 2.5f)), 1, 48);
      for (int i = 0; i < nb; ++i)
        for (int j = 0; j < nc; ++j) {
          auto at = [&](int ii, int jj) {
            // Maps cell corners 0..nb to -1..1 across the face; with nb = 4, corner 1 lies at
            // -0.5.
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

}  // namespace

void addCylinder(const Scene3D& s, Vec3 p0, Vec3 p1, float radius, const Rgba& base,
                 std::vector<Tri>& out) {
  Vec3 axis = (p1 - p0).normalized();
  // A unit vector has a squared length of 1, so a smaller value means that p0 and p1 coincide and
  // there is no axis to draw around.
  if (axis.lengthSquared() < 0.5f) return;
  // Both rims appear twice, first with the end's normal and then with the side's, so that the edge
  // is shaded sharply instead of rounded. The bands between the doubled rings have no area.
  std::vector<std::pair<Vec3, Vec2>> rings = {{p0, {0, -1}},     {p0, {radius, -1}},
                                              {p0, {radius, 0}}, {p1, {radius, 0}},
                                              {p1, {radius, 1}}, {p1, {0, 1}}};
  addRings(s, axis, rings, base, out, 20);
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

void addSprite(const Scene3D& s, Vec3 center, float size, const Rgba& c, bool star,
               std::vector<Tri>& out) {
  Vec3 cc = s.toCam(center);
  // A sprite whose centre is not beyond the near plane is dropped whole; others are clipped by
  // addCam.
  if (cc.z <= s.camera().nearPlane) return;
  Rgba edge = c;
  // Fully transparent at the rim, so the sprite fades out from its brighter centre.
  edge.a = 0;
  Rgba mid = mix(c, Rgba{1, 1, 1, c.a}, 0.5f);
  auto corner = [&](float dx, float dy) { return CamVertex{cc + Vec3{dx, dy, 0}, edge}; };
  // A star: four long thin arms. A disc: a regular octagon (its diagonal corners as far out as
  // the straight ones), so a glow reads as round, not as a square.
  float arm = star ? size : size * 0.6f;
  float thin = star ? size * 0.22f : size * 0.6f * 0.7071f;
  CamVertex ctr{cc, mid};
  const CamVertex pts[8] = {corner(0, arm),      corner(thin, thin), corner(arm, 0),
                            corner(thin, -thin), corner(0, -arm),    corner(-thin, -thin),
                            corner(-arm, 0),     corner(-thin, thin)};
  for (int i = 0; i < 8; ++i) {
    CamVertex t[3] = {ctr, pts[i], pts[(i + 1) % 8]};
    // The points are already in camera space, which is what keeps the sprite facing the viewer. It
    // passes by shading and haze, so its colour does not depend on light or distance.
    s.addCam(t, out);
  }
}

// The same input gives the same number, so nothing has to be stored to repeat it. The
// multiplications wrap as unsigned arithmetic does. Only 24 bits are kept because a float holds
// integers of that size exactly; 1 itself can occur.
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

// Built at the first call and kept until the program ends, so references into it stay valid. If a
// name occurred twice, emplace would keep the first.
const std::map<std::string, engine::FigureBone>& boneTable() {
  static const std::map<std::string, engine::FigureBone> table = [] {
    std::map<std::string, engine::FigureBone> m;
    for (const auto& b : engine::humanoidBones()) m.emplace(b.name, b);
    return m;
  }();
  return table;
}

// Parts with their own capsule colliders use those, so the picture follows the collision shapes;
// the bone table fills in only for objects without any. An object that has neither adds nothing,
// but its children are still visited.
void addFigure(GameObject& root, const Rgba& base, const Scene3D& s, std::vector<Tri>& out) {
  const auto& table = boneTable();
  // Below a shown root a part is shown when it is itself; hidden ones are left out with theirs.
  if (!root.activeInHierarchy()) return;
  engine::walkTree(root.transform(), [&](engine::Transform& t) {
    GameObject& o = t.gameObject();
    if (!o.activeSelf()) return false;
    bool drawn = false;
    for (auto* col : o.getComponents<engine::CapsuleCollider>()) {
      addShape(s, col->worldShape(), base, out);
      drawn = true;
    }
    if (!drawn) {
      if (auto it = table.find(o.name()); it != table.end()) {
        const engine::FigureBone& b = it->second;
        // The bone's height includes its rounded ends: height 0.5 with radius 0.1 leaves 0.15 to
        // each side of the centre. A bone no longer than its two ends becomes a ball.
        float half = std::max(0.0f, b.height * 0.5f - b.radius);
        Vec3 axis = b.axis == 0 ? Vec3{1, 0, 0} : b.axis == 2 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
        Shape local = Shape::capsule(b.center - axis * half, b.center + axis * half, b.radius);
        // Table capsules are in the bone's own space and need its transform, while the colliders
        // above already give world shapes.
        addShape(s, engine::transformShape(local, o.transform().localToWorld()), base, out);
      }
    }
    return true;
  });
}

}  // namespace sdl::render
