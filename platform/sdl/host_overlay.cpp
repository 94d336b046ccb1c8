/*
 * Holds one process-wide source and closer, and works out where overlays and their close buttons
 * lie. The overlays themselves are not stored: each query asks the source again, so a press is
 * tested against its current list.
 */
#include "platform/sdl/host_overlay.h"

#include <algorithm>

namespace sdl {

namespace {

struct Registry {
  HostOverlaySource source;
  HostOverlayCloser closer;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

engine::Rect placeByEdges(const EdgePlacement& p, engine::Vec2 size, engine::Vec2 fallback,
                          engine::Vec2 screen) {
  float scale = p.scale > 0 ? p.scale : 1.0f;
  float w = size.x * scale, h = size.y * scale;
  float x = p.left >= 0 ? p.left : p.right >= 0 ? screen.x - p.right - w : fallback.x;
  // A top distance is turned into a bottom edge: on a 1920 high screen, top 100 and height 200
  // give y 1620.
  float y = p.top >= 0 ? screen.y - p.top - h : p.bottom >= 0 ? p.bottom : fallback.y;
  return {x, y, w, h};
}

engine::Rect overlayCloseButton(const HostOverlay& o) {
  // A 600x300 overlay gets a button of 90 with a margin of 15.
  float side = std::clamp(std::min(o.rect.width, o.rect.height) * 0.3f, 48.0f, 120.0f);
  float margin = std::min(24.0f, std::min(o.rect.width, o.rect.height) * 0.05f);
  return {o.rect.x + o.rect.width - side - margin, o.rect.y + o.rect.height - side - margin, side,
          side};
}

void setHostOverlays(HostOverlaySource source, HostOverlayCloser closer) {
  registry() = {std::move(source), std::move(closer)};
}

std::vector<HostOverlay> currentHostOverlays() {
  const Registry& r = registry();
  return r.source ? r.source() : std::vector<HostOverlay>{};
}

bool hostOverlayTakesPress(engine::Vec2 p) {
  std::vector<HostOverlay> shown = currentHostOverlays();
  // The last listed is drawn on top, so it answers first.
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (it->closable && overlayCloseButton(*it).contains(p)) {
      // The closer is copied first, so it may replace the registered functions while it runs. The
      // press is taken even without one.
      if (HostOverlayCloser closer = registry().closer) closer(it->id);
      return true;
    }
    if (it->modal || it->rect.contains(p)) return true;
  }
  return false;
}

}  // namespace sdl
