// Scripted input for headless runs and tests: events keyed by time (seconds since the run
// began) are injected just before the frame whose end time reaches them.
//
// A script is a JSON array of events (or an object with an "events" array). Each event has
// "at" (seconds, >= 0) and exactly one action:
//   {"at":0.5, "touch":"down"|"move"|"up", "x":540, "y":400}   screen pixels, origin bottom-left
//   {"at":1.0, "drag":{"dx":200, "dy":0, "duration":0.5, "x":540, "y":600}}
//                                   press, move evenly frame by frame, release
//   {"at":2.0, "key":"K"}           keys: K, Escape, F12, Space, Enter, Left, Right, Up, Down
//   {"at":3.0, "click":"StartBtn"}  a tap on the UI button with that object name (its
//                                   listeners run at that frame's input stage)
//   {"at":4.0, "pause":true}        application pause (false: resume)
// Every injected event is logged as "script: t=<at> <what>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/json/json.h"

namespace play {

struct ScriptEvent {
  enum class Kind { TouchDown, TouchMove, TouchUp, Drag, Key, Click, Pause, Resume };
  Kind kind;
  double at = 0;
  engine::Vec2 pos;       // touches; the start of a drag
  bool posGiven = false;  // drags: start at the centre unless x/y are given
  engine::Vec2 delta;     // drags
  double duration = 0;    // drags
  engine::Key key = engine::Key::Other;
  std::string keyName;
  std::string target;  // clicks
};

// Parses a script; on failure returns nullopt and a one-line reason naming `source`, the
// position (event index or text offset) and what is wrong.
std::optional<std::vector<ScriptEvent>> parseScript(const std::string& text,
                                                    const std::string& source, std::string* error);
std::optional<std::vector<ScriptEvent>> loadScript(const std::string& path, std::string* error);

class ScriptPlayer {
 public:
  explicit ScriptPlayer(std::vector<ScriptEvent> events);
  // Injects what is due by `frameEndTime` into the engine, before the engine runs that frame.
  void beforeFrame(engine::Engine& e, double frameEndTime);
  bool finished() const;
  double lastEventTime() const;

 private:
  struct ActiveDrag {
    engine::Vec2 from, delta;
    double start, duration;
    bool released = false;
  };
  std::vector<ScriptEvent> events_;
  size_t next_ = 0;
  std::vector<ActiveDrag> drags_;
};

}  // namespace play
