// Records the player's input, as the window hands it to the game, as an input script (the
// format read by script_player.h) that replays in a headless run. The window runs fixed frame
// delays while it records, so each event is stamped with the end time of the frame it reaches
// (frame number x delay, written exactly): the headless run, with the same delay, injects it
// before the same frame. Touches, moves and releases, keys, and the pause and resume notices
// are kept, in the order they came.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/input.h"
#include "platform/json/json.h"

namespace play {

class ScriptRecorder {
 public:
  explicit ScriptRecorder(double dt) : dt_(dt) {}

  // Input that reaches the game before the next frame.
  void touchDown(engine::Vec2 position) { touch("down", position); }
  void touchMove(engine::Vec2 position) { touch("move", position); }
  void touchUp(engine::Vec2 position) { touch("up", position); }
  void key(engine::Key key);
  void pause(bool paused);
  // After each frame.
  void frameDone() { ++frames_; }

  int64_t frames() const { return frames_; }
  size_t eventCount() const { return events_.size(); }
  // The script: a JSON array of events, oldest first.
  const pt::Json& script() const { return events_; }
  // Writes the script to `path` (replacing it); false with a reason naming the file.
  bool save(const std::string& path, std::string* why) const;

  // The script name of a key ("K", "Escape", ...).
  static const char* keyName(engine::Key key);

 private:
  void touch(const char* phase, engine::Vec2 position);
  pt::Json event() const;

  double dt_;
  int64_t frames_ = 0;
  pt::Json events_ = pt::Json::array();
};

}  // namespace play
