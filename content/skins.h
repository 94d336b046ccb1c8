// The six skin materials of the character, by skin id 0 to 5 (0 is the free default), and
// the set-up that dresses a figure: a skinned mesh renderer on the figure root and the
// SkinManager that puts the chosen skin's material on it.
#pragma once

#include <memory>
#include <vector>

#include "platform/engine/effects.h"
#include "platform/engine/engine.h"

namespace game {
class SkinManager;
}

namespace content {

inline constexpr int kSkinCount = 6;

// The materials, registered once per engine under "Skins/Skin0" to "Skins/Skin5".
std::vector<std::shared_ptr<engine::Material>> skinMaterials(engine::Engine& e);

// Adds the body mesh (a SkinnedMeshRenderer wearing skin 0) and a SkinManager holding the six
// materials to `figureRoot`; returns the manager.
game::SkinManager* dressFigure(engine::Engine& e, engine::GameObject& figureRoot);

}  // namespace content
