/*
 * Draws the game's canvases onto the SDL renderer as flat polygons, textures and text. The
 * outermost canvases are found and ordered first, then each tree is walked from the top down and
 * an object's components go to the matching draw methods. Shapes are built in the rectangle's own
 * units, centred on its middle with y up, and toOut takes each point to output pixels, where y
 * runs down. Nothing here tests depth, so the order of calls is the stacking order. Loaded sprites
 * and names that were not found are remembered between calls, and stats counts what was drawn.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "platform/engine/log.h"
#include "platform/json/json.h"
#include "platform/sdl/render_pass.h"
#include "platform/sdl/ui_look.h"

namespace sdl::render {

// A label's own font counts only when its path is a regular file; otherwise the frame's fontFile
// is returned as it is. The error_code overload makes a failed lookup read as "no such file"
// instead of throwing in the middle of a frame.
std::string Frame::fontFor(const engine::Text& t) const {
  std::string file = t.font && !t.font->file.empty() ? t.font->file : fontFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) file = fontFile;
  return file;
}

Vec2 InterfacePass::toOut(const Mat4& toCanvas, const engine::Canvas& canvas, Vec2 local) const {
  Vec3 p = toCanvas.transformPoint({local.x, local.y, 0});
  return view.toOutput(canvas.canvasToScreen({p.x, p.y}));
}

// Draws a fan of triangles around the first point, so the outline must be convex, or at least
// wholly visible from that point. A rectangle's 4 points give 2 triangles (6 vertices). `half` is
// needed only with a texture.
void InterfacePass::fillPolygon(const std::vector<Vec2>& local, const Mat4& toCanvas,
                                const engine::Canvas& canvas, const Rgba& c, SDL_Texture* tex,
                                Vec2 half) {
  if (local.size() < 3) return;
  SDL_Color col = toSdl(c);
  auto vert = [&](Vec2 p) {
    Vec2 o = toOut(toCanvas, canvas, p);
    SDL_FPoint uv{0, 0};
    // The texture is laid over the whole rectangle of half size `half`, not over the polygon, so a
    // partly filled picture is cut off rather than squeezed. With half.x = 50, x = -50 gives u = 0
    // and x = 0 gives 0.5; v is turned over because local y goes up while texture rows go down.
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

// Finds a texture by name, loading it at first use. The map keeps ownership, so callers must not
// destroy the pointer. With no resource folder set the name is not marked as missing, so it can
// still be found once there is a folder.
SDL_Texture* InterfacePass::sprite(engine::Engine& e, const std::string& name) {
  if (auto it = sprites.find(name); it != sprites.end()) return it->second.get();
  if (missingSprites.count(name) || e.resources().folder().empty()) return nullptr;
  namespace fs = std::filesystem;
  for (const char* ext : {"", ".png", ".jpg"}) {
    fs::path p = fs::path(e.resources().folder()) / (name + ext);
    std::error_code ec;
    if (!fs::exists(p, ec)) continue;
    // A refused file does not end the search: the next extension is still tried, as it is after a
    // failed load.
    if (std::string refusal = pt::fileRefusal(p.string()); !refusal.empty()) {
      engine::log::warning("renderer: cannot read the picture " + p.string() + ": " + refusal);
      continue;
    }
    TexturePtr t(IMG_LoadTexture(renderer, p.c_str()));
    if (!t) continue;
    // Taken before the move below, which leaves `t` empty.
    SDL_Texture* raw = t.get();
    sprites.emplace(name, std::move(t));
    return raw;
  }
  // Reached only when no candidate could be loaded. Remembering the name spares a search of the
  // disk on each later frame; a file added afterwards is not noticed while the name stays in this
  // set.
  missingSprites.insert(name);
  return nullptr;
}

// Picks the first way that fits: the loaded texture, a built-in shape for the name, or a plain
// rectangle or ellipse with an optional pattern. Partly filled pictures take their own route
// through the same polygons.
void InterfacePass::drawImage(const engine::Image& img, const engine::RectTransform& rt,
                              const Mat4& toCanvas, const engine::Canvas& canvas) {
  Rgba c = rgba(img.color);
  // An alpha this low is under one step of the 255 that SDL's colours have (about 0.0039), so
  // there is nothing to see.
  if (c.a <= 0.003f) return;
  float hw = rt.width() * 0.5f, hh = rt.height() * 0.5f;
  if (hw <= 0 || hh <= 0) return;
  float fill = img.type == engine::ImageType::Filled ? img.fillAmount() : 1.0f;
  if (fill <= 0) return;
  // The lower-case copy serves only the hints in the name; the file is looked up with the name as
  // written. The lambda takes unsigned char because std::tolower must not be given a negative
  // value, which bytes of non-ASCII names can be.
  std::string lower = img.sprite;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  SDL_Texture* tex = img.sprite.empty() ? nullptr : sprite(img.engine(), img.sprite);
  // The name decides the outline only when no texture was found, since a texture brings its own.
  bool round =
      !tex && (lower.find("circle") != std::string::npos ||
               lower.find("knob") != std::string::npos || lower.find("round") != std::string::npos);
  // Built-in shapes have no notion of a fill amount and would appear whole, so a partly filled
  // picture skips them.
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
    // 72 steps make 5 degrees each on a full turn. A fill of 0.25 takes 18 segments, and a tiny
    // fill still gets one.
    const int steps = 72;
    int n = std::max(1, static_cast<int>(std::ceil(steps * fill)));
    for (int i = 0; i <= n; ++i) {
      // Sine for x and cosine for y make the angle start at the top and run clockwise: at fill
      // 0.25 the last point has a = 90 degrees and d = (1, 0), the right edge.
      float a = 2 * engine::kPi * fill * static_cast<float>(i) / static_cast<float>(n);
      Vec2 d{std::sin(a), std::cos(a)};
      // Stretches the direction until it meets the edge of the unit square. At 45 degrees the
      // larger part is 0.707, so k = 1.414 and the point lands on the corner (1, 1); hw and hh
      // then scale it to the rectangle.
      float k = round ? 1.0f : 1.0f / std::max(std::abs(d.x), std::abs(d.y));
      poly.push_back({d.x * k * hw, d.y * k * hh});
    }
    // A fan is not convex past half a turn: draw it as triangles from the centre.
    for (size_t i = 1; i + 1 < poly.size(); ++i)
      fillPolygon({poly[0], poly[i], poly[i + 1]}, toCanvas, canvas, c, tex, {hw, hh});
    ++stats.images;
    return;
  }
  // The filled part grows from the left or from the bottom. With hw = 40 and fill 0.25, x1 becomes
  // -40 + 20 = -20, so 20 of the 80 units are covered.
  float x0 = -hw, x1 = hw, y0 = -hh, y1 = hh;
  if (img.type == engine::ImageType::Filled && img.fillMethod == engine::FillMethod::Horizontal)
    x1 = -hw + 2 * hw * fill;
  if (img.type == engine::ImageType::Filled && img.fillMethod == engine::FillMethod::Vertical)
    y1 = -hh + 2 * hh * fill;
  if (round) {
    const int n = 40;
    for (int i = 0; i < n; ++i) {
      // Points of the ellipse beyond the filled part are pulled back onto its border, which ends
      // the disc in a straight edge. Triangles between points on that one line have no area and do
      // no harm.
      float a = 2 * engine::kPi * static_cast<float>(i) / n;
      Vec2 p{std::cos(a) * hw, std::sin(a) * hh};
      poly.push_back({std::clamp(p.x, x0, x1), std::clamp(p.y, y0, y1)});
    }
  } else {
    poly = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  }
  fillPolygon(poly, toCanvas, canvas, c, tex, {hw, hh});
  // The pattern gets the filled bounds, so it does not run into the empty part.
  if (!tex) drawPattern(lower, x0, y0, x1, y1, toCanvas, canvas, c);
  ++stats.images;
}

namespace {

// Points run counter-clockwise from the right-hand side. The first is not repeated at the end, as
// fillPolygon closes the outline by itself.
std::vector<Vec2> ellipse(Vec2 c, float rx, float ry, int n = 28) {
  std::vector<Vec2> out;
  for (int i = 0; i < n; ++i) {
    float a = 2 * engine::kPi * static_cast<float>(i) / static_cast<float>(n);
    out.push_back({c.x + std::cos(a) * rx, c.y + std::sin(a) * ry});
  }
  return out;
}

}  // namespace

// Returns false with nothing drawn when look::pieces does not take the name, and drawImage then
// goes on to its plain polygon. Pieces are drawn in list order, later ones over earlier ones.
bool InterfacePass::drawBuiltInSprite(const std::string& name, float hw, float hh,
                                      const Mat4& toCanvas, const engine::Canvas& canvas,
                                      const Rgba& c) {
  // Pictures the game names but ships no file for, drawn as shapes in the rectangle.
  std::vector<look::Piece> pieces;
  if (!look::pieces(name, hw, hh, {c.r, c.g, c.b, c.a}, pieces)) return false;
  for (const look::Piece& piece : pieces)
    fillPolygon(piece.points, toCanvas, canvas, rgba(piece.color));
  return true;
}
void InterfacePass::drawPattern(const std::string& name, float x0, float y0, float x1, float y1,
                                const Mat4& toCanvas, const engine::Canvas& canvas, const Rgba& c) {
  // The black carries c's own alpha, so the mix darkens the colour by 30% and leaves its
  // transparency alone.
  Rgba dark = mix(c, Rgba{0, 0, 0, c.a}, 0.3f);
  float w = x1 - x0, h = y1 - y0;
  // This also protects the dot loops below: without a width the step would be 0 and y would never
  // advance.
  if (w <= 0 || h <= 0) return;
  if (name.find("stripe") != std::string::npos) {
    // Eight equal bands of which the odd ones are darkened. From x0 = -40 with w = 80, the first
    // dark band runs from -30 to -20.
    const int n = 8;
    for (int i = 1; i < n; i += 2) {
      float a = x0 + w * static_cast<float>(i) / n, b = x0 + w * static_cast<float>(i + 1) / n;
      fillPolygon({{a, y0}, {b, y0}, {b, y1}, {a, y1}}, toCanvas, canvas, dark);
    }
  } else if (name.find("dot") != std::string::npos) {
    // The spacing follows the shorter side, so there are about four dots across it. An 80 by 40
    // area has a step of 10, hence 8 by 4 dots of radius 2.2, starting half a step in from the
    // corner.
    float step = std::min(w, h) / 4;
    float r = step * 0.22f;
    for (float y = y0 + step / 2; y < y1; y += step)
      for (float x = x0 + step / 2; x < x1; x += step)
        fillPolygon(ellipse({x, y}, r, r, 12), toCanvas, canvas, dark);
  }
}

// Renders the text at its final pixel size and copies it upright into the output-space bounding
// box of the rectangle. A turned rectangle therefore changes the box, not the direction of the
// writing.
void InterfacePass::drawText(const engine::Text& t, const engine::RectTransform& rt,
                             const Mat4& toCanvas, const engine::Canvas& canvas) {
  if (t.text.empty()) return;
  Rgba c = rgba(t.color);
  if (c.a <= 0.003f) return;
  float hw = rt.width() * 0.5f, hh = rt.height() * 0.5f;
  Vec2 corners[4] = {toOut(toCanvas, canvas, {-hw, -hh}), toOut(toCanvas, canvas, {hw, -hh}),
                     toOut(toCanvas, canvas, {hw, hh}), toOut(toCanvas, canvas, {-hw, hh})};
  // Minimum and maximum are taken over all four corners because y changes direction on the way to
  // the output: the local bottom edge has the larger output y.
  float minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
  for (const Vec2& p : corners) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // Output pixels per canvas unit along the rectangle's height (its scale included).
  Vec2 a = toOut(toCanvas, canvas, {0, 0}), b = toOut(toCanvas, canvas, {0, 1});
  // The length of one local unit after every scale on the way. A font size of 40 at 1.5 pixels per
  // unit is rendered at 60 pixels, so the texture need not be stretched.
  float perUnit = (b - a).length();
  int px = static_cast<int>(std::lround(static_cast<float>(t.fontSize) * perUnit));
  if (px < 1) return;
  std::string file = frame_.fontFor(t);
  TextCache::Align al =
      t.horizontalAlign == engine::HorizontalAlign::Center  ? TextCache::Align::Center
      : t.horizontalAlign == engine::HorizontalAlign::Right ? TextCache::Align::Right
                                                            : TextCache::Align::Left;
  // Lines wrap at the box's width in output pixels, kept at 1 or more for a box that has none.
  int wrap = std::max(1, static_cast<int>(std::lround(maxX - minX)));
  TextCache::Entry en = text.get(file, px, t.text, wrap, al);
  if (!en.texture) {
    ++stats.textFailures;
    return;
  }
  // Left and top are the starting values; the other alignments replace them. A box from 100 to 300
  // with text 120 wide, centred, gives x = (400 - 120) / 2 = 140. Text larger than the box is not
  // cut and runs over its edge.
  float x = minX, y = minY;
  float w = static_cast<float>(en.width), h = static_cast<float>(en.height);
  if (t.horizontalAlign == engine::HorizontalAlign::Center) x = (minX + maxX - w) * 0.5f;
  if (t.horizontalAlign == engine::HorizontalAlign::Right) x = maxX - w;
  if (t.verticalAlign == engine::VerticalAlign::Middle) y = (minY + maxY - h) * 0.5f;
  if (t.verticalAlign == engine::VerticalAlign::Bottom) y = maxY - h;
  SDL_Color col = toSdl(c);
  // A light text gets a soft dark drop shadow, so it reads on the sky, the road and panels.
  if (0.3f * c.r + 0.55f * c.g + 0.15f * c.b > 0.6f && c.a > 0.3f) {
    // The offset grows with the text but is at least 2 pixels: 60 pixel text drops 3.6, 30 pixel
    // text drops 2.
    float drop = std::max(2.0f, static_cast<float>(px) * 0.06f);
    SDL_SetTextureColorMod(en.texture, 20, 24, 40);
    SDL_SetTextureAlphaMod(en.texture, static_cast<Uint8>(col.a * 0.45f));
    SDL_FRect shadow{x, y + drop, w, h};
    SDL_RenderCopyF(renderer, en.texture, nullptr, &shadow);
  }
  // The cache is asked without a colour, so the colour is applied here as a modulation. It stays
  // set on the texture, so it must be set before each copy; the shadow above may just have left
  // its dark tint there.
  SDL_SetTextureColorMod(en.texture, col.r, col.g, col.b);
  SDL_SetTextureAlphaMod(en.texture, col.a);
  SDL_FRect dst{x, y, w, h};
  SDL_RenderCopyF(renderer, en.texture, nullptr, &dst);
  ++stats.texts;
}

// Gives a visible form to sliders and buttons that have no graphics to show them. A slider drawn
// here ends the method, so a button on the same object adds nothing.
void InterfacePass::drawDefaultLooks(GameObject& o, const engine::RectTransform& rt,
                                     const Mat4& toCanvas, const engine::Canvas& canvas) {
  float hw = rt.width() * 0.5f, hh = rt.height() * 0.5f;
  if (hw <= 0 || hh <= 0) return;
  if (auto* slider = o.getComponent<engine::Slider>();
      slider && o.getComponentsInChildren<engine::Graphic>().empty()) {
    float th = std::max(5.0f, hh * 0.4f);
    float n = slider->normalizedValue();
    // The knob's centre: -hw at value 0, hw at value 1. The filled bar reaches from the left end
    // to here; with hw = 100 and n = 0.25, hx is -50 and the bar has centre -75 and half width 25.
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
    // The light face is drawn over the darker rectangle, which remains as a border. Its width is a
    // fifth of the smaller half side, at most 6: half sizes of 100 by 20 give 4.
    float bw = std::min(6.0f, std::min(hw, hh) * 0.2f);
    fillPolygon(
        {{-hw + bw, -hh + bw}, {hw - bw, -hh + bw}, {hw - bw, hh - bw}, {-hw + bw, hh - bw}},
        toCanvas, canvas, {0.97f * k, 0.97f * k, 0.97f * k, 1});
    stats.images += 1;
  }
}

// The figure seen from in front, turning, fitted into the rectangle: a small 3D view of its own
// whose camera circles the figure (the figure itself is never moved).
void InterfacePass::drawFigurePicture(const engine::FigurePicture& fp,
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
  // A small screen of its own for the scene: the rectangle's units as logical size and the pixels
  // it covers as output size. Vertices come out relative to the picture's corner and are moved by
  // x0, y0 below.
  FrameView local;
  local.logicalWidth = std::max(1, static_cast<int>(std::lround(rt.width())));
  local.logicalHeight = std::max(1, static_cast<int>(std::lround(rt.height())));
  local.outputWidth = std::max(1, static_cast<int>(std::lround(w)));
  local.outputHeight = std::max(1, static_cast<int>(std::lround(h)));

  constexpr float kFigureHeight = 1.9f, kFov = 30;
  // The angle comes from the clock rather than from a sum kept per frame, so it does not depend on
  // the frame rate. Starting at 20 degrees with 30 per second, it is 110 after 3 seconds.
  float turn = fp.startDegrees +
               fp.turnDegreesPerSecond * static_cast<float>(fp.engine().time().unscaledTime);
  float yaw = turn * engine::kDegToRad;
  // The root's position is taken as the feet, so the camera aims 0.95 above it.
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
    // Drawn opaque whatever the material says, because the overlapping capsules would otherwise
    // show through each other.
    base.a = 1;
    scene.setPattern(mat->pattern);
  }
  std::vector<Tri> tris;
  addFigure(*root, base, scene, tris);
  // SDL_RenderGeometry has no depth buffer, so the farthest triangles must come first. The stable
  // sort keeps equal depths in the order they were added, which stops them from swapping between
  // frames.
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
  // Scene3D clips triangles only to a guard band wider than the view, so they can reach past the
  // picture. The clip rectangle cuts them there, narrowed to any clip already in force. SDL
  // reports an empty rectangle when there is none, and a null one switches clipping off again at
  // the end.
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

// Testing activeSelf is enough: draw passes only active canvases, and the walk does not go below a
// hidden object. Canvases nested in this one are drawn here at their place in the tree, without
// regard to their sortingOrder.
void InterfacePass::drawNode(GameObject& top) {
  // Parents before children, in order; a hidden object is left out with everything below it.
  engine::walkTree(top.transform(), [&](engine::Transform& t) {
    GameObject& o = t.gameObject();
    if (!o.activeSelf()) return false;
    drawOne(o);
    return true;
  });
}

// The order within one object is picture, default look, figure, text, so a label stays readable
// over its own background. An object without a RectTransform or a canvas draws nothing, but its
// children are still visited.
void InterfacePass::drawOne(GameObject& o) {
  if (auto* rt = o.getComponent<engine::RectTransform>()) {
    if (engine::Canvas* canvas = rt->canvas()) {
      Mat4 toCanvas = canvas->transform().worldToLocal() * o.transform().localToWorld();
      // For the canvas's own object the product above is the identity in principle; setting it
      // directly keeps out rounding and any trouble with the inverse.
      if (&canvas->gameObject() == &o) toCanvas = Mat4{};
      auto* img = o.getComponent<engine::Image>();
      if (img && img->enabled()) drawImage(*img, *rt, toCanvas, *canvas);
      drawDefaultLooks(o, *rt, toCanvas, *canvas);
      auto* fp = o.getComponent<engine::FigurePicture>();
      if (fp && fp->enabled()) drawFigurePicture(*fp, *rt, toCanvas, *canvas);
      auto* txt = o.getComponent<engine::Text>();
      if (txt && txt->enabled()) drawText(*txt, *rt, toCanvas, *canvas);
    }
  }
}

void InterfacePass::draw(engine::Engine& e) {
  std::vector<engine::Canvas*> roots;
  for (const auto& op : e.objects()) {
    GameObject& o = *op;
    auto* c = o.getComponent<engine::Canvas>();
    if (!c || !c->isActiveAndEnabled()) continue;
    // The search starts at the parent, since the object itself holds a canvas.
    const engine::Transform* p = o.transform().parent();
    if (!p || !engine::nearestCanvas(*p)) roots.push_back(c);  // not nested in another canvas
  }
  // Higher sortingOrder is drawn later and so lies on top. Equal values keep the engine's object
  // order: 0, 10, 0 becomes first 0, second 0, 10.
  std::stable_sort(roots.begin(), roots.end(),
                   [](const engine::Canvas* a, const engine::Canvas* b) {
                     return a->sortingOrder < b->sortingOrder;
                   });
  // Untextured SDL_RenderGeometry calls use the renderer's own blend mode. Without blending,
  // shadows and translucent panels would replace what lies under them.
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  for (engine::Canvas* c : roots) drawNode(c->gameObject());
}

}  // namespace sdl::render
