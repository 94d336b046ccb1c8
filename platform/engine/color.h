// An RGBA colour on the engine's 0-to-1 scale, shared by UI graphics and materials.
// Channels are stored as given, without clamping; a renderer clamps each channel to 0..1
// when it draws (so an alpha of 122 draws fully opaque).
#pragma once

namespace engine {

struct Color {
  float r = 1, g = 1, b = 1, a = 1;  // each nominally 0..1
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
  constexpr bool operator==(const Color&) const = default;

  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }
};

}  // namespace engine
