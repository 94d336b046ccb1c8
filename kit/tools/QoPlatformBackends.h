// Hooks the platform back-ends into the kit's start-up: the tool factory (with the WeChat tool),
// the WeChat and Android ad agents, the ad event task started by a successful login and the
// cross-promotion click reported to analytics. Call once before the facade object is made. The
// Android host or WeChat SDK is the program's to install (a simulated one off-device).
#pragma once

namespace qo {

void registerPlatformBackends();

}  // namespace qo
