// The demo scene "Demo": one behaviour that reports what the input does, frame by frame.
// It proves the loop and the scripted input without any game code.
#pragma once

#include "platform/engine/engine.h"

namespace content {

void registerDemoScene(engine::Engine& e);

}  // namespace content
