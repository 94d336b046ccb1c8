// The camera a scene sets up: it follows an object from behind and above (the track's view) and
// can shake briefly (a hit). The renderer looks through the first active one; a scene without
// one gets the same view following "Character". Header only, no SDL; the shake is a look and
// never moves any object.
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace sdl {

class ViewCamera : public engine::Component {
 public:
  engine::Ref<engine::GameObject> follow;  // none: looks from eyeOffset at lookOffset of the origin
  engine::Vec3 eyeOffset{0, 4.2f, -7.0f};  // from the followed object's position
  engine::Vec3 lookOffset{0, 0.4f, 6.0f};  // where it looks, from the same position
  float fovYDegrees = 62;

  // Shakes the view by up to `amplitude` world units for `seconds` of unscaled time, fading.
  void shake(float amplitude, float seconds) {
    shakeAmplitude_ = amplitude;
    shakeSeconds_ = seconds;
    shakeFrom_ = engine().time().unscaledTime;
  }
  // The shake's offset of the eye now (zero when none is running).
  engine::Vec3 shakeOffset() const {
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

  const char* typeName() const override { return "ViewCamera"; }

 private:
  float shakeAmplitude_ = 0, shakeSeconds_ = 0;
  double shakeFrom_ = 0;
};

}  // namespace sdl
