#include "play/script_recorder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace play {

// Returns null for a key that scripts have no name for.
const char* ScriptRecorder::keyName(engine::Key key) {
  switch (key) {
    case engine::Key::K:
      return "K";
    case engine::Key::Escape:
      return "Escape";
    case engine::Key::F12:
      return "F12";
    case engine::Key::Space:
      return "Space";
    case engine::Key::Enter:
      return "Enter";
    case engine::Key::Left:
      return "Left";
    case engine::Key::Right:
      return "Right";
    case engine::Key::Up:
      return "Up";
    case engine::Key::Down:
      return "Down";
    case engine::Key::Other:
      break;
  }
  return nullptr;
}

// With 5 frames done and a delay of 0.02, input belongs to frame 6 and is stamped 6 * 0.02.
// Multiplying avoids the rounding error that repeated adding would build up.
pt::Json ScriptRecorder::event() const {
  pt::Json ev = pt::Json::object();
  // The same product the headless loop computes for the frame, so the replay compares equal.
  ev["at"] = static_cast<double>(frames_ + 1) * dt_;
  return ev;
}

void ScriptRecorder::touch(const char* phase, engine::Vec2 position) {
  pt::Json ev = event();
  ev["touch"] = phase;
  ev["x"] = position.x;
  ev["y"] = position.y;
  events_.push_back(std::move(ev));
}

void ScriptRecorder::key(engine::Key key) {
  const char* name = keyName(key);
  if (!name) return;  // the game cannot tell such a key from none
  pt::Json ev = event();
  ev["key"] = name;
  events_.push_back(std::move(ev));
}

void ScriptRecorder::pause(bool paused) {
  pt::Json ev = event();
  ev["pause"] = paused;
  events_.push_back(std::move(ev));
}

bool ScriptRecorder::save(const std::string& path, std::string* why) const {
  // Whole or not at all: a full disk or a failed write leaves whatever was at `path` as it was.
  std::string text = "[\n";
  for (size_t i = 0; i < events_.size(); ++i)
    text += "  " + events_[i].dump() + (i + 1 < events_.size() ? ",\n" : "\n");
  text += "]\n";
  if (std::string reason = pt::writeWholeFile(path, text); !reason.empty()) {
    if (why) *why = "cannot write the recording " + path + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace play
