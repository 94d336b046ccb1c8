// Text textures for the renderer: fonts opened once per (file, pixel size), each distinct
// string rendered once and kept while it is drawn. Internal to platform/sdl.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "platform/sdl/sdl_util.h"

namespace sdl {

// The CJK-capable font used when a text names none (Debian's WenQuanYi Micro Hei).
inline constexpr const char* kDefaultFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

class TextCache {
 public:
  explicit TextCache(SDL_Renderer* renderer) : renderer_(renderer) {}

  struct Entry {
    SDL_Texture* texture = nullptr;  // white glyphs on transparent; tint with colour mod
    int width = 0, height = 0;
  };
  enum class Align { Left, Center, Right };

  // The texture of `text` at `pixelSize`, wrapped to `wrapWidth` pixels (0: only at line
  // breaks), lines aligned as asked. Null texture when the font cannot be opened or the text
  // cannot be drawn (a warning names the font once).
  Entry get(const std::string& fontFile, int pixelSize, const std::string& text, int wrapWidth,
            Align align);
  // Drops textures not used since the previous call (call once per frame).
  void endFrame();

 private:
  using Key = std::tuple<std::string, int, std::string, int, int>;
  struct Slot {
    TexturePtr texture;
    int width = 0, height = 0;
    bool used = true;
  };
  TTF_Font* font(const std::string& file, int pixelSize);

  SDL_Renderer* renderer_;
  TtfLibrary ttf_;
  std::map<std::pair<std::string, int>, FontPtr> fonts_;
  std::map<Key, Slot> texts_;
  std::set<std::string> badFonts_;
};

}  // namespace sdl
