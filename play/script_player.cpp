/*
 * Turns a JSON input script into a time-ordered list of events and feeds them to the engine frame
 * by frame. Parsing stops at the first bad event and reports its index, so a script is taken whole
 * or refused. Playback walks the sorted list with one forward index, so an event fires once and
 * times passed in are expected to rise. Touches, keys and pauses go to the engine at once, a drag
 * stays in a list and moves the finger over later frames, and a click is queued until the frame's
 * input stage.
 */
#include "play/script_player.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/engine/event_system.h"
#include "platform/engine/log.h"

namespace play {
namespace {

// Scripted clicks wait for the frame they belong to: they run at its input stage, where a
// real tap's click runs, so listeners see that frame's time and clock.
class ScriptedClicks : public engine::EngineSystem {
 public:
  explicit ScriptedClicks(engine::Engine& e) : engine_(e) {}
  void add(std::string logPrefix, std::string target) {
    queue_.push_back({std::move(logPrefix), std::move(target)});
  }
  void afterInput() override {
    std::vector<std::pair<std::string, std::string>> due;
    // Emptied before any listener runs: a click added meanwhile lands in the fresh queue and waits
    // for the next call, and the loop never walks a vector that is growing.
    due.swap(queue_);
    for (auto& [prefix, target] : due) {
      // A tap on the named button, as the event system sees it.
      bool ok = engine::clickButton(engine_, target);
      // Read after the click was tried, and used only when it failed: a pending scene switch is
      // then given as the reason in place of a missing button.
      const char* why = engine_.sceneSwitchPending() ? " (dropped: the scene is being left)"
                                                     : " (no such button shown)";
      engine::log::info(prefix + "click " + pt::excerpt(target, 128) + (ok ? "" : why));
    }
  }

 private:
  engine::Engine& engine_;
  std::vector<std::pair<std::string, std::string>> queue_;
};

std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Names match exactly, so "k" is refused where "K" is accepted. ScriptRecorder::keyName writes
// these same names; the two lists must agree or a recorded key will not parse.
const std::map<std::string, engine::Key>& keyNames() {
  static const std::map<std::string, engine::Key> k = {
      {"K", engine::Key::K},         {"Escape", engine::Key::Escape}, {"F12", engine::Key::F12},
      {"Space", engine::Key::Space}, {"Enter", engine::Key::Enter},   {"Left", engine::Key::Left},
      {"Right", engine::Key::Right}, {"Up", engine::Key::Up},         {"Down", engine::Key::Down}};
  return k;
}

// Carries a reason out of the nested field checks. parseScript catches it around parseEvent, so
// the helpers that throw it must be called from inside that try.
struct Fail {
  std::string why;
};

// The fallback stands in only for an absent field: one that is present with another type, null
// included, is refused even when it is optional.
double number(const pt::Json& ev, const char* field, bool required, double fallback = 0) {
  auto it = ev.find(field);
  if (it == ev.end()) {
    if (required) throw Fail{std::string("missing \"") + field + "\""};
    return fallback;
  }
  if (!it->is_number()) throw Fail{std::string("\"") + field + "\" must be a number"};
  return it->get<double>();
}

// Screen positions and distances in pixels: far beyond any screen is a mistake, and a float
// cannot hold every double.
double pixels(const pt::Json& ev, const char* field, bool required) {
  constexpr double kMaxPixels = 1.0e6;
  double v = number(ev, field, required);
  // Both limits are allowed. The test is negated so that a NaN, for which every comparison is
  // false, would be refused too.
  if (!(v >= -kMaxPixels && v <= kMaxPixels))
    throw Fail{std::string("\"") + field + "\" must be a number from -1000000 to 1000000"};
  return v;
}

// Times and durations in seconds: from 0 up to a bound that a run can still count in frames.
double seconds(const pt::Json& ev, const char* field, bool required) {
  // At the default delay of 1/60 s this is 600 million frames, well within the 64-bit frame count
  // of the headless loop.
  constexpr double kMaxSeconds = 1.0e7;
  double v = number(ev, field, required);
  if (v < 0) throw Fail{std::string("\"") + field + "\" must not be negative"};
  if (!(v <= kMaxSeconds)) throw Fail{std::string("\"") + field + "\" must be at most 10000000"};
  return v;
}

ScriptEvent parseEvent(const pt::Json& ev) {
  if (!ev.is_object()) throw Fail{"an event must be an object"};
  static const char* actions[] = {"touch", "drag", "key", "click", "pause"};
  int found = 0;
  // Counts keys whatever their values, so "touch": null still picks the touch branch and is
  // refused there for its type. With exactly one found, the branches below need no order of
  // priority.
  for (const char* a : actions) found += ev.contains(a) ? 1 : 0;
  if (found != 1) throw Fail{"an event needs exactly one of touch, drag, key, click, pause"};
  // A misspelt field is an error instead of being ignored, so a typing slip cannot quietly change
  // what a script does.
  for (auto it = ev.begin(); it != ev.end(); ++it) {
    static const char* known[] = {"at", "touch", "drag", "key", "click", "pause", "x", "y"};
    const std::string& k = it.key();
    if (std::none_of(std::begin(known), std::end(known), [&](const char* n) { return k == n; }))
      throw Fail{"unknown field \"" + pt::excerpt(k) + "\""};
  }
  ScriptEvent out{};
  out.at = seconds(ev, "at", true);
  if (ev.contains("touch")) {
    const auto& t = ev["touch"];
    if (!t.is_string()) throw Fail{"\"touch\" must be \"down\", \"move\" or \"up\""};
    std::string phase = t.get<std::string>();
    if (phase == "down")
      out.kind = ScriptEvent::Kind::TouchDown;
    else if (phase == "move")
      out.kind = ScriptEvent::Kind::TouchMove;
    else if (phase == "up")
      out.kind = ScriptEvent::Kind::TouchUp;
    else
      throw Fail{"\"touch\" must be \"down\", \"move\" or \"up\", not \"" + pt::excerpt(phase) +
                 "\""};
    out.pos = {static_cast<float>(pixels(ev, "x", true)),
               static_cast<float>(pixels(ev, "y", true))};
  } else if (ev.contains("drag")) {
    const auto& d = ev["drag"];
    if (!d.is_object()) throw Fail{"\"drag\" must be an object with dx and duration"};
    for (auto& [k, v] : d.items())
      if (k != "dx" && k != "dy" && k != "duration" && k != "x" && k != "y")
        throw Fail{"unknown drag field \"" + pt::excerpt(k) + "\""};
    out.kind = ScriptEvent::Kind::Drag;
    // A missing dy counts as 0, which makes the drag horizontal.
    out.delta = {static_cast<float>(pixels(d, "dx", true)),
                 static_cast<float>(pixels(d, "dy", false))};
    out.duration = seconds(d, "duration", true);
    // Giving either coordinate makes both required: "x" alone fails with a missing "y".
    if (d.contains("x") || d.contains("y")) {
      out.posGiven = true;
      out.pos = {static_cast<float>(pixels(d, "x", true)),
                 static_cast<float>(pixels(d, "y", true))};
    }
  } else if (ev.contains("key")) {
    if (!ev["key"].is_string()) throw Fail{"\"key\" must be a key name"};
    out.keyName = ev["key"].get<std::string>();
    auto it = keyNames().find(out.keyName);
    if (it == keyNames().end()) throw Fail{"unknown key \"" + pt::excerpt(out.keyName) + "\""};
    out.kind = ScriptEvent::Kind::Key;
    out.key = it->second;
  } else if (ev.contains("click")) {
    if (!ev["click"].is_string() || ev["click"].get<std::string>().empty())
      throw Fail{"\"click\" must name a button object"};
    out.kind = ScriptEvent::Kind::Click;
    out.target = ev["click"].get<std::string>();
  } else {
    // Pause is the one action left here, since exactly one of the five was found above.
    if (!ev["pause"].is_boolean()) throw Fail{"\"pause\" must be true or false"};
    out.kind = ev["pause"].get<bool>() ? ScriptEvent::Kind::Pause : ScriptEvent::Kind::Resume;
  }
  return out;
}

}  // namespace

std::optional<std::vector<ScriptEvent>> parseScript(const std::string& text,
                                                    const std::string& source, std::string* error) {
  std::string why;
  std::optional<pt::Json> parsed = pt::parseJson(text, &why);
  if (!parsed) {
    if (error) *error = source + ": not valid JSON at " + why;
    return std::nullopt;
  }
  const pt::Json& doc = *parsed;
  const pt::Json* list = &doc;
  if (doc.is_object()) {
    auto it = doc.find("events");
    if (it == doc.end()) {
      if (error)
        *error = source + ": top level: expected an array of events or {\"events\": [...]}";
      return std::nullopt;
    }
    // Points into `parsed`, which must outlive the loop below.
    list = &*it;
  }
  if (!list->is_array()) {
    if (error) *error = source + ": top level: expected an array of events";
    return std::nullopt;
  }
  std::vector<ScriptEvent> out;
  // Runs in the order of the file, before sorting, so the index in an error is the event's
  // zero-based place in the script.
  for (size_t i = 0; i < list->size(); ++i) {
    try {
      out.push_back(parseEvent((*list)[i]));
    } catch (const Fail& f) {
      if (error) *error = source + ": event " + std::to_string(i) + ": " + f.why;
      return std::nullopt;
    }
  }
  // Events with equal times keep their written order: a touch down and up both at 0.5 must not
  // swap.
  std::stable_sort(out.begin(), out.end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.at < b.at; });
  return out;
}

std::optional<std::vector<ScriptEvent>> loadScript(const std::string& path, std::string* error) {
  std::optional<std::string> text = pt::readTextFile(path, error);
  if (!text) return std::nullopt;
  return parseScript(*text, path, error);
}

// Takes the events as already sorted by time, as parseScript returns them; an early event placed
// behind a later one would be held back until that one is due.
ScriptPlayer::ScriptPlayer(std::vector<ScriptEvent> events) : events_(std::move(events)) {}

// A drag's event is consumed when its press is sent, so drags still under way are checked as well.
bool ScriptPlayer::finished() const {
  return next_ >= events_.size() && drags_.empty();
}

double ScriptPlayer::lastEventTime() const {
  double t = 0;
  for (auto& e : events_)
    t = std::max(t, e.at + (e.kind == ScriptEvent::Kind::Drag ? e.duration : 0));
  return t;
}

void ScriptPlayer::beforeFrame(engine::Engine& e, double t) {
  using K = ScriptEvent::Kind;
  engine::Input& in = e.input();
  // The small tolerance lets an event fire on its own frame when rounding leaves t just below its
  // time. Everything due is sent in this one call, however many events fall within the frame.
  while (next_ < events_.size() && events_[next_].at <= t + 1e-9) {
    const ScriptEvent& ev = events_[next_++];
    std::string at = "script: t=" + fmt(ev.at) + " ";
    auto xy = [](engine::Vec2 p) {
      char b[64];
      std::snprintf(b, sizeof b, "(%.2f, %.2f)", p.x, p.y);
      return std::string(b);
    };
    switch (ev.kind) {
      case K::TouchDown:
        engine::log::info(at + "touch down " + xy(ev.pos));
        in.pressTouch(ev.pos);
        break;
      case K::TouchMove:
        engine::log::info(at + "touch move " + xy(ev.pos));
        in.moveTouch(ev.pos);
        break;
      case K::TouchUp:
        engine::log::info(at + "touch up " + xy(ev.pos));
        in.releaseTouch(ev.pos);
        break;
      case K::Drag: {
        // The centre is worked out when the drag begins, from the screen size at that moment.
        engine::Vec2 from =
            ev.posGiven ? ev.pos : engine::Vec2{e.screenWidth() / 2.0f, e.screenHeight() / 2.0f};
        engine::log::info(at + "drag dx=" + fmt(ev.delta.x) + " dy=" + fmt(ev.delta.y) + " over " +
                          fmt(ev.duration) + " s from " + xy(from));
        in.pressTouch(from);
        // Keeps the scripted start time, not the frame's, so a drag that begins between two frames
        // still ends on schedule.
        drags_.push_back({from, ev.delta, ev.at, ev.duration});
        break;
      }
      case K::Key:
        engine::log::info(at + "key " + ev.keyName);
        in.pressKey(ev.key);
        break;
      case K::Click:
        // Passes the log prefix along, because the outcome is known, and logged, only once the
        // click runs.
        e.system<ScriptedClicks>().add(at, ev.target);
        break;
      case K::Pause:
        engine::log::info(at + "pause");
        e.requestApplicationPause(true);
        break;
      case K::Resume:
        engine::log::info(at + "resume");
        e.requestApplicationPause(false);
        break;
    }
  }
  // Drags move evenly with time; the release comes in the frame after the last move.
  for (auto& d : drags_) {
    if (d.released) continue;
    // A zero duration would divide by zero, so it counts as complete at once. Otherwise a drag of
    // dx 200 from 1.0 over 0.5 s has f = 0.5 at t = 1.25, which puts the finger 100 pixels along.
    double f = d.duration <= 0 ? 1.0 : std::clamp((t - d.start) / d.duration, 0.0, 1.0);
    engine::Vec2 p = d.from + d.delta * static_cast<float>(f);
    // On a frame that falls exactly on the start, the press alone is sent.
    if (t > d.start + 1e-9) in.moveTouch(p);
    // With an end at 1.5, the frame at 1.5 makes the full move and the next one releases. A
    // zero-length drag starting on a frame is likewise pressed in that frame and released in the
    // next.
    if (f >= 1.0 && t > d.start + d.duration + 1e-9) {
      in.releaseTouch(p);
      d.released = true;
    }
  }
  // Removed after the loop, since erasing inside it would upset the iteration; finished() relies
  // on ended drags leaving the list.
  std::erase_if(drags_, [](const ActiveDrag& d) { return d.released; });
}

}  // namespace play
