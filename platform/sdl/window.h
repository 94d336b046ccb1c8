// The game's window: a resizable, HiDPI-aware portrait window showing the engine's logical
// screen scaled to fit, with input from the mouse and touches, sound through SDL_mixer, F12
// screenshots, and a frame loop paced by vsync with a 60 Hz cap that feeds the engine the
// real frame delay. This header needs no SDL headers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/engine/engine.h"
#include "platform/sdl/event_pump.h"

namespace sdl {

struct WindowOptions {
  std::string title = "Pose Track";
  int width = 0, height = 0;  // initial size in window units; 0: fit the display's height
  bool vsync = true;
  std::string fontFile;             // default font for texts (empty: the built-in CJK font)
  std::string screenshotDir = ".";  // where F12 saves its pictures
  bool audio = true;                // open the sound device (the recording backend stays if not)
  // Above 0: every frame gets this delay instead of the real one, and while the window is in
  // the background (the game has its pause notice) the loop's turns go on counting frames of
  // it without running the engine's frame, as a headless run counts them.
  double fixedDelta = 0;
};

class GameWindow {
 public:
  // Opens the window on `e`. Null, with a one-line reason, when there is no display.
  static std::unique_ptr<GameWindow> open(engine::Engine& e, const WindowOptions& options,
                                          std::string* why);
  ~GameWindow();
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  // Whether sound goes to a real device (false: the engine keeps its recording backend).
  bool hasAudio() const;

  // Handles pending window and input events; false once the player asked to leave.
  bool pumpEvents();
  // Draws the engine's current state and shows it (saves a screenshot first if F12 asked).
  void present();
  // Saves what the window shows now as a PNG.
  bool saveScreenshot(const std::string& path, std::string* why);
  // Told of every touch, key and pause notice the window hands to the game.
  void setInputObserver(std::function<void(const PumpedInput&)> observer);

  // The loop: events, `beforeFrame(engine, seconds since start)` (scripted input may go
  // there; with a fixed delay, the frame number x the delay), one engine frame with the real
  // (or fixed) delay, draw, `afterFrame(engine)`, pace. While the window is in the background
  // (focus lost, minimised) no frame runs once the game has its pause notice (with a fixed
  // delay, the turns are counted as frames all the same). Returns when the player leaves: the
  // window closed, or Esc pressed, in the window or by a script through the engine's input; or when
  // `afterFrame` answers false.
  void run(const std::function<void(engine::Engine&, double)>& beforeFrame = {},
           const std::function<bool(engine::Engine&)>& afterFrame = {});

 private:
  GameWindow(engine::Engine& e, const WindowOptions& options);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sdl
