// Hooks the platform back-ends into the kit's start-up: the tool factory (with the WeChat tool),
// the WeChat and Android ad agents, and the ad event task started by a successful login. On
// Android and WeChat it also installs the simulated host or SDK when none is installed yet, so
// the same binary runs either platform off-device. Call once before the facade object is made.
#pragma once

#include "platform/engine/engine.h"

namespace qo {

void registerPlatformBackends(engine::Platform platform);

}  // namespace qo
