// A debugging aid: logs one line the first frame it sees a run under way, and no more.
#pragma once

#include "platform/engine/object.h"

namespace game {

class RunStartLog : public engine::Component {
 public:
  bool isShow = false;  // the line has been logged

  void update() override;
  const char* typeName() const override { return "RunStartLog"; }
};

}  // namespace game
