/*
 * Draws a frame by running three passes over one shared Frame, each painting over the one before.
 * The draw call first resets the stats, refreshes the view from the engine's screen size and the
 * output's, and clears the output, because the passes reach both view and stats by reference. The
 * accessors hand out that same Frame's state, so its values stand until the next draw.
 */
#include "platform/sdl/renderer.h"

#include <cmath>

#include "platform/sdl/host_overlay.h"
#include "platform/sdl/render_pass.h"

namespace sdl {

struct SceneRenderer::Impl {
  explicit Impl(SDL_Renderer* r) : frame(r), world(frame), ui(frame), overlays(frame) {}

  // Must stay ahead of the passes: members are built in declaration order, and each pass binds
  // references into this frame in its constructor.
  render::Frame frame;
  render::WorldPass world;
  render::InterfacePass ui;
  render::OverlayPass overlays;
};

SceneRenderer::SceneRenderer(SDL_Renderer* renderer) : impl_(std::make_unique<Impl>(renderer)) {}
SceneRenderer::~SceneRenderer() = default;

const RenderStats& SceneRenderer::stats() const {
  return impl_->frame.stats;
}
const FrameView& SceneRenderer::view() const {
  return impl_->frame.view;
}
void SceneRenderer::setDefaultFont(const std::string& file) {
  impl_->frame.fontFile = file.empty() ? std::string(kDefaultFontFile) : file;
}

void SceneRenderer::draw(engine::Engine& e) {
  render::Frame& m = impl_->frame;
  m.stats = {};
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(m.renderer, &w, &h);
  m.view.logicalWidth = e.screenWidth();
  m.view.logicalHeight = e.screenHeight();
  m.view.outputWidth = w;
  m.view.outputHeight = h;

  SDL_RenderSetClipRect(m.renderer, nullptr);
  SDL_SetRenderDrawBlendMode(m.renderer, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(m.renderer, 0, 0, 0, 255);
  SDL_RenderClear(m.renderer);
  SDL_Rect frame{static_cast<int>(std::floor(m.view.offsetX())),
                 static_cast<int>(std::floor(m.view.offsetY())),
                 static_cast<int>(std::ceil(m.view.logicalWidth * m.view.scale())),
                 static_cast<int>(std::ceil(m.view.logicalHeight * m.view.scale()))};
  // Keeps whatever a pass draws beyond the game's screen off the letterbox bars, which stay black
  // from the clear.
  SDL_RenderSetClipRect(m.renderer, &frame);
  SDL_SetRenderDrawBlendMode(m.renderer, SDL_BLENDMODE_BLEND);

  impl_->world.draw(e, Camera::forScene(e));
  impl_->ui.draw(e);
  impl_->overlays.draw(currentHostOverlays());
  // Comes after the last pass, since the interface and the overlays share this cache and a text
  // counts as used only once it has been asked for.
  m.text.endFrame();
  SDL_RenderSetClipRect(m.renderer, nullptr);
}

}  // namespace sdl
