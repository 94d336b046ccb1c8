// The window under SDL's dummy video driver: SDL events pushed into the queue reach the
// engine's input in game screen pixels (a drag in a level reaches the steering), keys and focus
// changes do what a player expects.
#include <gtest/gtest.h>

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "content/scenes.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/sdl/event_pump.h"
#include "platform/sdl/host_overlay.h"
#include "platform/sdl/window.h"
#include "platform/store/store.h"
#include "support/game_fixture.h"

using namespace engine;

namespace {

class PauseProbe : public Component {
 public:
  std::vector<bool> notices;
  void onApplicationPause(bool paused) override { notices.push_back(paused); }
};

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void SetUp() override {
    sdl::WindowOptions o;
    o.width = 540;  // half the logical frame: one window unit is two game pixels
    o.height = 960;
    o.audio = false;
    o.screenshotDir = std::filesystem::temp_directory_path().string();
    std::string why;
    window = sdl::GameWindow::open(e, o, &why);
    ASSERT_TRUE(window) << why;
    probe = e.createObject("Probe")->addComponent<PauseProbe>();
  }

  void mouse(Uint32 type, int x, int y, Uint32 which = 0) {
    SDL_Event ev{};
    ev.type = type;
    if (type == SDL_MOUSEMOTION) {
      ev.motion.which = which;
      ev.motion.x = x;
      ev.motion.y = y;
      ev.motion.state = SDL_BUTTON_LMASK;
    } else {
      ev.button.which = which;
      ev.button.button = SDL_BUTTON_LEFT;
      ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      ev.button.x = x;
      ev.button.y = y;
    }
    SDL_PushEvent(&ev);
  }
  void finger(Uint32 type, float x, float y, SDL_FingerID id = 3) {
    SDL_Event ev{};
    ev.type = type;
    ev.tfinger.touchId = 1;
    ev.tfinger.fingerId = id;
    ev.tfinger.x = x;
    ev.tfinger.y = y;
    SDL_PushEvent(&ev);
  }
  void key(SDL_Keycode k) {
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = k;
    SDL_PushEvent(&ev);
  }
  void windowEvent(Uint8 what) {
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = what;
    SDL_PushEvent(&ev);
  }
  // One loop turn as the window runs it: events, then the engine's frame.
  bool step() {
    bool go = window->pumpEvents();
    e.frame(1.0f / 60);
    return go;
  }
  const Touch& touch() { return e.input().getTouch(0); }

  Engine e;
  std::unique_ptr<sdl::GameWindow> window;
  PauseProbe* probe = nullptr;
};

TEST_F(Window, MouseDragReachesTheGameAsATouchInGamePixels) {
  mouse(SDL_MOUSEBUTTONDOWN, 270, 480);
  step();
  ASSERT_EQ(e.input().touchCount(), 1);
  EXPECT_EQ(touch().phase, TouchPhase::Began);
  EXPECT_FLOAT_EQ(touch().position.x, 540);
  EXPECT_FLOAT_EQ(touch().position.y, 960);

  mouse(SDL_MOUSEMOTION, 280, 480);  // two moves in one frame: 50 game pixels in all
  mouse(SDL_MOUSEMOTION, 295, 480);
  step();
  EXPECT_EQ(touch().phase, TouchPhase::Moved);
  EXPECT_FLOAT_EQ(touch().deltaPosition.x, 50);
  EXPECT_FLOAT_EQ(touch().deltaPosition.y, 0);

  mouse(SDL_MOUSEMOTION, 295, 430);  // up the window is up the game's screen
  step();
  EXPECT_FLOAT_EQ(touch().deltaPosition.y, 100);

  step();
  EXPECT_EQ(touch().phase, TouchPhase::Stationary);
  mouse(SDL_MOUSEBUTTONUP, 295, 430);
  step();
  EXPECT_EQ(touch().phase, TouchPhase::Ended);
  EXPECT_FLOAT_EQ(touch().position.x, 590);
  step();
  EXPECT_EQ(e.input().touchCount(), 0);
}

// In a level, a drag of 25 window units (50 game pixels) in one frame is a moving touch of 50
// that the steering turns into its slider step: 50 x the frame delay x 0.1.
TEST_F(Window, AMouseDragOfFiftyGamePixelsInOneFrameReachesTheSteering) {
  engine::resetProcessState();
  content::registerAll(e);
  e.loadScene("Level1");
  for (int i = 0; i < 3; ++i) step();
  auto* slider = e.find("SliderAnimation")->getComponent<Slider>();
  const float before = slider->normalizedValue();
  mouse(SDL_MOUSEBUTTONDOWN, 270, 410);  // game (540, 1100): open track, off the controls
  step();
  mouse(SDL_MOUSEMOTION, 280, 410);
  mouse(SDL_MOUSEMOTION, 295, 410);
  step();
  EXPECT_EQ(touch().phase, TouchPhase::Moved);
  EXPECT_FLOAT_EQ(touch().deltaPosition.x, 50);
  EXPECT_NEAR(slider->normalizedValue() - before, 50 * (1.0f / 60) * 0.1f, 1e-4f);
  mouse(SDL_MOUSEBUTTONUP, 295, 410);
  step();
  engine::resetProcessState();
}

// A host's view over the game takes the presses on it: its close button reaches the host, and
// neither the tap nor the drag that follows reaches the game; elsewhere the game has them.
TEST_F(Window, PressesOnAHostOverlayStayWithTheHost) {
  std::vector<std::string> closed;
  sdl::HostOverlay banner;
  banner.id = "banner";
  banner.rect = {0, 0, 1080, 180};
  banner.closable = true;
  sdl::setHostOverlays([&] { return std::vector<sdl::HostOverlay>{banner}; },
                       [&](const std::string& id) { closed.push_back(id); });
  engine::Vec2 close = sdl::overlayCloseButton(banner).center();
  // Window units are half the game's pixels, y down.
  mouse(SDL_MOUSEBUTTONDOWN, static_cast<int>(close.x / 2), static_cast<int>((1920 - close.y) / 2));
  mouse(SDL_MOUSEMOTION, 100, 900);
  step();
  mouse(SDL_MOUSEBUTTONUP, 100, 900);
  step();
  EXPECT_EQ(e.input().touchCount(), 0);
  EXPECT_EQ(closed, std::vector<std::string>{"banner"});

  mouse(SDL_MOUSEBUTTONDOWN, 270, 930);  // on the banner, not its close button
  step();
  EXPECT_EQ(e.input().touchCount(), 0);
  mouse(SDL_MOUSEBUTTONUP, 270, 930);
  mouse(SDL_MOUSEBUTTONDOWN, 270, 480);  // above it: the game's
  step();
  EXPECT_EQ(e.input().touchCount(), 1);
  EXPECT_EQ(closed.size(), 1u);
  sdl::setHostOverlays({}, {});
}

TEST_F(Window, MouseMovesWithoutAButtonAndTouchMirroredMiceAreIgnored) {
  mouse(SDL_MOUSEMOTION, 100, 100);
  mouse(SDL_MOUSEBUTTONDOWN, 100, 100, SDL_TOUCH_MOUSEID);
  step();
  EXPECT_EQ(e.input().touchCount(), 0);
}

TEST_F(Window, RealTouchesDriveTheSameTouch) {
  finger(SDL_FINGERDOWN, 0.5f, 0.25f);
  step();
  ASSERT_EQ(e.input().touchCount(), 1);
  EXPECT_FLOAT_EQ(touch().position.x, 540);
  EXPECT_FLOAT_EQ(touch().position.y, 1440);
  finger(SDL_FINGERDOWN, 0.1f, 0.1f, 9);  // a second finger is not tracked
  finger(SDL_FINGERMOTION, 0.6f, 0.25f, 9);
  finger(SDL_FINGERMOTION, 0.55f, 0.25f);
  step();
  EXPECT_NEAR(touch().deltaPosition.x, 54, 0.01);
  finger(SDL_FINGERUP, 0.55f, 0.25f);
  step();
  EXPECT_EQ(touch().phase, TouchPhase::Ended);
}

// A touch screen's driver may hand over positions that are not numbers (SDL's queue passes
// them on, where it clamps infinities to the edge). Such a finger presses
// nothing and moves nothing; lifted, it lets go where the touch was; and it leaves the mouse
// free, so no point that is not finite reaches the game, the steering or a recording.
TEST_F(Window, FingersAtPositionsThatAreNoNumbersPressAndMoveNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  finger(SDL_FINGERDOWN, nan, 0.5f);
  finger(SDL_FINGERDOWN, 0.5f, nan);
  step();
  EXPECT_EQ(e.input().touchCount(), 0);
  mouse(SDL_MOUSEBUTTONDOWN, 270, 480);  // the mouse is not shut out by a finger that never held
  step();
  ASSERT_EQ(e.input().touchCount(), 1);
  mouse(SDL_MOUSEBUTTONUP, 270, 480);
  step();

  finger(SDL_FINGERDOWN, 0.5f, 0.25f);
  step();
  finger(SDL_FINGERMOTION, nan, nan);
  finger(SDL_FINGERMOTION, 0.5f, nan);
  step();
  ASSERT_EQ(e.input().touchCount(), 1);
  EXPECT_FLOAT_EQ(touch().position.x, 540);
  EXPECT_FLOAT_EQ(touch().position.y, 1440);
  finger(SDL_FINGERUP, nan, nan);
  step();
  ASSERT_EQ(e.input().touchCount(), 1);
  EXPECT_EQ(touch().phase, TouchPhase::Ended);
  EXPECT_FLOAT_EQ(touch().position.x, 540);
  EXPECT_FLOAT_EQ(touch().position.y, 1440);
}

// A window whose drawable has no size yet (being created, minimised on some systems) maps every
// point to infinity: a press there is dropped, and a touch held when the size went lets go where
// it was.
TEST(EventPump, AnOutputOfNoSizePressesNothingAndLetsAHeldTouchGoWhereItWas) {
  Engine e;
  sdl::EventPump pump(e);
  std::vector<sdl::PumpedInput> told;
  pump.setObserver([&](const sdl::PumpedInput& in) { told.push_back(in); });
  SDL_Event down{};
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_LEFT;
  down.button.x = 270;
  down.button.y = 480;
  SDL_Event up = down;
  up.type = SDL_MOUSEBUTTONUP;

  pump.setMapping(540, 960, sdl::FrameView{1080, 1920, 0, 0});
  pump.handle(down);
  EXPECT_TRUE(told.empty());

  pump.setMapping(540, 960, sdl::FrameView{});
  pump.handle(down);
  pump.setMapping(540, 960, sdl::FrameView{1080, 1920, 0, 0});
  pump.handle(up);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].kind, sdl::PumpedInput::Kind::Release);
  EXPECT_FLOAT_EQ(told[1].position.x, told[0].position.x);
  EXPECT_FLOAT_EQ(told[1].position.y, told[0].position.y);
  EXPECT_TRUE(std::isfinite(told[1].position.x));
}

TEST_F(Window, KeysReachTheGameAndEscapeLeaves) {
  key(SDLK_k);
  EXPECT_TRUE(step());
  EXPECT_TRUE(e.input().getKeyDown(Key::K));
  step();
  EXPECT_FALSE(e.input().getKeyDown(Key::K));
  key(SDLK_ESCAPE);
  EXPECT_FALSE(step());
}

TEST_F(Window, AnEscapeThroughTheEnginesInputEndsTheLoop) {
  int frames = 0;
  window->run([&](Engine& en, double) {
    if (++frames == 2) en.input().pressKey(Key::Escape);  // as a script presses it
  });
  EXPECT_EQ(frames, 2);
}

// Files and texts dropped on the window are ignored, and the names SDL hands over are freed (the
// sanitizer run's leak check fails this test otherwise).
TEST_F(Window, FilesDroppedOnTheWindowAreIgnoredAndFreed) {
  for (Uint32 type : {SDL_DROPBEGIN, SDL_DROPFILE, SDL_DROPTEXT, SDL_DROPCOMPLETE}) {
    SDL_Event ev{};
    ev.type = type;
    ev.drop.file =
        type == SDL_DROPFILE || type == SDL_DROPTEXT ? SDL_strdup("/tmp/dropped.json") : nullptr;
    ASSERT_EQ(SDL_PushEvent(&ev), 1);
  }
  EXPECT_TRUE(step());
  EXPECT_EQ(e.input().touchCount(), 0);
}

// Typed and composed text (an input method's) means nothing to the game either: text cut
// short or not valid UTF-8 is passed over, and the long composition SDL hands over on the
// heap (SDL_IME_SUPPORT_EXTENDED_TEXT=1 in the player's environment) is freed.
TEST_F(Window, TypedAndComposedTextIsIgnoredAndFreed) {
  const std::string longText(4000, 'x');
  for (int i = 0; i < 50; ++i) {
    SDL_Event ev{};
    ev.type = SDL_TEXTEDITING_EXT;
    ev.editExt.text = SDL_strdup(longText.c_str());
    ev.editExt.length = static_cast<Sint32>(longText.size());
    ASSERT_EQ(SDL_PushEvent(&ev), 1);
  }
  for (Uint32 type : {SDL_TEXTINPUT, SDL_TEXTEDITING}) {
    SDL_Event ev{};
    ev.type = type;
    char* text = type == SDL_TEXTINPUT ? ev.text.text : ev.edit.text;
    const char bad[] = "\xff\xfe\xc3(\xe2\x82";  // not UTF-8, and no end within the event
    std::memset(text, 0, SDL_TEXTINPUTEVENT_TEXT_SIZE);
    std::memcpy(text, bad, sizeof bad - 1);
    for (size_t i = sizeof bad - 1; i < SDL_TEXTINPUTEVENT_TEXT_SIZE; ++i) text[i] = '\xe4';
    ASSERT_EQ(SDL_PushEvent(&ev), 1);
  }
  EXPECT_TRUE(step());
  EXPECT_EQ(e.input().touchCount(), 0);
  EXPECT_FALSE(e.input().getKeyDown(Key::K));
}

// Stretched or squeezed to any size (and told of sizes that are none), the window keeps to
// sizes it can draw: a frame past what SDL's frame buffer holds crashed the present, one of
// no size drew nothing. A click at the window's centre stays the game's centre.
TEST_F(Window, AnyResizeKeepsAFrameThatDrawsAndMapsTheCentre) {
  SDL_Window* w = SDL_GetWindowFromID(1);
  for (Uint32 id = 2; !w && id < 16; ++id) w = SDL_GetWindowFromID(id);
  ASSERT_TRUE(w);
  for (int side : {1, 0, -5, 30000, 100000, 540}) {
    SDL_SetWindowSize(w, side, side * 2);
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    ev.window.data1 = side;
    ev.window.data2 = -side;
    SDL_PushEvent(&ev);
    step();
    window->present();
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_GE(ww, 90) << side;
    EXPECT_LE(wh, 8192) << side;
    mouse(SDL_MOUSEBUTTONDOWN, ww / 2, wh / 2);
    step();
    ASSERT_EQ(e.input().touchCount(), 1) << side;
    EXPECT_NEAR(touch().position.x, 540, 8) << side;
    EXPECT_NEAR(touch().position.y, 960, 8) << side;
    mouse(SDL_MOUSEBUTTONUP, ww / 2, wh / 2);
    step();
    step();
  }
}

TEST_F(Window, ClosingTheWindowLeaves) {
  SDL_Event ev{};
  ev.type = SDL_QUIT;
  SDL_PushEvent(&ev);
  EXPECT_FALSE(step());
}

TEST_F(Window, LosingFocusOrMinimisingPausesTheApplicationAndComingBackResumes) {
  step();
  windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  step();
  EXPECT_EQ(probe->notices, (std::vector<bool>{true}));
  windowEvent(SDL_WINDOWEVENT_MINIMIZED);  // still paused: no second notice
  step();
  windowEvent(SDL_WINDOWEVENT_RESTORED);
  step();
  EXPECT_EQ(probe->notices, (std::vector<bool>{true}));
  windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  step();
  EXPECT_EQ(probe->notices, (std::vector<bool>{true, false}));
  EXPECT_FALSE(e.applicationPaused());
}

// The loop itself holds the game while the window is in the background: after the frame that
// hands over the pause notice no frame runs (the track, the game-over clock and the timers
// stand still) until focus comes back, and the frame after the return is a short one.
TEST_F(Window, TheLoopRunsNoFrameWhileTheWindowIsInTheBackground) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0) << SDL_GetError();
  auto push = [](Uint32, void* what) -> Uint32 {
    SDL_Event ev{};
    if (what) {
      ev.type = SDL_WINDOWEVENT;
      ev.window.event = static_cast<Uint8>(reinterpret_cast<intptr_t>(what));
    } else {
      ev.type = SDL_QUIT;
    }
    SDL_PushEvent(&ev);
    return 0;
  };
  windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  SDL_TimerID back = SDL_AddTimer(
      300, push, reinterpret_cast<void*>(static_cast<intptr_t>(SDL_WINDOWEVENT_FOCUS_GAINED)));
  SDL_TimerID quit = SDL_AddTimer(450, push, nullptr);
  int framesWhilePaused = 0, frames = 0;
  window->run([&](Engine& en, double) {
    ++frames;
    if (en.applicationPaused()) ++framesWhilePaused;
  });
  SDL_RemoveTimer(back);
  SDL_RemoveTimer(quit);
  SDL_QuitSubSystem(SDL_INIT_TIMER);
  EXPECT_EQ(probe->notices, (std::vector<bool>{true, false}));
  EXPECT_EQ(framesWhilePaused, 1);  // only the frame that hands over the return
  EXPECT_GT(frames, 1);             // frames ran before the pause and after the return
  EXPECT_LT(e.time().time, 0.3f);   // the 300 ms in the background are not game time
}

TEST_F(Window, LosingFocusMidDragReleasesTheTouch) {
  mouse(SDL_MOUSEBUTTONDOWN, 270, 480);
  step();
  windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  step();
  EXPECT_EQ(touch().phase, TouchPhase::Ended);
}

TEST_F(Window, F12SavesAScreenshotOfTheWindow) {
  LogCapture log;
  key(SDLK_F12);
  step();
  window->present();
  ASSERT_TRUE(log.contains("screenshot saved: ")) << ::testing::PrintToString(log.texts());
  for (const std::string& line : log.texts()) {
    auto at = line.find("screenshot saved: ");
    if (at == std::string::npos) continue;
    std::string path = line.substr(at + 18);
    std::ifstream f(path, std::ios::binary);
    char sig[8] = {};
    f.read(sig, 8);
    EXPECT_EQ(std::string(sig + 1, 3), "PNG") << path;
    f.close();
    std::filesystem::remove(path);
  }
}

TEST(WindowWithoutDisplay, OpeningSaysThereIsNoDisplay) {
  std::map<std::string, std::string> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    if (const char* v = std::getenv(name)) saved[name] = v;
    unsetenv(name);
  }
  Engine e;
  std::string why;
  EXPECT_EQ(sdl::GameWindow::open(e, {}, &why), nullptr);
  EXPECT_NE(why.find("no display"), std::string::npos) << why;
  for (auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
}

}  // namespace
