// Touch and keyboard input as the game reads it each frame, and the injection side that the
// window, the headless script player and tests feed. Only the first touch is tracked.
//
// Events injected between two frames are folded into the next frame: a press gives a touch
// in phase Began with no movement; later frames give Moved (with the movement since the
// previous frame, in screen pixels) or Stationary; a release gives one frame of Ended, after
// which the touch is gone. A press and release in the same frame still show Began first.
#pragma once

#include <deque>
#include <set>

#include "platform/engine/math.h"

namespace engine {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

const char* touchPhaseName(TouchPhase p);

struct Touch {
  int fingerId = 0;
  Vec2 position;       // screen pixels, origin bottom-left
  Vec2 deltaPosition;  // movement since the previous frame
  TouchPhase phase = TouchPhase::Began;
};

enum class Key { K, Escape, F12, Space, Enter, Left, Right, Up, Down, Other };

class Input {
 public:
  // Read side, valid for the current frame.
  int touchCount() const { return hasTouch_ ? 1 : 0; }
  const Touch& getTouch(int index) const;
  bool getKeyDown(Key k) const { return keysDown_.count(k) > 0; }

  // Injection side; positions in screen pixels, origin bottom-left.
  void pressTouch(Vec2 position);
  void moveTouch(Vec2 position);
  void releaseTouch(Vec2 position);
  void pressKey(Key k);
  bool touchHeld() const { return held_; }
  Vec2 lastPosition() const { return pos_; }

  // Called by the engine at the start of each frame.
  void beginFrame();

 private:
  enum class EvKind { Press, Move, Release };
  struct Ev {
    EvKind kind;
    Vec2 pos;
  };
  std::deque<Ev> pending_;
  std::set<Key> pendingKeys_;
  std::set<Key> keysDown_;
  Touch touch_;
  bool hasTouch_ = false;
  bool held_ = false;  // finger down as injected
  Vec2 pos_;           // last injected position
  Vec2 framePos_;      // position at the previous frame
};

}  // namespace engine
