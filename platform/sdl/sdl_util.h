// Owning handles for SDL objects and the library start-up guards shared by the window, the
// renderer and the audio output. Internal to platform/sdl (it includes the SDL headers).
#pragma once

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include <memory>
#include <string>

namespace sdl {

// Saves `surface` as a PNG file, whole or not at all (see pt::writeWholeFile): the picture is
// encoded in memory first. False, with "cannot write <path>: <why>", when it cannot be.
bool savePng(SDL_Surface* surface, const std::string& path, std::string* why);

struct WindowDeleter {
  void operator()(SDL_Window* p) const { SDL_DestroyWindow(p); }
};
struct RendererDeleter {
  void operator()(SDL_Renderer* p) const { SDL_DestroyRenderer(p); }
};
struct TextureDeleter {
  void operator()(SDL_Texture* p) const { SDL_DestroyTexture(p); }
};
struct SurfaceDeleter {
  void operator()(SDL_Surface* p) const { SDL_FreeSurface(p); }
};
struct FontDeleter {
  void operator()(TTF_Font* p) const { TTF_CloseFont(p); }
};
struct ChunkDeleter {
  void operator()(Mix_Chunk* p) const { Mix_FreeChunk(p); }
};

using WindowPtr = std::unique_ptr<SDL_Window, WindowDeleter>;
using RendererPtr = std::unique_ptr<SDL_Renderer, RendererDeleter>;
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;
using FontPtr = std::unique_ptr<TTF_Font, FontDeleter>;
using ChunkPtr = std::unique_ptr<Mix_Chunk, ChunkDeleter>;

// Holds one SDL subsystem initialised for its lifetime (nested holders are reference counted
// by SDL itself).
class Subsystem {
 public:
  explicit Subsystem(Uint32 flags) : flags_(flags), ok_(SDL_InitSubSystem(flags) == 0) {
    if (!ok_) error_ = SDL_GetError();
  }
  ~Subsystem() {
    if (ok_) SDL_QuitSubSystem(flags_);
  }
  Subsystem(const Subsystem&) = delete;
  Subsystem& operator=(const Subsystem&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  Uint32 flags_;
  bool ok_;
  std::string error_;
};

// Holds SDL_ttf initialised (TTF_Init and TTF_Quit are reference counted).
class TtfLibrary {
 public:
  TtfLibrary() : ok_(TTF_Init() == 0) {}
  ~TtfLibrary() {
    if (ok_) TTF_Quit();
  }
  TtfLibrary(const TtfLibrary&) = delete;
  TtfLibrary& operator=(const TtfLibrary&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace sdl
