// The camera a scene sets up: where the view of the world is drawn from. It follows an object
// from behind and above (the track's view) and can shake briefly (a hit). A renderer looks
// through the first active, enabled one; a scene without one is seen as if a camera with the
// default offsets stood at the origin. The shake is a look and never moves any object. Main
// thread only.
#pragma once

#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace engine {

class ViewCamera : public Component {
 public:
  static constexpr Vec3 kEyeOffset{0, 4.2f, -7.0f};
  static constexpr Vec3 kLookOffset{0, 0.4f, 6.0f};
  static constexpr float kFovYDegrees = 62;

  Ref<GameObject> follow;         // none: looks from eyeOffset at lookOffset of the origin
  Vec3 eyeOffset = kEyeOffset;    // from the followed object's position
  Vec3 lookOffset = kLookOffset;  // where it looks, from the same position
  float fovYDegrees = kFovYDegrees;

  // Shakes the view by up to `amplitude` world units for `seconds` of unscaled time, fading.
  void shake(float amplitude, float seconds) {
    shakeAmplitude_ = amplitude;
    shakeSeconds_ = seconds;
    shakeFrom_ = engine().time().unscaledTime;
  }
  // The shake's offset of the eye now (zero when none is running).
  Vec3 shakeOffset() const {
    if (shakeSeconds_ <= 0) return {};
    double t = engine().time().unscaledTime - shakeFrom_;
    if (t < 0 || t >= shakeSeconds_) return {};
    float k = shakeAmplitude_ * (1.0f - static_cast<float>(t) / shakeSeconds_);
    float a = static_cast<float>(t) * 55.0f;
    return {std::sin(a) * k, std::cos(a * 1.3f) * k * 0.6f, 0};
  }
  bool shaking() const {
    return shakeSeconds_ > 0 && engine().time().unscaledTime - shakeFrom_ < shakeSeconds_;
  }
  // The followed object's position, or the origin when it follows none.
  Vec3 target() const { return follow ? follow->transform().position() : Vec3{}; }

  const char* typeName() const override { return "ViewCamera"; }

 private:
  float shakeAmplitude_ = 0, shakeSeconds_ = 0;
  double shakeFrom_ = 0;
};

}  // namespace engine
