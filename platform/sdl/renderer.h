// Draws an engine frame with SDL's 2D renderer (software-capable): a perspective view through
// the scene's camera, every drawn MeshRenderer of an object not marked "not drawn" as a shaded
// primitive in its material colour (figures from their bone capsules), particle bursts and texts
// that stand in the world (a Text outside every canvas: in its object's x-y plane, read from its -z
// side, a line fontSize / 100 world units high), then every active Canvas's controls on top. The
// game's screen is the logical portrait frame (1080 x 1920 by default); it is scaled to fit the
// output and letterboxed. This header needs no SDL headers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/math.h"

struct SDL_Renderer;

namespace sdl {

// Maps the game's logical screen onto an output of some pixel size (uniform scale, centred).
struct FrameView {
  int logicalWidth = 1080, logicalHeight = 1920;
  int outputWidth = 1080, outputHeight = 1920;

  float scale() const;
  float offsetX() const;
  float offsetY() const;
  // Game screen point (logical pixels, origin bottom-left, y up) to output pixels (origin
  // top-left, y down), and back.
  engine::Vec2 toOutput(engine::Vec2 game) const;
  engine::Vec2 toGame(engine::Vec2 output) const;
};

// Where the view looks from: the scene's first active ViewCamera (platform/engine/camera.h);
// without one, where a camera with the default offsets at the origin would look from.
struct Camera {
  engine::Vec3 eye{0, 4.2f, -7.0f};
  engine::Vec3 forward{0, 0, 1};
  engine::Vec3 up{0, 1, 0};
  float fovYDegrees = 62;
  float nearPlane = 0.2f;
  float farPlane = 160;

  static Camera forScene(const engine::Engine& e);
  // Where a world point appears on a game screen of this size (pixels, origin bottom-left,
  // y up); nullopt when it is behind the near plane.
  std::optional<engine::Vec2> toScreen(engine::Vec3 world, int screenWidth, int screenHeight) const;
};

// Counters of the last frame drawn, for tests and dumps.
struct RenderStats {
  int meshes = 0;     // renderers drawn
  int figures = 0;    // of which figures
  int triangles = 0;  // 3D triangles submitted
  int particles = 0;  // particles drawn
  int texts = 0;      // text controls drawn
  int images = 0;     // UI rectangles drawn (images and default control looks)
  int textFailures = 0;
};

class SceneRenderer {
 public:
  // Draws through `renderer` (not owned; it must outlive this object).
  explicit SceneRenderer(SDL_Renderer* renderer);
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Clears the output and draws the engine's current state. Does not present.
  void draw(engine::Engine& e);
  const RenderStats& stats() const;
  const FrameView& view() const;
  // The font file for texts whose font names no file on disk (empty: the built-in default,
  // a CJK-capable system font).
  void setDefaultFont(const std::string& file);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A frame drawn without any display, as RGBA pixels (row-major, top row first).
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBBAA
  FrameView view;
  RenderStats stats;

  uint8_t r(int x, int y) const { return static_cast<uint8_t>(pixels[idx(x, y)] >> 24); }
  uint8_t g(int x, int y) const { return static_cast<uint8_t>(pixels[idx(x, y)] >> 16); }
  uint8_t b(int x, int y) const { return static_cast<uint8_t>(pixels[idx(x, y)] >> 8); }

 private:
  size_t idx(int x, int y) const { return static_cast<size_t>(y) * width + x; }
};

// Draws the engine's current state with SDL's software renderer into memory, at an output of
// `width` x `height` pixels (0: the logical size). Needs no display.
Picture renderPicture(engine::Engine& e, int width = 0, int height = 0,
                      const std::string& fontFile = "");

// Saves a picture as a PNG, and reads one back (any size; nullopt with a reason when the file
// cannot be read). Tests keep reference pictures this way.
bool savePicture(const Picture& pic, const std::string& path, std::string* why);
std::optional<Picture> loadPicture(const std::string& path, std::string* why);

// Draws the engine's current state off-screen and saves it as a PNG. False, with a reason,
// when the picture cannot be made or written.
bool saveScreenshot(engine::Engine& e, const std::string& path, std::string* why, int width = 0,
                    int height = 0, const std::string& fontFile = "");

}  // namespace sdl
