/*
 * Draws the host's overlays: an optional dimming of the screen, a bordered panel, then its texts
 * and close button. Layout is worked out in game coordinates, and only fillGameRect and drawLabel
 * convert to output pixels and update the stats. Overlays are painted in list order, so later ones
 * cover earlier ones.
 */
#include <algorithm>
#include <cmath>

#include "platform/sdl/render_pass.h"

namespace sdl::render {

void OverlayPass::fillGameRect(const engine::Rect& r, SDL_Color c) {
  Vec2 a = view.toOutput(r.min()), b = view.toOutput(r.max());
  // The conversion may reverse the order of the corners, so the minimum and absolute difference
  // keep the size positive.
  SDL_FRect dst{std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
  SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
  SDL_RenderFillRectF(renderer, &dst);
  ++stats.images;
}

void OverlayPass::drawLabel(const std::string& s, float gameSize, Vec2 gameCenter, SDL_Color c) {
  // Text is requested at its final output size, so it is copied without scaling: size 24 at scale
  // 1.5 asks for 36 pixels. Text that rounds to less than one pixel is skipped and not counted as
  // a failure.
  int px = static_cast<int>(std::lround(gameSize * view.scale()));
  if (s.empty() || px < 1) return;
  TextCache::Entry en = text.get(frame_.fontFile, px, s, 0, TextCache::Align::Center);
  if (!en.texture) {
    ++stats.textFailures;
    return;
  }
  Vec2 at = view.toOutput(gameCenter);
  float w = static_cast<float>(en.width), h = static_cast<float>(en.height);
  // The cache is asked for text without a colour, so colour and alpha have to be set on the
  // texture before every copy.
  SDL_SetTextureColorMod(en.texture, c.r, c.g, c.b);
  SDL_SetTextureAlphaMod(en.texture, c.a);
  SDL_FRect dst{at.x - w * 0.5f, at.y - h * 0.5f, w, h};
  SDL_RenderCopyF(renderer, en.texture, nullptr, &dst);
  ++stats.texts;
}

void OverlayPass::draw(const std::vector<HostOverlay>& shown) {
  for (const HostOverlay& o : shown) {
    // The dimming covers the full logical screen, including overlays drawn earlier in the list.
    if (o.modal)
      fillGameRect(
          {0, 0, static_cast<float>(view.logicalWidth), static_cast<float>(view.logicalHeight)},
          {0, 0, 0, 150});
    fillGameRect(o.rect, {24, 26, 38, static_cast<Uint8>(o.modal ? 255 : 235)});
    // Two percent of the shorter side, but at least 2: a 400 x 300 panel gets a border of 6.
    const float border = std::max(2.0f, std::min(o.rect.width, o.rect.height) * 0.02f);
    engine::Rect inner{o.rect.x + border, o.rect.y + border, o.rect.width - 2 * border,
                       o.rect.height - 2 * border};
    fillGameRect({o.rect.x, o.rect.y, o.rect.width, border}, {250, 190, 40, 255});
    fillGameRect({o.rect.x, o.rect.y + o.rect.height - border, o.rect.width, border},
                 {250, 190, 40, 255});
    fillGameRect({o.rect.x, o.rect.y, border, o.rect.height}, {250, 190, 40, 255});
    fillGameRect({o.rect.x + o.rect.width - border, o.rect.y, border, o.rect.height},
                 {250, 190, 40, 255});
    float small = std::min(inner.width, inner.height);
    // An inner short side of 100 gives a title size of 35; very small and very large panels stop
    // at 24 and 96.
    float titleSize = std::clamp(small * 0.35f, 24.0f, 96.0f);
    Vec2 c = inner.center();
    bool tall = inner.height > 400;
    drawLabel(o.title, titleSize, {c.x, c.y + (tall ? titleSize * 1.5f : 0)}, {255, 255, 255, 255});
    if (!o.detail.empty())
      drawLabel(o.detail, titleSize * 0.45f,
                {c.x, c.y + (tall ? titleSize * 0.4f : -titleSize * 0.75f)}, {200, 205, 220, 255});
    // A negative time means there is no countdown.
    if (o.secondsLeft >= 0) {
      // Rounds up so that 2.2 shows 3; the small offset keeps a value a hair above 3, such as
      // 3.00005, from showing 4.
      int secs = static_cast<int>(std::ceil(o.secondsLeft - 1e-4f));
      drawLabel(std::to_string(std::max(0, secs)), titleSize * (tall ? 1.6f : 0.6f),
                {c.x, c.y - (tall ? titleSize * 1.5f : 0)}, {250, 190, 40, 255});
    }
    if (o.closable) {
      engine::Rect b = overlayCloseButton(o);
      fillGameRect(b, {235, 236, 240, 255});
      drawLabel("X", b.height * 0.7f, b.center(), {30, 30, 40, 255});
    }
  }
}

}  // namespace sdl::render
