/*
 * Draws the engine's state into a memory surface with SDL's software renderer, and moves pixels
 * between surfaces, Picture values and PNG files. A render makes the surface and renderer pair,
 * lets SceneRenderer draw, presents, then copies the pixels out or encodes the surface. Both
 * saving routes end in savePng, which encodes into a string before the file is written.
 */
#include <algorithm>
#include <optional>

#include "platform/engine/log.h"
#include "platform/json/json.h"
#include "platform/sdl/renderer.h"
#include "platform/sdl/sdl_util.h"

namespace sdl {

namespace {

// The renderer draws into the surface without owning it, so it is declared second and therefore
// destroyed first.
struct Offscreen {
  SurfacePtr surface;
  RendererPtr renderer;
};

std::optional<Offscreen> makeOffscreen(const engine::Engine& e, int width, int height,
                                       std::string* why) {
  // One non-positive side replaces both: 640 x 0 on a 1080 x 1920 game screen gives 1080 x 1920.
  if (width <= 0 || height <= 0) {
    width = e.screenWidth();
    height = e.screenHeight();
  }
  Offscreen o;
  o.surface.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA8888));
  if (!o.surface) {
    if (why) *why = std::string("cannot make a picture: ") + SDL_GetError();
    return std::nullopt;
  }
  o.renderer.reset(SDL_CreateSoftwareRenderer(o.surface.get()));
  if (!o.renderer) {
    if (why) *why = std::string("cannot make a software renderer: ") + SDL_GetError();
    return std::nullopt;
  }
  return o;
}

}  // namespace

bool savePng(SDL_Surface* surface, const std::string& path, std::string* why) {
  // A write-only stream into memory: the encoder's bytes, every one of them, or an error.
  std::string bytes;
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) {
    if (why) *why = "cannot write " + path + ": " + SDL_GetError();
    return false;
  }
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = &bytes;
  rw->size = [](SDL_RWops*) -> Sint64 { return -1; };
  rw->seek = [](SDL_RWops*, Sint64, int) -> Sint64 { return -1; };
  rw->read = [](SDL_RWops*, void*, size_t, size_t) -> size_t { return 0; };
  rw->write = [](SDL_RWops* c, const void* p, size_t size, size_t n) -> size_t {
    static_cast<std::string*>(c->hidden.unknown.data1)
        ->append(static_cast<const char*>(p), size * n);
    // SDL counts objects here, not bytes: with size 4 and n 10, 40 bytes are appended and 10 is
    // returned. A smaller count would read as a failed write.
    return n;
  };
  rw->close = [](SDL_RWops* c) -> int {
    SDL_FreeRW(c);
    return 0;
  };
  // The 1 hands the stream over: the encoder closes it, which runs the lambda that frees rw, so rw
  // must not be used afterwards.
  const bool encoded = IMG_SavePNG_RW(surface, rw, 1) == 0;
  if (!encoded || bytes.empty()) {
    if (why) *why = "cannot write " + path + ": " + (encoded ? "nothing to save" : IMG_GetError());
    return false;
  }
  if (std::string reason = pt::writeWholeFile(path, bytes); !reason.empty()) {
    if (why) *why = "cannot write " + path + ": " + reason;
    return false;
  }
  return true;
}

Picture renderPicture(engine::Engine& e, int width, int height, const std::string& fontFile) {
  Picture pic;
  std::string why;
  auto o = makeOffscreen(e, width, height, &why);
  // Failure is logged, not returned as a reason; the caller gets a 0 x 0 picture with no pixels.
  if (!o) {
    engine::log::error("renderer: " + why);
    return pic;
  }
  SceneRenderer r(o->renderer.get());
  r.setDefaultFont(fontFile);
  r.draw(e);
  // SDL may queue draw commands; presenting flushes them into the surface, so this must come
  // before the pixels are read.
  SDL_RenderPresent(o->renderer.get());
  SDL_Surface* s = o->surface.get();
  pic.width = s->w;
  pic.height = s->h;
  pic.view = r.view();
  pic.stats = r.stats();
  pic.pixels.resize(static_cast<size_t>(s->w) * s->h);
  SDL_LockSurface(s);
  for (int y = 0; y < s->h; ++y) {
    // pitch is a row's length in bytes, hence the byte pointer. The destination is packed: at
    // width 1080, row 2 starts at element 2160.
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                        static_cast<size_t>(y) * s->pitch);
    std::copy(row, row + s->w, pic.pixels.begin() + static_cast<ptrdiff_t>(y) * s->w);
  }
  SDL_UnlockSurface(s);
  return pic;
}

bool savePicture(const Picture& pic, const std::string& path, std::string* why) {
  SurfacePtr s(
      SDL_CreateRGBSurfaceWithFormat(0, pic.width, pic.height, 32, SDL_PIXELFORMAT_RGBA8888));
  // The copy below relies on width and height, so a pixel vector of any other length is refused
  // first.
  if (!s || pic.pixels.size() != static_cast<size_t>(pic.width) * pic.height) {
    if (why) *why = "cannot make a picture of " + path;
    return false;
  }
  SDL_LockSurface(s.get());
  for (int y = 0; y < pic.height; ++y)
    std::copy(pic.pixels.begin() + static_cast<ptrdiff_t>(y) * pic.width,
              pic.pixels.begin() + static_cast<ptrdiff_t>(y + 1) * pic.width,
              reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) +
                                          static_cast<size_t>(y) * s->pitch));
  SDL_UnlockSurface(s.get());
  return savePng(s.get(), path, why);
}

std::optional<Picture> loadPicture(const std::string& path, std::string* why) {
  if (std::string refusal = pt::fileRefusal(path); !refusal.empty()) {
    if (why) *why = "cannot read " + path + ": " + refusal;
    return std::nullopt;
  }
  SurfacePtr raw(IMG_Load(path.c_str()));
  if (!raw) {
    if (why) *why = "cannot read " + path + ": " + IMG_GetError();
    return std::nullopt;
  }
  // A file may decode to palette or 24-bit pixels; converting makes the uint32_t reads below valid
  // and puts red in the top byte, where Picture::r looks.
  SurfacePtr s(SDL_ConvertSurfaceFormat(raw.get(), SDL_PIXELFORMAT_RGBA8888, 0));
  if (!s) {
    if (why) *why = "cannot convert " + path + ": " + SDL_GetError();
    return std::nullopt;
  }
  Picture pic;
  pic.width = s->w;
  pic.height = s->h;
  pic.pixels.resize(static_cast<size_t>(s->w) * s->h);
  SDL_LockSurface(s.get());
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                        static_cast<size_t>(y) * s->pitch);
    std::copy(row, row + s->w, pic.pixels.begin() + static_cast<ptrdiff_t>(y) * s->w);
  }
  SDL_UnlockSurface(s.get());
  return pic;
}

bool saveScreenshot(engine::Engine& e, const std::string& path, std::string* why, int width,
                    int height, const std::string& fontFile) {
  auto o = makeOffscreen(e, width, height, why);
  if (!o) return false;
  SceneRenderer r(o->renderer.get());
  r.setDefaultFont(fontFile);
  r.draw(e);
  SDL_RenderPresent(o->renderer.get());
  // Encodes the surface directly, with no Picture in between; why may be null here, as both
  // helpers check it.
  return savePng(o->surface.get(), path, why);
}

}  // namespace sdl
