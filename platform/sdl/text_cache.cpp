/*
 * Turns strings into textures and keeps them across frames. A lookup in get marks its slot as
 * used; a miss opens or reuses a font, renders the string and stores the texture. endFrame then
 * drops the slots that went unmarked and clears the other marks.
 */
#include "platform/sdl/text_cache.h"

#include "platform/engine/log.h"
#include "platform/json/json.h"

namespace sdl {

TTF_Font* TextCache::font(const std::string& file, int pixelSize) {
  auto key = std::make_pair(file, pixelSize);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second.get();
  // A file that failed once is refused at every size not already open, so it is neither retried
  // nor logged again.
  if (!ttf_.ok() || badFonts_.count(file)) return nullptr;
  const std::string refusal = pt::fileRefusal(file);
  FontPtr f(refusal.empty() ? TTF_OpenFont(file.c_str(), pixelSize) : nullptr);
  if (!f) {
    badFonts_.insert(file);
    engine::log::warning("renderer: cannot open the font \"" + file +
                         "\": " + (refusal.empty() ? TTF_GetError() : refusal));
    return nullptr;
  }
  TTF_Font* raw = f.get();
  fonts_.emplace(key, std::move(f));
  return raw;
}

TextCache::Entry TextCache::get(const std::string& fontFile, int pixelSize, const std::string& text,
                                int wrapWidth, Align align) {
  if (text.empty() || pixelSize <= 0) return {};
  Key key{fontFile, pixelSize, text, wrapWidth, static_cast<int>(align)};
  if (auto it = texts_.find(key); it != texts_.end()) {
    it->second.used = true;
    return {it->second.texture.get(), it->second.width, it->second.height};
  }
  TTF_Font* f = font(fontFile, pixelSize);
  if (!f) return {};
  // Alignment is state on the shared font, so it is set before every render.
  TTF_SetFontWrappedAlign(f, align == Align::Center  ? TTF_WRAPPED_ALIGN_CENTER
                             : align == Align::Right ? TTF_WRAPPED_ALIGN_RIGHT
                                                     : TTF_WRAPPED_ALIGN_LEFT);
  // A negative width is clamped because -1 as Uint32 would be 4294967295.
  SurfacePtr s(TTF_RenderUTF8_Blended_Wrapped(f, text.c_str(), SDL_Color{255, 255, 255, 255},
                                              static_cast<Uint32>(std::max(0, wrapWidth))));
  if (!s) return {};
  TexturePtr t(SDL_CreateTextureFromSurface(renderer_, s.get()));
  if (!t) return {};
  SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
  Slot slot{std::move(t), s->w, s->h, true};
  // Taken before slot is moved from; the raw pointer stays valid until endFrame drops the slot.
  Entry e{slot.texture.get(), slot.width, slot.height};
  texts_.emplace(std::move(key), std::move(slot));
  return e;
}

void TextCache::endFrame() {
  for (auto it = texts_.begin(); it != texts_.end();) {
    if (!it->second.used) {
      it = texts_.erase(it);
    } else {
      it->second.used = false;
      ++it;
    }
  }
}

}  // namespace sdl
