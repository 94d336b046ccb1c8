// Small vector, quaternion and affine-matrix types for scene transforms and colliders.
// Angles are in degrees at the API; Euler angles apply Z, then X, then Y (the usual order
// for a left-handed, y-up scene: roll, pitch, yaw).
#pragma once

#include <cmath>

namespace engine {

constexpr float kPi = 3.14159265358979323846f;
// Multiply by this before calling sin or cos, which take radians.
constexpr float kDegToRad = kPi / 180.0f;
constexpr float kRadToDeg = 180.0f / kPi;

struct Vec2 {
  float x = 0, y = 0;
  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  // Compares components exactly, with no tolerance: values reached by different arithmetic may
  // differ in the last bit, and a NaN component makes a vector unequal even to itself.
  constexpr bool operator==(const Vec2&) const = default;
  float length() const { return std::sqrt(x * x + y * y); }
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
  constexpr Vec3() = default;
  constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator-() const { return {-x, -y, -z}; }
  constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  // Does not check for zero; dividing by 0 gives infinities or NaN, so callers test first, as
  // normalized() does.
  constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Vec3& operator+=(Vec3 o) { return *this = *this + o; }
  Vec3& operator-=(Vec3 o) { return *this = *this - o; }
  constexpr bool operator==(const Vec3&) const = default;
  float length() const { return std::sqrt(x * x + y * y + z * z); }
  // Enough for comparing distances, and saves the square root.
  float lengthSquared() const { return x * x + y * y + z * z; }
  // A vector too short to have a usable direction gives zero, not NaN, so the result has length 1
  // or 0.
  Vec3 normalized() const {
    float l = length();
    return l > 1e-12f ? *this / l : Vec3{};
  }
  static constexpr Vec3 zero() { return {0, 0, 0}; }
  static constexpr Vec3 one() { return {1, 1, 1}; }
};

constexpr Vec3 operator*(float s, Vec3 v) {
  return v * s;
}
inline float dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Order matters: x cross y is +z, and swapping the operands flips the sign.
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 scale(Vec3 a, Vec3 b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z};
}
// t is not clamped, so values outside 0 to 1 extrapolate: lerp(2, 6, 1.5) is 8.
inline float lerp(float a, float b, float t) {
  return a + (b - a) * t;
}
inline Vec3 lerp(Vec3 a, Vec3 b, float t) {
  return a + (b - a) * t;
}

struct Quat {
  // The default is the identity rotation, not all zeros.
  float x = 0, y = 0, z = 0, w = 1;
  static Quat identity() { return {}; }
  static Quat axisAngle(Vec3 axis, float degrees);
  // Z, then X, then Y.
  static Quat fromEuler(Vec3 degrees);
  // Gives one set of angles for the rotation, not necessarily those it was made from: -30 comes
  // back as 330.
  Vec3 toEuler() const;  // degrees, each in [0, 360)
  Quat operator*(const Quat& o) const;
  Vec3 rotate(Vec3 v) const;
  // This is the conjugate, which is the inverse only at unit length; normalize first if the length
  // may have drifted.
  Quat inverse() const { return {-x, -y, -z, w}; }
  Quat normalized() const;
};

// Expects unit quaternions; t = 0 gives a, and t = 1 gives b or its negative, which is the same
// rotation.
Quat slerp(Quat a, Quat b, float t);

// Column-major 4x4 affine matrix (last row 0 0 0 1).
struct Mat4 {
  // Starts as the identity, so a default Mat4 leaves points where they are.
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  static Mat4 trs(Vec3 t, Quat r, Vec3 s);
  Mat4 operator*(const Mat4& o) const;
  Vec3 transformPoint(Vec3 p) const;
  // Leaves the translation out, for directions and offsets; scale still applies, so lengths can
  // change.
  Vec3 transformVector(Vec3 v) const;
  Vec3 translation() const { return {m[12], m[13], m[14]}; }
  // Columns 0 to 2 are the local axes including their scale, and column 3 is the translation.
  Vec3 column(int c) const { return {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]}; }
  Mat4 inverse() const;
};

}  // namespace engine
