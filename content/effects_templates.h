// The effect templates of the track: "Effect/MoneyShine", the looping glint each coin makes as
// its child, and "Effect/MoneySparkle", the one-second burst left where a coin was picked up.
// Each instantiates one object (named "MoneyShine" / "MoneySparkle") with a ParticleEffect
// that plays as soon as the object is active.
#pragma once

#include "platform/engine/engine.h"

namespace content {

inline constexpr const char* kMoneyShineObject = "MoneyShine";
inline constexpr const char* kMoneySparkleObject = "MoneySparkle";

// Registers both templates in the engine's resources (idempotent).
void registerEffectTemplates(engine::Engine& e);

}  // namespace content
