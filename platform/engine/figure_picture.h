// A figure drawn as a picture inside an interface rectangle: a renderer draws `figure`'s bones
// (the figure need not be drawn in the world, and usually is not: it is marked not drawn or
// has no renderer of its own) in `material`'s colour and pattern (none: what the figure's own
// renderer wears), seen from the front and turning about its own upright axis. The shop's
// previews and the decoration scene use it. Main thread only.
#pragma once

#include <memory>

#include "platform/engine/effects.h"
#include "platform/engine/object.h"

namespace engine {

class FigurePicture : public Component {
 public:
  Ref<GameObject> figure;              // a humanoid figure root; none: nothing drawn
  std::shared_ptr<Material> material;  // none: the figure's own, else a light grey
  float turnDegreesPerSecond = 45;     // of unscaled time; 0 stands still, facing out
  float startDegrees = 0;              // the facing at time 0 (0: towards the viewer)

  const char* typeName() const override { return "FigurePicture"; }
};

}  // namespace engine
