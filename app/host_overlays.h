// The simulated platform hosts' own views (their adverts) as overlays of the window and of
// headless pictures.
#pragma once

namespace app {

// Lists what the simulated WeChat SDK and the simulated Android host show, when installed,
// and maps a tap on a close button back to them.
void installHostOverlays();

}  // namespace app
