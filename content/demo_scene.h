// The demo scene "Demo": one behaviour that reports what the input does, frame by frame, and
// one button that reports its clicks. It proves the loop and the scripted input without any
// game code.
#pragma once

#include "platform/engine/engine.h"

namespace content {

// The demo's button object, named like the start screen's so one script serves both.
inline constexpr const char* kDemoButton = "StartBtn";

void registerDemoScene(engine::Engine& e);

}  // namespace content
