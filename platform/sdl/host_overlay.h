// What a simulated platform host shows over the game while it runs off-device: adverts that a
// real host (the Android Java layer, WeChat) would draw in its own views. The application
// installs a source that lists them each frame and a closer that a tap on a close button
// calls; the renderer draws them above everything, and the window's input gives a press to
// them before the game sees it. Headless pictures draw them too. Main thread only. This
// header needs no SDL headers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/math.h"
#include "platform/engine/ui.h"

namespace sdl {

struct HostOverlay {
  std::string id;          // handed to the closer when its close button is tapped
  std::string title;       // the big line ("激励视频")
  std::string detail;      // a smaller line under it (the ad unit), may be empty
  engine::Rect rect;       // game screen pixels, origin bottom-left, y up
  float secondsLeft = -1;  // a countdown is shown when >= 0
  bool closable = false;   // draws a close button in the top-right corner
  bool modal = false;      // takes every press over the whole screen, not only its own rect
};

// Where a host places a view of `size` (before `scale`) by its distances from the screen's
// edges (negative: unset): left before right and top before bottom, as the kit's own placement
// of the same record (setNodeTransform) decides; an axis with neither set takes `fallback` (the
// view's bottom-left corner). Game screen pixels, origin bottom-left.
struct EdgePlacement {
  float left = -1, top = -1, right = -1, bottom = -1;
  float scale = 1;  // not positive: 1
};
engine::Rect placeByEdges(const EdgePlacement& p, engine::Vec2 size, engine::Vec2 fallback,
                          engine::Vec2 screen);

// The close button of an overlay, in game screen pixels.
engine::Rect overlayCloseButton(const HostOverlay& o);

using HostOverlaySource = std::function<std::vector<HostOverlay>()>;
using HostOverlayCloser = std::function<void(const std::string& id)>;

// Installs (or, with empty functions, removes) the process-wide source and closer.
void setHostOverlays(HostOverlaySource source, HostOverlayCloser closer);
// The overlays to draw now (none without a source).
std::vector<HostOverlay> currentHostOverlays();
// Offers a press at `p` (game screen pixels) to the overlays: on a close button it calls the
// closer; true when an overlay took the press (close button, its rect, or any modal overlay),
// so that the game must not see it.
bool hostOverlayTakesPress(engine::Vec2 p);

}  // namespace sdl
