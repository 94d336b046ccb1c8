#include "platform/sdl/window.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "platform/engine/audio.h"
#include "platform/engine/log.h"
#include "platform/sdl/audio_output.h"
#include "platform/sdl/event_pump.h"
#include "platform/sdl/renderer.h"
#include "platform/sdl/sdl_util.h"

namespace sdl {

namespace {
constexpr Uint32 kBackgroundPollMs = 50;  // how often a window in the background looks for events
constexpr int kMaxWindowSide = 8192;      // window units, so a HiDPI frame stays within 2^31 bytes
}  // namespace

// Members are destroyed in reverse order, and the code relies on it: the scene goes before the
// renderer it points to, the renderer before its window, and the video subsystem last.
struct GameWindow::Impl {
  Impl(engine::Engine& en, const WindowOptions& o) : e(en), options(o), pump(en) {}

  engine::Engine& e;
  WindowOptions options;
  std::unique_ptr<Subsystem> video;
  WindowPtr window;
  RendererPtr renderer;
  std::unique_ptr<SceneRenderer> scene;
  EventPump pump;
  bool vsync = false;
  int shots = 0;

  // Null when the engine has no audio system or its backend is not a MixerAudio, so callers must
  // check. It is looked up on each call because the engine owns the backend, not the window.
  MixerAudio* audio() {
    auto* sys = e.findSystem<engine::AudioSystem>();
    return sys ? dynamic_cast<MixerAudio*>(&sys->backend()) : nullptr;
  }
  // The mapping is renewed after every draw because the window can be resized at any time. It
  // takes the size in window units, which on a scaled display differs from the size in pixels.
  void draw() {
    scene->draw(e);
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window.get(), &ww, &wh);
    pump.setMapping(ww, wh, scene->view());
  }
};

GameWindow::GameWindow(engine::Engine& e, const WindowOptions& options)
    : impl_(std::make_unique<Impl>(e, options)) {}

// The mixer belongs to the engine and can outlive the window. A window closed while paused would
// otherwise leave its sound held.
GameWindow::~GameWindow() {
  if (impl_->pump.paused())
    if (MixerAudio* a = impl_->audio()) a->hold(false);
}

std::unique_ptr<GameWindow> GameWindow::open(engine::Engine& e, const WindowOptions& options,
                                             std::string* why) {
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");  // touches arrive as touches, mice as mice
  SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");  // sharp on scaled displays
#ifdef __linux__
  // Without a display server to talk to, say so before SDL tries each driver noisily.
  if (!SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY") && !SDL_getenv("SDL_VIDEODRIVER")) {
    if (why) *why = "no display";
    return nullptr;
  }
#endif
  std::unique_ptr<GameWindow> w(new GameWindow(e, options));
  Impl& m = *w->impl_;
  m.video = std::make_unique<Subsystem>(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  if (!m.video->ok()) {
    if (why) *why = "no display (" + m.video->error() + ")";
    return nullptr;
  }
  // SDL falls back to drivers that show nothing; those count only when asked for by name.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked)) {
    if (why) *why = "no display";
    return nullptr;
  }

  // Portrait, as tall as the display comfortably allows, in the logical frame's proportions.
  int lw = e.screenWidth(), lh = e.screenHeight();
  int width = options.width, height = options.height;
  if (width <= 0 || height <= 0) {
    SDL_Rect usable{0, 0, lw, lh};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, lw, lh};
    height = std::min(lh, static_cast<int>(usable.h * 0.92));
    width = height * lw / lh;
    if (width > usable.w) {
      width = usable.w;
      height = width * lh / lw;
    }
  }
  m.window.reset(SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, std::max(1, width), std::max(1, height),
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
  if (!m.window) {
    if (why) *why = std::string("cannot open a window (") + SDL_GetError() + ")";
    return nullptr;
  }
  Uint32 flags = SDL_RENDERER_ACCELERATED | (options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
  m.renderer.reset(SDL_CreateRenderer(m.window.get(), -1, flags));
  if (!m.renderer) m.renderer.reset(SDL_CreateRenderer(m.window.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!m.renderer) {
    if (why) *why = std::string("cannot draw in the window (") + SDL_GetError() + ")";
    return nullptr;
  }
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(m.renderer.get(), &info) == 0)
    m.vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  m.scene = std::make_unique<SceneRenderer>(m.renderer.get());
  m.scene->setDefaultFont(options.fontFile);
  // Bounded both ways: a window stretched past the largest frame SDL can hold (a 30000 x 60000
  // one overflows its frame buffer's size and crashes the present) stops at this size.
  SDL_SetWindowMinimumSize(m.window.get(), 90, 160);
  SDL_SetWindowMaximumSize(m.window.get(), kMaxWindowSide, kMaxWindowSide);

  if (options.audio) {
    std::string audioWhy;
    if (auto audio = MixerAudio::open(&audioWhy))
      engine::AudioSystem::of(e).setBackend(std::move(audio));
    else
      engine::log::warning("window: " + audioWhy + "; playing without sound");
  }
  engine::log::info(std::string("window: ") + std::to_string(width) + "x" + std::to_string(height) +
                    ", drawing with " +
                    (SDL_GetRendererInfo(m.renderer.get(), &info) == 0 ? info.name : "?") +
                    (m.vsync ? ", vsync" : ", 60 Hz cap"));
  m.draw();  // sets the input mapping before the first event
  return w;
}

bool GameWindow::hasAudio() const {
  return impl_->audio() != nullptr;
}

// The hold is passed on at every call, not just on a change, so a backend set later also follows
// the current pause state.
bool GameWindow::pumpEvents() {
  Impl& m = *impl_;
  m.pump.pump();
  if (MixerAudio* a = m.audio()) a->hold(m.pump.paused());
  return !m.pump.quitRequested();
}

void GameWindow::present() {
  Impl& m = *impl_;
  if (m.pump.takeScreenshotRequest()) {
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    // The running number keeps two pictures taken within the same second apart. It also counts
    // attempts that fail to save.
    std::string path =
        (std::filesystem::path(m.options.screenshotDir) /
         ("posetrack-" + std::string(stamp) + "-" + std::to_string(++m.shots) + ".png"))
            .string();
    std::string why;
    if (saveScreenshot(path, &why))
      engine::log::info("screenshot saved: " + path);
    else
      engine::log::warning("screenshot: " + why);
  }
  m.draw();
  SDL_RenderPresent(m.renderer.get());
}

bool GameWindow::saveScreenshot(const std::string& path, std::string* why) {
  Impl& m = *impl_;
  m.draw();
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(m.renderer.get(), &w, &h);
  SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
  if (!s) {
    if (why) *why = SDL_GetError();
    return false;
  }
  if (SDL_RenderReadPixels(m.renderer.get(), nullptr, SDL_PIXELFORMAT_RGBA32, s->pixels,
                           s->pitch) != 0) {
    if (why) *why = std::string("cannot read the window: ") + SDL_GetError();
    return false;
  }
  return savePng(s.get(), path, why);
}

void GameWindow::setInputObserver(std::function<void(const PumpedInput&)> observer) {
  impl_->pump.setObserver(std::move(observer));
}

void GameWindow::run(const std::function<void(engine::Engine&, double)>& beforeFrame,
                     const std::function<bool(engine::Engine&)>& afterFrame) {
  Impl& m = *impl_;
  const double fixed = m.options.fixedDelta;
  int64_t frames = 0;
  const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
  const Uint64 start = SDL_GetPerformanceCounter();
  Uint64 last = start;
  const double budget = 1.0 / 60.0;
  while (pumpEvents()) {
    Uint64 now = SDL_GetPerformanceCounter();
    double dt = static_cast<double>(now - last) / freq;
    last = now;
    // In the background (focus lost, minimised) the game stands still, as a phone stops an app
    // it sends away: one frame hands the pause notice to the game, then no frame runs until
    // the window comes back, and the frame after that counts only its own short delay. With a
    // fixed delay the turns still count as frames (the clocks move on, `afterFrame` runs)
    // without the engine's frame, as a headless run counts them.
    const bool away = m.pump.paused() && m.e.applicationPaused();
    if (fixed <= 0 && away) {
      present();
      SDL_Delay(kBackgroundPollMs);
      continue;
    }
    ++frames;
    if (beforeFrame)
      beforeFrame(m.e, fixed > 0 ? static_cast<double>(frames) * fixed
                                 : static_cast<double>(now - start) / freq);
    if (!away) m.e.frame(static_cast<float>(fixed > 0 ? fixed : dt));
    present();
    if (afterFrame && !afterFrame(m.e)) break;
    if (m.e.input().getKeyDown(engine::Key::Escape)) break;  // also a scripted Esc leaves
    // Vsync paces the loop where the display offers it; otherwise hold to 60 frames a second.
    double spent = static_cast<double>(SDL_GetPerformanceCounter() - now) / freq;
    if (spent < budget - 0.0005) SDL_Delay(static_cast<Uint32>((budget - spent) * 1000.0));
  }
}

}  // namespace sdl
