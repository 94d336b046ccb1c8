// Debugging behaviour that lives for exactly two frames: it removes itself (not its object)
// in its second frame.
#pragma once

#include <cstdint>

#include "platform/engine/object.h"

namespace game {

class CheckFrame : public engine::Component {
 public:
  int32_t frameCnt = 0;  // frames seen so far

  void update() override;
  const char* typeName() const override { return "CheckFrame"; }
};

}  // namespace game
