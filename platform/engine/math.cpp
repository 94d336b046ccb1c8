/*
 * Implements the rotation and matrix arithmetic behind scene transforms and figure poses. Euler
 * angles become unit quaternions, quaternions become the axis columns of a matrix, and matrices
 * chain parent * child. In both kinds of product the right-hand operand acts first.
 */
#include "platform/engine/math.h"

#include <algorithm>

namespace engine {

// A quaternion holds half the angle: 90 degrees about y gives y = w = sin 45 = 0.7071.
Quat Quat::axisAngle(Vec3 axis, float degrees) {
  Vec3 a = axis.normalized();
  float h = degrees * kDegToRad * 0.5f;
  float s = std::sin(h);
  return {a.x * s, a.y * s, a.z * s, std::cos(h)};
}

Quat Quat::fromEuler(Vec3 d) {
  Quat qx = axisAngle({1, 0, 0}, d.x);
  Quat qy = axisAngle({0, 1, 0}, d.y);
  Quat qz = axisAngle({0, 0, 1}, d.z);
  return qy * qx * qz;
}

static float wrap360(float a) {
  a = std::fmod(a, 360.0f);
  if (a < 0) a += 360.0f;
  // Adding 360 to a tiny negative angle can round to 360 itself; folding the top of the range to 0
  // keeps the result below 360. So -90 gives 270, and -0.00001 gives 0.
  if (a >= 360.0f - 1e-4f) a = 0;
  return a;
}

Vec3 Quat::toEuler() const {
  // Inverse of qy * qx * qz.
  float sinx = 2.0f * (w * x - y * z);
  // Rounding can push the sine slightly past 1, where asin would return NaN.
  sinx = std::clamp(sinx, -1.0f, 1.0f);
  float ex, ey, ez;
  // With pitch at 90 degrees up or down, yaw and roll turn about the same axis and can't be told
  // apart, so the whole turn goes to yaw and roll is 0.
  if (std::fabs(sinx) > 0.99999f) {
    ex = std::copysign(kPi / 2, sinx);
    ey = std::atan2(-2.0f * (x * z - w * y), 1.0f - 2.0f * (y * y + z * z));
    ez = 0;
  } else {
    ex = std::asin(sinx);
    ey = std::atan2(2.0f * (x * z + w * y), 1.0f - 2.0f * (x * x + y * y));
    ez = std::atan2(2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z));
  }
  return {wrap360(ex * kRadToDeg), wrap360(ey * kRadToDeg), wrap360(ez * kRadToDeg)};
}

Quat Quat::operator*(const Quat& o) const {
  return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
          w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z};
}

// Equals q * v * inverse(q) for a unit quaternion, with two cross products instead of two full
// products.
Vec3 Quat::rotate(Vec3 v) const {
  Vec3 u{x, y, z};
  Vec3 t = cross(u, v) * 2.0f;
  return v + t * w + cross(u, t);
}

Quat Quat::normalized() const {
  float l = std::sqrt(x * x + y * y + z * z + w * w);
  if (l < 1e-12f) return {};
  return {x / l, y / l, z / l, w / l};
}

Quat slerp(Quat a, Quat b, float t) {
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation; flipping one makes the blend take the shorter arc.
  if (d < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  // For nearly equal rotations sin(th) approaches 0 and the division below would lose precision,
  // so a straight blend is renormalized instead.
  if (d > 0.9995f) {
    Quat r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
           a.w + (b.w - a.w) * t};
    return r.normalized();
  }
  float th = std::acos(d);
  float s = std::sin(th);
  float wa = std::sin((1 - t) * th) / s, wb = std::sin(t * th) / s;
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

Mat4 Mat4::trs(Vec3 t, Quat r, Vec3 s) {
  Mat4 o;
  Vec3 cx = r.rotate({1, 0, 0}) * s.x;
  Vec3 cy = r.rotate({0, 1, 0}) * s.y;
  Vec3 cz = r.rotate({0, 0, 1}) * s.z;
  o.m[0] = cx.x, o.m[1] = cx.y, o.m[2] = cx.z, o.m[3] = 0;
  o.m[4] = cy.x, o.m[5] = cy.y, o.m[6] = cy.z, o.m[7] = 0;
  o.m[8] = cz.x, o.m[9] = cz.y, o.m[10] = cz.z, o.m[11] = 0;
  o.m[12] = t.x, o.m[13] = t.y, o.m[14] = t.z, o.m[15] = 1;
  return o;
}

// Element (row, c) sits at m[c * 4 + row], hence the stride of 4 over k.
Mat4 Mat4::operator*(const Mat4& o) const {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += m[k * 4 + row] * o.m[c * 4 + k];
      r.m[c * 4 + row] = s;
    }
  return r;
}

Vec3 Mat4::transformPoint(Vec3 p) const {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
          m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Vec3 Mat4::transformVector(Vec3 v) const {
  return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
          m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

Mat4 Mat4::inverse() const {
  // Affine inverse: invert the 3x3 part, then the translation.
  const float a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6],
              i = m[10];
  float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  float det = a * A + b * B + c * C;
  Mat4 r;
  // A matrix flattened by a zero scale has no inverse; the identity is returned.
  if (std::fabs(det) < 1e-20f) return r;
  float inv = 1.0f / det;
  r.m[0] = A * inv;
  r.m[1] = B * inv;
  r.m[2] = C * inv;
  r.m[4] = -(b * i - c * h) * inv;
  r.m[5] = (a * i - c * g) * inv;
  r.m[6] = -(a * h - b * g) * inv;
  r.m[8] = (b * f - c * e) * inv;
  r.m[9] = -(a * f - c * d) * inv;
  r.m[10] = (a * e - b * d) * inv;
  // The inverse translation is the old one taken through the inverted 3x3 part and negated. Scale
  // 2 with translation x = 4 gives scale 0.5 and x = -2.
  Vec3 t = r.transformVector({m[12], m[13], m[14]});
  r.m[12] = -t.x;
  r.m[13] = -t.y;
  r.m[14] = -t.z;
  return r;
}

}  // namespace engine
