/*
 * Queues injected touch events and turns them, once per frame, into a single touch with a phase
 * and a movement. The injection calls only append; beginFrame() consumes the queue in order and
 * may leave events for later frames so that no phase is skipped.
 */
#include "platform/engine/input.h"

#include <stdexcept>

namespace engine {

const char* touchPhaseName(TouchPhase p) {
  switch (p) {
    case TouchPhase::Began:
      return "began";
    case TouchPhase::Moved:
      return "moved";
    case TouchPhase::Stationary:
      return "stationary";
    case TouchPhase::Ended:
      return "ended";
    case TouchPhase::Canceled:
      return "canceled";
  }
  return "?";
}

// Throws for an index other than 0 or when there is no touch, so callers check touchCount() first.
const Touch& Input::getTouch(int index) const {
  if (index != 0 || !hasTouch_) throw std::out_of_range("Input::getTouch: no such touch");
  return touch_;
}

void Input::pressTouch(Vec2 p) {
  pending_.push_back({EvKind::Press, p});
}
void Input::moveTouch(Vec2 p) {
  pending_.push_back({EvKind::Move, p});
}
void Input::releaseTouch(Vec2 p) {
  pending_.push_back({EvKind::Release, p});
}
void Input::pressKey(Key k) {
  pendingKeys_.insert(k);
}

void Input::beginFrame() {
  // Keys are handed over whole, so a key press reads as down for exactly one frame.
  keysDown_ = std::move(pendingKeys_);
  pendingKeys_.clear();

  // A touch that ended last frame is gone now.
  if (hasTouch_ && (touch_.phase == TouchPhase::Ended || touch_.phase == TouchPhase::Canceled))
    hasTouch_ = false;

  bool began = false, ended = false;
  while (!pending_.empty()) {
    Ev ev = pending_.front();
    if (ev.kind == EvKind::Press) {
      if (ended || began) break;  // the next touch starts in a later frame
      pending_.pop_front();
      if (held_) {  // a second press without a release: just a move
        pos_ = ev.pos;
        continue;
      }
      began = true;
      held_ = true;
      pos_ = ev.pos;
      // The baseline stays at the press point even if moves follow in this frame. Press at x = 10
      // and move to 14: Began reports 14 with no movement, and the next frame's delta is 4.
      framePos_ = ev.pos;
    } else if (ev.kind == EvKind::Move) {
      pending_.pop_front();
      if (held_) pos_ = ev.pos;
    } else {
      if (began) break;  // let the Began frame be seen first
      pending_.pop_front();
      if (held_) {
        pos_ = ev.pos;
        ended = true;
        held_ = false;
      }
      // Stops after a release, even a stray one, leaving later events queued.
      break;
    }
  }

  if (began) {
    hasTouch_ = true;
    touch_ = {0, pos_, {0, 0}, TouchPhase::Began};
    return;
  }
  if (!hasTouch_) return;
  Vec2 d = pos_ - framePos_;
  framePos_ = pos_;
  touch_.position = pos_;
  touch_.deltaPosition = d;
  if (ended)
    touch_.phase = TouchPhase::Ended;
  else
    touch_.phase = (d.x != 0 || d.y != 0) ? TouchPhase::Moved : TouchPhase::Stationary;
}

}  // namespace engine
