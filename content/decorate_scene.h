// The scene "Decorate": the character standing in its chosen skin, a panel that closes itself
// and a button back to the first level.
#pragma once

#include "platform/engine/engine.h"

namespace content {

inline constexpr const char* kDecorateScene = "Decorate";
inline constexpr const char* kDecorateBackBtn = "DecorateBackBtn";
inline constexpr const char* kDecorateSkinPanel = "SkinPanel";
inline constexpr const char* kDecorateSkinPanelCloseBtn = "SkinPanelCloseBtn";

// Builds the scene into the scene being built.
void buildDecorateScene(engine::Engine& e);
// Registers the scene "Decorate".
void registerDecorateScene(engine::Engine& e);

}  // namespace content
