/*
 * Drains SDL's event queue and turns it into game input: mouse and fingers become a single touch
 * in game coordinates, and window and application events become one pause state. pump() passes
 * each event to handle(), which calls press(), move() and release() or sets the flags behind
 * updatePause(). setMapping() must be kept up to date with the window and frame, since every
 * position goes through it.
 */
#include "platform/sdl/event_pump.h"

#include <cmath>
#include <optional>

#include "platform/sdl/host_overlay.h"
#include "platform/sdl/sdl_util.h"

namespace sdl {

// Sizes below 1 become 1, so toGame() never divides by zero.
void EventPump::setMapping(int windowWidth, int windowHeight, const FrameView& view) {
  windowWidth_ = windowWidth > 0 ? windowWidth : 1;
  windowHeight_ = windowHeight > 0 ? windowHeight : 1;
  view_ = view;
}

std::optional<engine::Vec2> EventPump::toGame(float windowX, float windowY) const {
  // Window units to output pixels (HiDPI), then undo the letterboxed, scaled frame.
  float px = windowX * static_cast<float>(view_.outputWidth) / static_cast<float>(windowWidth_);
  // With an 800 unit wide window and 1600 output pixels, x = 400 becomes pixel 800. A frame
  // without scale or a result that is not finite gives no position.
  float py = windowY * static_cast<float>(view_.outputHeight) / static_cast<float>(windowHeight_);
  if (view_.scale() <= 0) return std::nullopt;
  const engine::Vec2 p = view_.toGame({px, py});
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return p;
}

// Returns how many events were taken, ignored ones included. Losing and regaining focus within one
// call leaves paused_ equal to noticed_, so no notice is sent.
int EventPump::pump() {
  SDL_Event ev;
  int n = 0;
  while (SDL_PollEvent(&ev)) {
    handle(ev);
    ++n;
  }
  // One notice per pump, for where focus and minimising ended up: a burst of window events
  // between two frames does not reach the game as a string of pauses and resumes.
  if (paused_ != noticed_) {
    noticed_ = paused_;
    engine_.requestApplicationPause(paused_);
    tell(paused_ ? PumpedInput::Kind::Pause : PumpedInput::Kind::Resume);
  }
  return n;
}

// Reading the request clears it, so it is reported once.
bool EventPump::takeScreenshotRequest() {
  bool r = screenshot_;
  screenshot_ = false;
  return r;
}

// Only one touch exists at a time; another press while it is down is ignored. A press the overlay
// takes leaves down_ false, which makes the later move and release do nothing.
void EventPump::press(std::optional<engine::Vec2> p) {
  if (down_ || !p) return;
  if (hostOverlayTakesPress(*p)) {
    byFinger_ = false;  // the host's view took it: its moves and release stay there too
    return;
  }
  down_ = true;
  held_ = *p;
  engine_.input().pressTouch(*p);
  tell(PumpedInput::Kind::Press, *p);
}

void EventPump::move(std::optional<engine::Vec2> p) {
  if (!down_ || !p) return;
  held_ = *p;
  engine_.input().moveTouch(*p);
  tell(PumpedInput::Kind::Move, *p);
}

// Must get through even without a usable position, or the touch would stay down; it then ends at
// the last known one.
void EventPump::release(std::optional<engine::Vec2> p) {
  if (!down_) return;
  down_ = false;
  byFinger_ = false;
  const engine::Vec2 at = p.value_or(held_);
  engine_.input().releaseTouch(at);
  tell(PumpedInput::Kind::Release, at);
}

// Any one cause is enough to pause, and all must clear to resume: a minimised window that regains
// focus stays paused until it is restored.
void EventPump::updatePause() {
  bool want = focusLost_ || minimized_ || background_;
  if (want == paused_) return;
  paused_ = want;
  // Done at once, so the game sees the release before the pause notice that pump() sends. The real
  // release, coming later, finds nothing down.
  if (want && down_) release(held_);  // no finger stays stuck down
}

namespace {

std::optional<engine::Key> keyOf(SDL_Keycode k) {
  switch (k) {
    case SDLK_k:
      return engine::Key::K;
    case SDLK_ESCAPE:
      return engine::Key::Escape;
    case SDLK_F12:
      return engine::Key::F12;
    case SDLK_SPACE:
      return engine::Key::Space;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return engine::Key::Enter;
    case SDLK_LEFT:
      return engine::Key::Left;
    case SDLK_RIGHT:
      return engine::Key::Right;
    case SDLK_UP:
      return engine::Key::Up;
    case SDLK_DOWN:
      return engine::Key::Down;
    default:
      return std::nullopt;
  }
}

}  // namespace

void EventPump::handle(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_QUIT:
      quit_ = true;
      break;
    case SDL_MOUSEBUTTONDOWN:
      // SDL also reports touches as mouse events under this id; they are dropped because the
      // finger events below already cover them.
      if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button != SDL_BUTTON_LEFT) break;
      press(toGame(static_cast<float>(ev.button.x), static_cast<float>(ev.button.y)));
      break;
    case SDL_MOUSEMOTION:
      // While a finger holds the touch, the mouse must not move it.
      if (ev.motion.which == SDL_TOUCH_MOUSEID || byFinger_) break;
      move(toGame(static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y)));
      break;
    case SDL_MOUSEBUTTONUP:
      if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button != SDL_BUTTON_LEFT || byFinger_)
        break;
      release(toGame(static_cast<float>(ev.button.x), static_cast<float>(ev.button.y)));
      break;
    case SDL_FINGERDOWN: {
      // The reverse case: touches SDL makes from the mouse are skipped, as is a second finger
      // while something is down.
      if (ev.tfinger.touchId == SDL_MOUSE_TOUCHID || down_) break;
      // Finger positions are fractions of the window: 0.25 of 800 units is 200, which toGame()
      // then maps like a mouse position.
      const auto p = toGame(ev.tfinger.x * static_cast<float>(windowWidth_),
                            ev.tfinger.y * static_cast<float>(windowHeight_));
      if (!p) break;  // nowhere: this finger holds nothing
      // Set before press(), which clears it again when the overlay takes the touch.
      byFinger_ = true;
      finger_ = static_cast<long long>(ev.tfinger.fingerId);
      press(p);
      break;
    }
    case SDL_FINGERMOTION:
      if (!byFinger_ || static_cast<long long>(ev.tfinger.fingerId) != finger_) break;
      move(toGame(ev.tfinger.x * static_cast<float>(windowWidth_),
                  ev.tfinger.y * static_cast<float>(windowHeight_)));
      break;
    case SDL_FINGERUP:
      // Only the finger that began the touch can end it; others lifting are ignored.
      if (!byFinger_ || static_cast<long long>(ev.tfinger.fingerId) != finger_) break;
      release(toGame(ev.tfinger.x * static_cast<float>(windowWidth_),
                     ev.tfinger.y * static_cast<float>(windowHeight_)));
      break;
    case SDL_KEYDOWN: {
      // A held key counts once: the system's repeats are dropped.
      if (ev.key.repeat) break;
      auto k = keyOf(ev.key.keysym.sym);
      if (!k) break;
      engine_.input().pressKey(*k);
      tell(PumpedInput::Kind::Key, {}, *k);
      // Escape and F12 reach the game as keys as well as setting these requests.
      if (*k == engine::Key::Escape) quit_ = true;
      if (*k == engine::Key::F12) screenshot_ = true;
      break;
    }
    case SDL_WINDOWEVENT:
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
          focusLost_ = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          focusLost_ = false;
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
          minimized_ = true;
          break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_MAXIMIZED:
          minimized_ = false;
          break;
        default:
          break;
      }
      // Runs after every window event; those that change no flag leave the state as it is.
      updatePause();
      break;
    // Both stages of each switch set the same flag, so the second one changes nothing.
    case SDL_APP_WILLENTERBACKGROUND:
    case SDL_APP_DIDENTERBACKGROUND:
      background_ = true;
      updatePause();
      break;
    case SDL_APP_WILLENTERFOREGROUND:
    case SDL_APP_DIDENTERFOREGROUND:
      background_ = false;
      updatePause();
      break;
    case SDL_APP_TERMINATING:
      quit_ = true;
      break;
    // Dropped files and composed text mean nothing to the game; the events that carry their
    // text on the heap hand it over to be freed.
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
      SDL_free(ev.drop.file);
      break;
    case SDL_TEXTEDITING_EXT:  // a long composition (SDL_IME_SUPPORT_EXTENDED_TEXT=1)
      SDL_free(ev.editExt.text);
      break;
    default:
      break;
  }
}

}  // namespace sdl
