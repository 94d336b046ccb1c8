// Turns SDL's events into the game's input: the left mouse button and real touches become the
// engine's single touch (game screen pixels, origin bottom-left, y up), keys become key-downs,
// losing focus or minimising becomes an application pause (regaining it, a resume), and
// closing the window or Esc asks to leave. F12 asks for a screenshot. This header needs no SDL
// headers.
#pragma once

#include <functional>
#include <optional>

#include "platform/engine/engine.h"
#include "platform/sdl/renderer.h"

union SDL_Event;

namespace sdl {

// One piece of input as the pump hands it to the game (for a recorder).
struct PumpedInput {
  enum class Kind { Press, Move, Release, Key, Pause, Resume };
  Kind kind = Kind::Press;
  engine::Vec2 position;  // touches, game screen pixels
  engine::Key key = engine::Key::Other;
};

class EventPump {
 public:
  explicit EventPump(engine::Engine& e) : engine_(e) {}

  // How window coordinates reach the game screen: the window's size in its own units, and
  // the frame drawn into its output pixels (which differ from window units on HiDPI screens).
  void setMapping(int windowWidth, int windowHeight, const FrameView& view);
  // Window units to game screen pixels; none when that is no finite point (a finger position
  // that is not a number, or an output of zero size that maps every point to infinity).
  std::optional<engine::Vec2> toGame(float windowX, float windowY) const;

  // Handles every pending event (SDL_PollEvent) and returns how many there were.
  int pump();
  void handle(const SDL_Event& ev);

  bool quitRequested() const { return quit_; }
  // True once per F12 press.
  bool takeScreenshotRequest();
  // Whether the pause notice is in force (focus lost or minimised).
  bool paused() const { return paused_; }
  // Told of every touch, key and pause notice handed to the game, in order.
  void setObserver(std::function<void(const PumpedInput&)> observer) {
    observer_ = std::move(observer);
  }

 private:
  void updatePause();
  // A press or move without a finite point is dropped; a release without one lets go where
  // the touch was last, so no touch stays held.
  void press(std::optional<engine::Vec2> p);
  void move(std::optional<engine::Vec2> p);
  void release(std::optional<engine::Vec2> p);
  void tell(PumpedInput::Kind kind, engine::Vec2 p = {}, engine::Key key = engine::Key::Other) {
    if (observer_) observer_(PumpedInput{kind, p, key});
  }

  engine::Engine& engine_;
  int windowWidth_ = 1080, windowHeight_ = 1920;
  FrameView view_;
  bool quit_ = false;
  bool screenshot_ = false;
  bool focusLost_ = false, minimized_ = false, background_ = false;
  bool paused_ = false;
  bool noticed_ = false;   // the pause state last sent to the engine
  bool down_ = false;      // the touch the game sees is held
  bool byFinger_ = false;  // ... and a real finger holds it
  long long finger_ = 0;   // that finger's id
  engine::Vec2 held_;      // where the held touch was last
  std::function<void(const PumpedInput&)> observer_;
};

}  // namespace sdl
