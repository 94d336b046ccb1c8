/*
 * Builds each built-in picture by matching words in a name and running the shape function they
 * select. The entry point wraps the caller's list in a Pen; the shape functions make outlines from
 * circles, bars and rounded rectangles and hand them to the pen, which tints and appends them.
 * Ring segments go straight to the list without the pen, so their colour must already be tinted.
 * Pieces are only ever appended and later ones cover earlier ones, so the order of calls within a
 * shape is its stacking order.
 */
#include "platform/sdl/ui_look.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace sdl::look {

using engine::Color;
using engine::Vec2;

namespace {

constexpr float kPi = 3.14159265f;

Color tinted(Color base, Color tint) {
  return {base.r * tint.r, base.g * tint.g, base.b * tint.b, base.a * tint.a};
}

// Scales the colour channels only, so a shaded piece stays as opaque as the one it is derived
// from.
Color darker(Color c, float k) {
  return {c.r * k, c.g * k, c.b * k, c.a};
}

// Points run counter-clockwise from +x, and the first is not repeated at the end: the polygon
// closes by itself.
std::vector<Vec2> circle(Vec2 c, float rx, float ry, int n = 32) {
  std::vector<Vec2> out;
  for (int i = 0; i < n; ++i) {
    float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(n);
    out.push_back({c.x + std::cos(a) * rx, c.y + std::sin(a) * ry});
  }
  return out;
}

// A bar from a to b, `half` wide on each side.
std::vector<Vec2> bar(Vec2 a, Vec2 b, float half) {
  Vec2 d = b - a;
  float len = d.length();
  // Coinciding ends have no direction to widen across; the empty outline is then dropped by
  // Pen::fill.
  if (len < 1e-6f) return {};
  // The direction turned a quarter and scaled to `half`. From (0, 0) to (10, 0) with half 2, n is
  // (0, 2) and the corners are (0, 2), (10, 2), (10, -2), (0, -2): the ends are flat and do not
  // reach past a and b.
  Vec2 n{-d.y / len * half, d.x / len * half};
  return {a + n, b + n, b - n, a - n};
}

// Writes into the caller's list, which must outlive the pen. Outlines of fewer than three points
// enclose nothing and are skipped.
struct Pen {
  std::vector<Piece>& out;
  Color tint;
  void fill(std::vector<Vec2> pts, Color c) {
    if (pts.size() >= 3) out.push_back({std::move(pts), tinted(c, tint)});
  }
};

bool has(const std::string& name, const char* word) {
  return name.find(word) != std::string::npos;
}

// Shadow, darker side, face and highlight, stacked in that order. With hw 100 and hh 40, r is 18
// and drop is 4.8: the side's bottom edge lies at -41.2 and the face's at -36.4, so a strip one
// drop high shows below the face and gives the button its thickness.
void button(Pen& p, float hw, float hh, Color face) {
  float r = std::min({hh * 0.45f, hw * 0.45f, 42.0f});
  float drop = std::min(hh * 0.12f, 10.0f);
  p.fill(roundedRect({0, -drop}, hw, hh, r), {0, 0, 0, 0.3f * face.a});
  p.fill(roundedRect({0, -drop * 0.5f}, hw, hh - drop * 0.25f, r), darker(face, 0.72f));
  p.fill(roundedRect({0, drop * 0.25f}, hw, hh - drop * 0.5f, r), face);
  // The lit top: a soft band over the upper half.
  p.fill(roundedRect({0, hh * 0.42f}, hw - r * 0.5f, hh * 0.36f, r * 0.6f), {1, 1, 1, 0.13f});
}

void card(Pen& p, float hw, float hh, Color face) {
  float r = std::min({hh * 0.5f, hw * 0.5f, 44.0f});
  float drop = std::min(hh * 0.05f, 16.0f);
  p.fill(roundedRect({0, -drop}, hw, hh, r), {0, 0, 0, 0.28f * face.a});
  p.fill(roundedRect({0, 0}, hw, hh, r), face);
}

void coin(Pen& p, float u) {
  const Color rim{0.82f, 0.5f, 0.04f, 1}, gold{1.0f, 0.8f, 0.16f, 1}, mark{0.9f, 0.62f, 0.08f, 1};
  p.fill(circle({0, -u * 0.06f}, u, u * 0.96f), darker(rim, 0.8f));
  p.fill(circle({0, 0}, u * 0.96f, u * 0.96f), rim);
  p.fill(circle({0, 0}, u * 0.8f, u * 0.8f), gold);
  // Tinted here because arc bypasses the pen; without it the ring would stay opaque while the rest
  // of the coin fades.
  arc({0, 0}, u * 0.56f, u * 0.66f, 0, 2 * kPi, tinted(mark, p.tint), p.out, 28);
  p.fill(bar({0, -u * 0.32f}, {0, u * 0.32f}, u * 0.1f), mark);
  p.fill(circle({-u * 0.38f, u * 0.4f}, u * 0.16f, u * 0.1f, 16), {1, 1, 0.9f, 0.75f});
}

void video(Pen& p, float u) {
  const Color body{1, 1, 1, 1}, play{0.95f, 0.32f, 0.3f, 1};
  p.fill(roundedRect({0, -u * 0.06f}, u * 0.95f, u * 0.7f, u * 0.26f), {0, 0, 0, 0.25f});
  p.fill(roundedRect({0, 0}, u * 0.95f, u * 0.7f, u * 0.26f), body);
  p.fill({{-u * 0.26f, -u * 0.38f}, {u * 0.42f, 0}, {-u * 0.26f, u * 0.38f}}, play);
}

void lock(Pen& p, float u) {
  const Color metal{0.82f, 0.85f, 0.9f, 1}, body{1.0f, 0.74f, 0.16f, 1},
      hole{0.35f, 0.2f, 0.05f, 1};
  // The upper half of a ring. The two bars continue its ends downwards: they are centred on the
  // middle radius, 0.39u, and are as thick as the ring. They stop at -0.1u, below the body's top
  // edge at -0.02u, so the body drawn next covers their ends.
  arc({0, u * 0.1f}, u * 0.3f, u * 0.48f, 0, kPi, tinted(metal, p.tint), p.out, 16);
  p.fill(bar({-u * 0.39f, u * 0.1f}, {-u * 0.39f, -u * 0.1f}, u * 0.09f), metal);
  p.fill(bar({u * 0.39f, u * 0.1f}, {u * 0.39f, -u * 0.1f}, u * 0.09f), metal);
  p.fill(roundedRect({0, -u * 0.5f}, u * 0.68f, u * 0.46f, u * 0.14f), darker(body, 0.75f));
  p.fill(roundedRect({0, -u * 0.46f}, u * 0.68f, u * 0.44f, u * 0.14f), body);
  p.fill(circle({0, -u * 0.36f}, u * 0.12f, u * 0.12f, 16), hole);
  p.fill(bar({0, -u * 0.4f}, {0, -u * 0.68f}, u * 0.06f), hole);
}

void gear(Pen& p, float u) {
  const Color metal{1, 1, 1, 1}, hub{0.28f, 0.36f, 0.55f, 1};
  for (int i = 0; i < 8; ++i) {
    float a = 2 * kPi * static_cast<float>(i) / 8;
    Vec2 d{std::cos(a), std::sin(a)};
    // Teeth start at 0.5u, inside the disc of radius 0.72u that follows in the same colour, so
    // only the part from 0.72u to 0.95u stands out.
    p.fill(bar(d * (u * 0.5f), d * (u * 0.95f), u * 0.17f), metal);
  }
  p.fill(circle({0, 0}, u * 0.72f, u * 0.72f), metal);
  p.fill(circle({0, 0}, u * 0.3f, u * 0.3f), hub);
}

void cross(Pen& p, Vec2 c, float size, Color col) {
  p.fill(bar(c + Vec2{-size, -size}, c + Vec2{size, size}, size * 0.24f), col);
  p.fill(bar(c + Vec2{-size, size}, c + Vec2{size, -size}, size * 0.24f), col);
}

void speaker(Pen& p, float u, bool on) {
  const Color white{1, 1, 1, 1}, off{0.95f, 0.25f, 0.22f, 1};
  // Box and cone together would make a concave outline, so they are two convex pieces. They
  // overlap between -0.47u and -0.45u, which leaves no gap at the joint.
  p.fill({{-u * 0.85f, -u * 0.28f},
          {-u * 0.45f, -u * 0.28f},
          {-u * 0.45f, u * 0.28f},
          {-u * 0.85f, u * 0.28f}},
         white);
  p.fill({{-u * 0.47f, -u * 0.28f},
          {-u * 0.02f, -u * 0.72f},
          {-u * 0.02f, u * 0.72f},
          {-u * 0.47f, u * 0.28f}},
         white);
  if (on) {
    arc({-u * 0.05f, 0}, u * 0.3f, u * 0.44f, -0.85f, 0.85f, tinted(white, p.tint), p.out, 10);
    arc({-u * 0.05f, 0}, u * 0.6f, u * 0.74f, -0.9f, 0.9f, tinted(white, p.tint), p.out, 12);
  } else {
    cross(p, {u * 0.5f, 0}, u * 0.3f, off);
  }
}

void note(Pen& p, float u, bool on) {
  const Color white{1, 1, 1, 1}, off{0.95f, 0.25f, 0.22f, 1};
  p.fill(circle({-u * 0.42f, -u * 0.5f}, u * 0.26f, u * 0.2f), white);
  p.fill(circle({u * 0.42f, -u * 0.36f}, u * 0.26f, u * 0.2f), white);
  p.fill(bar({-u * 0.22f, -u * 0.5f}, {-u * 0.22f, u * 0.62f}, u * 0.07f), white);
  p.fill(bar({u * 0.62f, -u * 0.36f}, {u * 0.62f, u * 0.76f}, u * 0.07f), white);
  p.fill(bar({-u * 0.22f, u * 0.56f}, {u * 0.62f, u * 0.7f}, u * 0.12f), white);
  if (!on) {
    // The wider white bar goes under the red one and leaves a white edge that sets the stroke off
    // from the note.
    p.fill(bar({-u * 0.85f, -u * 0.85f}, {u * 0.85f, u * 0.85f}, u * 0.14f), white);
    p.fill(bar({-u * 0.8f, -u * 0.8f}, {u * 0.8f, u * 0.8f}, u * 0.08f), off);
  }
}

// A hand with the forefinger pointing up, outlined, with a cuff.
void finger(Pen& p, float u) {
  const Color skin{1.0f, 0.86f, 0.72f, 1}, line{0.45f, 0.28f, 0.2f, 1}, cuff{0.3f, 0.6f, 0.98f, 1};
  struct Part {
    Vec2 c;
    float hw, hh, r;
  };
  const Part parts[] = {
      {{-u * 0.08f, u * 0.32f}, u * 0.17f, u * 0.6f, u * 0.17f},     // forefinger
      {{u * 0.06f, -u * 0.36f}, u * 0.46f, u * 0.44f, u * 0.26f},    // palm
      {{u * 0.2f, -u * 0.02f}, u * 0.13f, u * 0.17f, u * 0.12f},     // folded fingers
      {{u * 0.42f, -u * 0.08f}, u * 0.12f, u * 0.16f, u * 0.11f},    //
      {{-u * 0.42f, -u * 0.32f}, u * 0.15f, u * 0.26f, u * 0.14f}};  // thumb
  const float o = u * 0.06f;
  // Every part is first drawn grown by `o` in the line colour, and only then are all the skins
  // laid on top. Drawing each part with its own outline in a single loop would leave lines across
  // the hand wherever parts overlap.
  for (const Part& pt : parts) p.fill(roundedRect(pt.c, pt.hw + o, pt.hh + o, pt.r + o), line);
  for (const Part& pt : parts) p.fill(roundedRect(pt.c, pt.hw, pt.hh, pt.r), skin);
  p.fill(roundedRect({u * 0.06f, -u * 0.86f}, u * 0.44f, u * 0.12f, u * 0.05f), line);
  p.fill(roundedRect({u * 0.06f, -u * 0.86f}, u * 0.4f, u * 0.08f, u * 0.04f), cuff);
  // A nail on the tip.
  p.fill(roundedRect({-u * 0.08f, u * 0.78f}, u * 0.08f, u * 0.08f, u * 0.06f),
         {1, 0.95f, 0.9f, 1});
}

void arrow(Pen& p, float hw, float hh, bool left) {
  float sx = left ? -1.0f : 1.0f;
  // Maps coordinates in -1..1 to the rectangle, so the arrow stretches with it, unlike the icons
  // sized by u. Mirroring x also reverses the winding, which a Piece allows.
  auto at = [&](float x, float y) { return Vec2{x * hw * sx, y * hh}; };
  const Color line{0.15f, 0.2f, 0.35f, 0.45f}, face{1, 1, 1, 1};
  // Shifts the shadow down by 0.08 of hh. Both shadow pieces come before both face pieces, so the
  // head's shadow never falls on the shaft.
  const float d = -0.08f;
  p.fill({at(-0.9f, -0.28f + d), at(0.05f, -0.28f + d), at(0.05f, 0.28f + d), at(-0.9f, 0.28f + d)},
         line);
  p.fill({at(0.0f, -0.85f + d), at(0.92f, d), at(0.0f, 0.85f + d)}, line);
  p.fill({at(-0.9f, -0.28f), at(0.05f, -0.28f), at(0.05f, 0.28f), at(-0.9f, 0.28f)}, face);
  p.fill({at(0.0f, -0.85f), at(0.92f, 0), at(0.0f, 0.85f)}, face);
}

}  // namespace

std::vector<Vec2> roundedRect(Vec2 c, float hw, float hh, float radius, int cornerSteps) {
  float r = std::clamp(radius, 0.0f, std::min(hw, hh));
  std::vector<Vec2> out;
  // Counter-clockwise from the top right, matching the quarter turn that each k adds to the angle
  // below.
  const Vec2 centres[4] = {{c.x + hw - r, c.y + hh - r},
                           {c.x - hw + r, c.y + hh - r},
                           {c.x - hw + r, c.y - hh + r},
                           {c.x + hw - r, c.y - hh + r}};
  // With no radius each corner is a single point, giving 4 in all; otherwise a corner has steps +
  // 1 points, 28 in all for the default of 6.
  int steps = r > 0 ? std::max(1, cornerSteps) : 0;
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i <= steps; ++i) {
      // Corner k covers the quarter from k * 90 to (k + 1) * 90 degrees: k = 1 and i = 3 of 6
      // steps gives 135 degrees, the middle of the top left corner.
      float a =
          kPi * 0.5f *
          (static_cast<float>(k) + (steps ? static_cast<float>(i) / static_cast<float>(steps) : 0));
      out.push_back({centres[k].x + std::cos(a) * r, centres[k].y + std::sin(a) * r});
      if (!steps) break;
    }
  }
  return out;
}

void arc(Vec2 c, float rInner, float rOuter, float a0, float a1, Color col, std::vector<Piece>& out,
         int steps) {
  steps = std::max(1, steps);
  for (int i = 0; i < steps; ++i) {
    float t0 = a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(steps);
    float t1 = a0 + (a1 - a0) * static_cast<float>(i + 1) / static_cast<float>(steps);
    Vec2 d0{std::cos(t0), std::sin(t0)}, d1{std::cos(t1), std::sin(t1)};
    // A ring is not convex, so it is cut into quads. Each ends at the angle where the next begins,
    // and the colour is stored untouched.
    out.push_back({{c + d0 * rInner, c + d0 * rOuter, c + d1 * rOuter, c + d1 * rInner}, col});
  }
}

bool pieces(const std::string& rawName, float hw, float hh, Color tint, std::vector<Piece>& out) {
  std::string name = rawName;
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // of non-ASCII names can be where char is signed.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (name.empty() || hw <= 0 || hh <= 0) return false;
  // The pen carries only the alpha, so icons keep their own colours. With a tint of (1, 0, 0, 0.5)
  // a coin stays gold at half opacity, while a button takes its red from `face` and its 0.5 from
  // the pen.
  Pen p{out, {1, 1, 1, tint.a}};
  const Color face{tint.r, tint.g, tint.b, 1};  // the pen applies the alpha once
  // Icons are sized by the smaller half side, so they keep their proportions in a rectangle of any
  // shape.
  const float u = std::min(hw, hh);
  // The first match wins, so the order decides for names holding several words: one with both
  // "arrow" and "button" becomes an arrow. A new word must go before any more general one that its
  // names also contain.
  if (has(name, "icon_coin")) {
    coin(p, u);
  } else if (has(name, "icon_video")) {
    video(p, u);
  } else if (has(name, "icon_lock")) {
    lock(p, u);
  } else if (has(name, "icon_settings")) {
    gear(p, u);
  } else if (has(name, "icon_sound_on") || has(name, "icon_sound_off")) {
    speaker(p, u, has(name, "_on"));
  } else if (has(name, "icon_music_on") || has(name, "icon_music_off")) {
    note(p, u, has(name, "_on"));
  } else if (has(name, "finger") || has(name, "hand")) {
    finger(p, u);
  } else if (has(name, "arrow")) {
    arrow(p, hw, hh, has(name, "left"));
  } else if (has(name, "button")) {
    button(p, hw, hh, face);
  } else if (has(name, "frame")) {
    // A rounded outline, a tenth of the smaller side thick.
    float t = std::max(4.0f, u * 0.1f), r = std::min(u * 0.3f, 40.0f);
    std::vector<Vec2> outer = roundedRect({0, 0}, hw, hh, r),
                      inner = roundedRect({0, 0}, hw - t, hh - t, std::max(0.0f, r - t));
    for (size_t i = 0; i < outer.size(); ++i) {
      size_t j = (i + 1) % outer.size();
      p.fill({outer[i], outer[j], inner[j], inner[i]}, face);
    }
  } else if (has(name, "card")) {
    card(p, hw, hh, face);
  } else if (has(name, "pill")) {
    // A radius of hh makes the ends half circles when the rectangle is at least as wide as it is
    // high; in a narrower one roundedRect clamps it to hw.
    p.fill(roundedRect({0, -std::min(hh * 0.1f, 6.0f)}, hw, hh, hh, 8), {0, 0, 0, 0.25f});
    p.fill(roundedRect({0, 0}, hw, hh, hh, 8), face);
  } else if (has(name, "ring")) {
    arc({0, 0}, u * 0.8f, u, 0, 2 * kPi, tint, out, 48);  // the arc takes its colour as is
  } else {
    return false;
  }
  return true;
}

}  // namespace sdl::look
