/*
 * Converts points between the logical game screen (origin bottom-left, y up), output pixels (y
 * down) and the 3D world. FrameView fits the logical screen into the output with one scale and
 * equal bars on opposite sides; toOutput and toGame undo each other. Camera takes its eye and aim
 * from the scene's ViewCamera, and toScreen projects with the basis and focal length worked out in
 * render.
 */
#include <algorithm>
#include <cmath>

#include "platform/engine/camera.h"
#include "platform/sdl/meshes.h"
#include "platform/sdl/renderer.h"

namespace sdl {

using engine::Vec2;
using engine::Vec3;

// ---------------------------------------------------------------- FrameView

float FrameView::scale() const {
  if (logicalWidth <= 0 || logicalHeight <= 0) return 1;
  // The smaller ratio lets the whole frame fit: 1080x1920 in 1000x960 gives 0.5, so offsetX is
  // (1000 - 540) / 2 = 230.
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
  using engine::ViewCamera;
  Camera c;
  const auto* view = e.findComponent<ViewCamera>();
  if (view && !view->isActiveAndEnabled()) view = nullptr;
  // Without a camera the view stands where one with the default offsets at the origin would.
  Vec3 target = view ? view->target() : Vec3{};
  c.eye = target + (view ? view->eyeOffset + view->shakeOffset() : ViewCamera::kEyeOffset);
  // The shake moves the eye but not the point looked at, so it also tilts the view slightly.
  c.forward = (target + (view ? view->lookOffset : ViewCamera::kLookOffset) - c.eye).normalized();
  c.up = {0, 1, 0};
  c.fovYDegrees = view ? view->fovYDegrees : ViewCamera::kFovYDegrees;
  return c;
}

namespace render {

Basis basisOf(const Camera& cam) {
  Basis b;
  b.forward = cam.forward.normalized();
  b.right = engine::cross(cam.up, b.forward).normalized();
  // Looking straight up or down leaves no sideways direction in the cross product, so x stands in.
  if (b.right.lengthSquared() < 1e-6f) b.right = {1, 0, 0};
  b.up = engine::cross(b.forward, b.right).normalized();
  return b;
}

float focalLength(const Camera& cam, int screenHeight) {
  // In pixels: a height of 1920 and 90 degrees give 960 / tan(45) = 960.
  return static_cast<float>(screenHeight) * 0.5f /
         std::tan(cam.fovYDegrees * 0.5f * engine::kDegToRad);
}

}  // namespace render

std::optional<Vec2> Camera::toScreen(Vec3 world, int screenWidth, int screenHeight) const {
  render::Basis b = render::basisOf(*this);
  Vec3 d = world - eye;
  float z = engine::dot(d, b.forward);
  if (z < nearPlane) return std::nullopt;
  float f = render::focalLength(*this, screenHeight);
  return Vec2{static_cast<float>(screenWidth) * 0.5f + engine::dot(d, b.right) / z * f,
              static_cast<float>(screenHeight) * 0.5f + engine::dot(d, b.up) / z * f};
}

}  // namespace sdl
