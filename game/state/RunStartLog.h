// Debugging behaviour: logs once, the first frame it sees a run under way.
#pragma once

#include "platform/engine/object.h"

namespace game {

class Test : public engine::Component {
 public:
  bool isShow = false;  // the line has been logged

  void update() override;
  const char* typeName() const override { return "Test"; }
};

}  // namespace game
