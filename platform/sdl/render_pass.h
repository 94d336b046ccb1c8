// The passes a SceneRenderer draws a frame in, back to front: the world (sky, ground and road,
// then every drawn mesh, figure, particle and world-space text, depth-sorted), the interface
// (every active canvas's controls by sorting order) and the host overlays (the simulated
// platform's own views on top of the game). Each pass draws through the frame's SDL renderer
// and counts what it drew in the frame's stats. Internal to platform/sdl (it includes the SDL
// headers).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/figure_picture.h"
#include "platform/engine/ui.h"
#include "platform/sdl/host_overlay.h"
#include "platform/sdl/meshes.h"
#include "platform/sdl/renderer.h"
#include "platform/sdl/sdl_util.h"
#include "platform/sdl/text_cache.h"

namespace sdl::render {

using engine::GameObject;
using engine::Mat4;

// What every pass of one renderer shares: the output, the text cache, the view of the game's
// screen on the output, the stats of the frame being drawn and the default font.
struct Frame {
  explicit Frame(SDL_Renderer* r) : renderer(r), text(r) {}

  SDL_Renderer* renderer;
  TextCache text;
  FrameView view;
  RenderStats stats;
  std::string fontFile = kDefaultFontFile;

  // The font file a text is drawn with: its own when that file exists, else the default.
  std::string fontFor(const engine::Text& t) const;
};

// Sky, ground and road, then the scene's drawn meshes, figures, particles and world-space
// texts seen through `cam`, far to near.
class WorldPass {
 public:
  explicit WorldPass(Frame& f) : frame_(f), renderer(f.renderer), view(f.view), stats(f.stats) {}
  void draw(engine::Engine& e, const Camera& cam);

 private:
  void drawBackground(const Scene3D& s, float centerX);
  void collectMeshes(engine::Engine& e, Scene3D& s, std::vector<Tri>& tris);
  void collectParticles(engine::Engine& e, const Scene3D& s, std::vector<Tri>& tris);
  void collectWorldTexts(engine::Engine& e, const Scene3D& s, std::vector<Tri>& tris);
  void flush(std::vector<Tri>& tris);
  SDL_Texture* layerTexture();

  Frame& frame_;
  SDL_Renderer* renderer;
  const FrameView& view;
  RenderStats& stats;
  std::vector<Layer> layers;  // this frame's translucent figures
  TexturePtr layer;           // off-screen target they are drawn in, the output's size
  int layerW = 0, layerH = 0;
};

// Every active root canvas's controls, by sorting order: images (files from the resource
// folder, else the built-in looks), default looks of bare sliders and buttons, figure
// pictures and texts.
class InterfacePass {
 public:
  explicit InterfacePass(Frame& f)
      : frame_(f), renderer(f.renderer), text(f.text), view(f.view), stats(f.stats) {}
  void draw(engine::Engine& e);

 private:
  void drawNode(GameObject& o);
  void drawOne(GameObject& o);  // the object's own look, without its children
  void drawImage(const engine::Image& img, const engine::RectTransform& rt, const Mat4& toCanvas,
                 const engine::Canvas& canvas);
  void drawText(const engine::Text& t, const engine::RectTransform& rt, const Mat4& toCanvas,
                const engine::Canvas& canvas);
  bool drawBuiltInSprite(const std::string& name, float hw, float hh, const Mat4& toCanvas,
                         const engine::Canvas& canvas, const Rgba& c);
  void drawPattern(const std::string& name, float x0, float y0, float x1, float y1,
                   const Mat4& toCanvas, const engine::Canvas& canvas, const Rgba& c);
  void drawDefaultLooks(GameObject& o, const engine::RectTransform& rt, const Mat4& toCanvas,
                        const engine::Canvas& canvas);
  void drawFigurePicture(const engine::FigurePicture& fp, const engine::RectTransform& rt,
                         const Mat4& toCanvas, const engine::Canvas& canvas);
  void fillPolygon(const std::vector<Vec2>& local, const Mat4& toCanvas,
                   const engine::Canvas& canvas, const Rgba& c, SDL_Texture* tex = nullptr,
                   Vec2 half = {});
  Vec2 toOut(const Mat4& toCanvas, const engine::Canvas& canvas, Vec2 local) const;
  SDL_Texture* sprite(engine::Engine& e, const std::string& name);

  Frame& frame_;
  SDL_Renderer* renderer;
  TextCache& text;
  const FrameView& view;
  RenderStats& stats;
  std::map<std::string, TexturePtr> sprites;
  std::set<std::string> missingSprites;
};

// The host overlays shown now (adverts, dialogs, the simulated video), over everything.
class OverlayPass {
 public:
  explicit OverlayPass(Frame& f)
      : frame_(f), renderer(f.renderer), text(f.text), view(f.view), stats(f.stats) {}
  void draw(const std::vector<HostOverlay>& shown);

 private:
  void fillGameRect(const engine::Rect& r, SDL_Color c);
  void drawLabel(const std::string& s, float gameSize, Vec2 gameCenter, SDL_Color c);

  Frame& frame_;
  SDL_Renderer* renderer;
  TextCache& text;
  const FrameView& view;
  RenderStats& stats;
};

}  // namespace sdl::render
