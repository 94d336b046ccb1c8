/*
 * Paints the 3D part of a frame without a depth buffer: everything is turned into triangles,
 * sorted by depth and drawn from far to near. The background goes straight to the renderer first;
 * meshes, particles and texts then add to one shared list that flush() sorts and draws. A
 * see-through figure takes a detour: its triangles wait in `layers` while a single marker holds
 * its place in the list. The markers are indexes into `layers`, so collecting and flushing must
 * happen in the same draw(), and flush() empties `layers` at the end.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>

#include "platform/engine/effects.h"
#include "platform/sdl/render_pass.h"

namespace sdl::render {

void WorldPass::draw(engine::Engine& e, const Camera& cam) {
  Scene3D scene(cam, view);
  // The ground and the road are laid out around the viewer's place across the track.
  drawBackground(scene, cam.eye.x);

  std::vector<Tri> tris;
  collectMeshes(e, scene, tris);
  // collectMeshes() leaves the pattern of the last material it handled in the scene. It is
  // replaced here because the particles and texts set none of their own.
  scene.setPattern("");
  collectParticles(e, scene, tris);
  collectWorldTexts(e, scene, tris);
  flush(tris);
}

// Fills the view from top to bottom with sky, haze band and ground colour, then lays the ground
// and road strips over the lower part.
void WorldPass::drawBackground(const Scene3D& s, float centerX) {
  // Sky: a vertical gradient down to the horizon line.
  Vec3 flat{s.camera().forward.x, 0, s.camera().forward.z};
  // Looking straight up or down leaves no horizontal direction to normalize, so +z stands in.
  if (flat.lengthSquared() < 1e-6f) flat = {0, 0, 1};
  // A point level with the eye projects onto the horizon however the camera is tilted. If it is
  // not in front of the camera, the horizon moves to the top of the view.
  Vec3 far = s.camera().eye + flat.normalized() * (s.camera().farPlane * 0.95f);
  Vec3 fc = s.toCam(far);
  float horizon = fc.z > 0 ? s.project(fc).y : view.offsetY();
  float x0 = view.offsetX(), x1 = x0 + view.logicalWidth * view.scale();
  float y0 = view.offsetY(), y1 = y0 + view.logicalHeight * view.scale();
  // Together with the clamp of `edge` this keeps y0 <= horizon <= edge <= y1, so none of the three
  // bands turns upside down.
  horizon = std::clamp(horizon, y0, y1);
  // Between the horizon and the far edge of the ground: a haze that meets both.
  Vec3 groundFar = s.camera().eye + flat.normalized() * (s.camera().farPlane * 0.97f);
  groundFar.y = 0;
  Vec3 gc = s.toCam(groundFar);
  float edge = gc.z > 0 ? std::clamp(s.project(gc).y, horizon, y1) : horizon;
  // The ground colour is taken with the haze of its farthest point, so the band ends in the shade
  // the distant strips have.
  SDL_Color top = toSdl(kSkyTop), hz = toSdl(kHorizon), gr = toSdl(s.haze(groundFar, kGround));
  SDL_Vertex sky[6] = {{{x0, y0}, top, {0, 0}},     {{x1, y0}, top, {0, 0}},
                       {{x1, horizon}, hz, {0, 0}}, {{x0, y0}, top, {0, 0}},
                       {{x1, horizon}, hz, {0, 0}}, {{x0, horizon}, hz, {0, 0}}};
  SDL_RenderGeometry(renderer, nullptr, sky, 6, nullptr, 0);
  SDL_Vertex band[6] = {{{x0, horizon}, hz, {0, 0}}, {{x1, horizon}, hz, {0, 0}},
                        {{x1, edge}, gr, {0, 0}},    {{x0, horizon}, hz, {0, 0}},
                        {{x1, edge}, gr, {0, 0}},    {{x0, edge}, gr, {0, 0}}};
  SDL_RenderGeometry(renderer, nullptr, band, 6, nullptr, 0);
  // A plain fill for the places the strips do not cover; they are painted over it.
  SDL_Vertex low[6] = {{{x0, edge}, gr, {0, 0}}, {{x1, edge}, gr, {0, 0}}, {{x1, y1}, gr, {0, 0}},
                       {{x0, edge}, gr, {0, 0}}, {{x1, y1}, gr, {0, 0}},   {{x0, y1}, gr, {0, 0}}};
  SDL_RenderGeometry(renderer, nullptr, low, 6, nullptr, 0);

  // Ground and the track, in strips so the haze shades them by distance. Drawn first, unsorted:
  // everything else stands on them.
  std::vector<Tri> tris;
  // The strips run along world +z whichever way the camera turns. With a far plane of 118 they
  // span 120 units, so each of the 40 slices is 3 units long.
  float zNear = s.camera().eye.z - 2, zFar = s.camera().eye.z + s.camera().farPlane;
  auto strip = [&](float xa, float xb, float y, const Rgba& c) {
    const int n = 40;
    for (int i = 0; i < n; ++i) {
      float za = zNear + (zFar - zNear) * static_cast<float>(i) / n;
      float zb = zNear + (zFar - zNear) * static_cast<float>(i + 1) / n;
      // Corners go round the slice, and both triangles share the diagonal a-cc. A slice ends at
      // the z where the next one begins, so no gap opens between them.
      Vec3 a{xa, y, za}, b{xb, y, za}, cc{xb, y, zb}, d{xa, y, zb};
      Vec3 w1[3] = {a, b, cc}, w2[3] = {a, cc, d};
      Rgba c1[3] = {s.haze(a, c), s.haze(b, c), s.haze(cc, c)};
      Rgba c2[3] = {s.haze(a, c), s.haze(cc, c), s.haze(d, c)};
      s.add(w1, c1, tris);
      s.add(w2, c2, tris);
    }
  };
  // All four lie at height 0, so their order alone decides what shows: the edges must come after
  // the road and the road after the ground. For centerX 10 the road spans 7 to 13, with edges at 7
  // to 7.2 and 12.8 to 13.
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

// Turns each visible renderer into triangles: a jointed figure as a whole, a known mesh name as
// its basic shape, and anything else as its colliders or a cube.
void WorldPass::collectMeshes(engine::Engine& e, Scene3D& s, std::vector<Tri>& tris) {
  const auto& table = boneTable();
  std::set<const GameObject*> figuresDrawn;
  // Looks at direct children only; a bone deeper down does not count.
  auto hasBoneChild = [&](GameObject& o) {
    for (engine::Transform* ch : o.transform().children())
      if (table.count(ch->gameObject().name())) return true;
    return false;
  };
  for (const auto& op : e.objects()) {
    GameObject& o = *op;
    if (!o.activeInHierarchy() || !o.drawn()) continue;
    for (auto* mr : o.getComponents<engine::MeshRenderer>()) {
      if (!mr->isDrawn() || !mr->sharedMaterial()) continue;
      Rgba base = rgba(mr->sharedMaterial()->color);
      // Below one step of an 8-bit alpha (1/255 is about 0.0039), so nothing would show.
      if (base.a <= 0.003f) continue;
      s.setPattern(mr->sharedMaterial()->pattern);
      bool skinned = dynamic_cast<engine::SkinnedMeshRenderer*>(mr) != nullptr;
      if (skinned || (!isPrimitive(mr->mesh) && hasBoneChild(o))) {
        GameObject* root = &o;
        // A skinned mesh often sits beside the bones, not above them. If it has no bone child and
        // is not a bone itself, its parent is taken as the figure's root.
        if (!hasBoneChild(o) && o.transform().parent() && !table.count(o.name()))
          root = &o.transform().parent()->gameObject();
        // Body and clothes under one parent resolve to the same root, and the figure must be drawn
        // once. The first renderer met gives it its colour; the others are skipped.
        if (!figuresDrawn.insert(root).second) continue;
        // Limbs overlap, and blending them one by one would show it: two parts at alpha 0.5 cover
        // 0.75 where they cross. The figure is therefore collected opaque, and flush() applies its
        // alpha once to the finished picture.
        if (base.a < 0.999f) {
          Layer figure;
          figure.alpha = base.a;
          Rgba solid = base;
          solid.a = 1;
          addFigure(*root, solid, s, figure.tris);
          Tri marker{};
          // The whole figure sorts as one point, 0.9 above its root, so other objects are either
          // entirely behind it or entirely in front.
          marker.depth = s.toCam(root->transform().position() + Vec3{0, 0.9f, 0}).z;
          // Taken before the push_back, so it is the index this layer is about to get. Ordinary
          // triangles carry a negative group.
          marker.group = static_cast<int>(layers.size());
          layers.push_back(std::move(figure));
          tris.push_back(marker);
        } else {
          addFigure(*root, base, s, tris);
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
        // The mesh is 2 high along local y. The cylinder stays round, so uneven scale uses the
        // larger side: x scale 2 and z scale 1 give radius 1.
        addCylinder(s, m.transformPoint({0, -1, 0}), m.transformPoint({0, 1, 0}),
                    0.5f * std::max(m.column(0).length(), m.column(2).length()), base, tris);
      } else if (mesh == "Coin" || mesh == "Disc") {
        // Same idea, but the axis is local z and the thickness 0.1, so the radius follows the x
        // and y scales.
        addCylinder(s, m.transformPoint({0, 0, -0.05f}), m.transformPoint({0, 0, 0.05f}),
                    0.5f * std::max(m.column(0).length(), m.column(1).length()), base, tris);
      } else if (mesh == "Quad" || mesh == "Plane") {
        // Both are very thin boxes: the quad measures 1 x 1 in the x-y plane, the plane 10 x 10 in
        // x-z.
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

// Particles are not stored anywhere: each frame works out their places and colours from the
// effect's age and a seed, so nothing has to be updated between frames.
void WorldPass::collectParticles(engine::Engine& e, const Scene3D& s, std::vector<Tri>& tris) {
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
      // The parent's name sets apart effects that share a name, and the start time in milliseconds
      // gives each replay a new scatter.
      auto seed = static_cast<uint32_t>(std::hash<std::string>{}(
                      holder ? holder->gameObject().name() + "/" + o.name() : o.name())) ^
                  static_cast<uint32_t>(std::lround(fx->lastPlayTime() * 1000.0));
      if (fx->loop) {
        // A glint: a few stars twinkling around the object.
        for (int i = 0; i < 3; ++i) {
          // An offset of 2.1 radians is about a third of a turn, so the three stars peak one after
          // another. Their places depend on the seed alone; only size (0.08 to 0.22) and alpha
          // (0.4 to 1 times the colour's) pulse.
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
        // Steps of 7 keep the three draws h, h + 1 and h + 2 of one particle apart from those of
        // the next. The arithmetic is unsigned and may wrap.
        uint32_t h = seed * 31 + static_cast<uint32_t>(i) * 7;
        float th = hash01(h) * engine::kPi * 2, up = 0.2f + 0.8f * hash01(h + 1);
        float speed = 1.6f + 2.0f * hash01(h + 2);
        // A unit vector for any `th`, as long as `up` is at most 1; hash01 must not exceed 1 or
        // the root would get a negative number.
        Vec3 dir{std::cos(th) * std::sqrt(1 - up * up), up, std::sin(th) * std::sqrt(1 - up * up)};
        // Thrown, then pulled down: at speed 2 and up 0.5, after 0.4 s the rise of 0.4 is
        // cancelled by the fall of 2.5 * 0.16 = 0.4.
        Vec3 pos = c + dir * (speed * age) + Vec3{0, -2.5f * age * age, 0};
        Rgba cc = col;
        // Fades and shrinks to the end: at half the duration the alpha is halved and the size is
        // 0.12.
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

// Turns each text into two textured triangles in the shared list. Texts that belong to a canvas
// are left out here.
void WorldPass::collectWorldTexts(engine::Engine& e, const Scene3D& s, std::vector<Tri>& tris) {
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
    // A collapsed axis would be divided by further down.
    if (sx < 1e-6f || sy < 1e-6f) continue;
    float lineHeight = static_cast<float>(t->fontSize) * 0.01f * sy;
    float z = s.toCam(center).z;
    if (z <= s.camera().nearPlane) continue;
    // Pixel sizes in steps of four, so a text moving towards the camera is not rendered anew
    // every frame.
    float seen = lineHeight * s.pixelsPerUnitAt(z);
    // Both 30 and 33 pixels give 32, so the same cached picture serves. The limits 8 and 256
    // affect sharpness only: perPixel divides by the same px, so the size in the world does not
    // change.
    int px = std::clamp(static_cast<int>(std::lround(seen / 4.0f)) * 4, 8, 256);
    TextCache::Entry en =
        frame_.text.get(frame_.fontFor(*t), px, t->text, 0, TextCache::Align::Center);
    if (!en.texture || en.height <= 0) {
      ++stats.textFailures;
      continue;
    }
    float perPixel = lineHeight / static_cast<float>(px);  // world units per glyph pixel
    // lineHeight already contains the y scale, and sx / sy swaps it for the x scale. At scale (3,
    // 1.5) the factor is 2, which makes the text as wide as an x scale of 3 asks.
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
      // Texts are not clipped: one corner at or before the near plane drops the whole text for
      // this frame.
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
      // Both halves get the same depth, so nothing at another depth can be sorted between them.
      tri.depth = depth;
      tri.tex = en.texture;
      tris.push_back(tri);
    }
    ++stats.texts;
  }
}

// Draws far to near, joining neighbours with the same texture into one call. The sort is stable,
// so at equal depth meshes stay before particles and particles before texts, and ties do not flip
// between frames.
void WorldPass::flush(std::vector<Tri>& tris) {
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
        // What has been gathered still needs the old texture, so it is drawn before batchTex
        // changes.
        draw();
        batchTex = t.tex;
      }
      v.insert(v.end(), t.v, t.v + 3);
      ++stats.triangles;
      continue;
    }
    // Everything farther away must be on the screen before the figure is blended over it.
    draw();
    Layer& figure = layers[static_cast<size_t>(t.group)];
    // The figure's triangles were kept out of the main sort, so they get their own here.
    std::stable_sort(figure.tris.begin(), figure.tris.end(), farFirst);
    std::vector<SDL_Vertex> lv;
    for (const Tri& lt : figure.tris) lv.insert(lv.end(), lt.v, lt.v + 3);
    stats.triangles += static_cast<int>(figure.tris.size());
    if (lv.empty()) continue;
    SDL_Texture* target = layerTexture();
    if (!target) {  // no off-screen layers here: draw it see-through triangle by triangle
      // The triangles were collected opaque, so the alpha has to be put into each vertex.
      // Overlapping limbs do show through in this case.
      for (SDL_Vertex& x : lv) x.color.a = static_cast<Uint8>(std::lround(figure.alpha * 255));
      SDL_RenderGeometry(renderer, nullptr, lv.data(), static_cast<int>(lv.size()), nullptr, 0);
      continue;
    }
    SDL_Rect clip;
    SDL_RenderGetClipRect(renderer, &clip);
    SDL_SetRenderTarget(renderer, target);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    // Cleared to fully transparent, so the copy below changes only the pixels the figure covers.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer, nullptr, lv.data(), static_cast<int>(lv.size()), nullptr, 0);
    SDL_SetRenderTarget(renderer, nullptr);
    SDL_RenderSetClipRect(renderer, &clip);
    // The one place the figure's alpha is applied: 0.5 becomes 128 for the finished picture as a
    // whole.
    SDL_SetTextureAlphaMod(target, static_cast<Uint8>(std::lround(figure.alpha * 255)));
    SDL_RenderCopy(renderer, target, nullptr, nullptr);
  }
  // Draws the last run, which no change of texture has ended.
  draw();
  // The next frame numbers its markers from 0 again, so old layers must not remain.
  layers.clear();
}

// Keeps one off-screen texture and makes a new one only when the output size changes. `layer` owns
// it, so callers must not free it. Null if it cannot be created, in which case the next call tries
// again.
SDL_Texture* WorldPass::layerTexture() {
  int w = view.outputWidth, h = view.outputHeight;
  if (layer && layerW == w && layerH == h) return layer.get();
  layer.reset(
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h));
  layerW = w;
  layerH = h;
  // Without blending, the copy would overwrite the scene with the layer's transparent pixels.
  if (layer) SDL_SetTextureBlendMode(layer.get(), SDL_BLENDMODE_BLEND);
  return layer.get();
}

}  // namespace sdl::render
