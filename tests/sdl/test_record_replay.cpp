// The window records the player's input (here SDL events pushed into its queue under the
// dummy video driver) as an input script, and that script replayed headless on a fresh data
// folder reaches the same state hash as the window did.
#include <gtest/gtest.h>

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/window_main.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/json/json.h"
#include "play/runner.h"
#include "play/script_player.h"
#include "play/script_recorder.h"
#include "support/game_fixture.h"

namespace {

namespace fs = std::filesystem;

// Builds one left-button mouse event and queues it. Motion and button events use different members
// of the SDL_Event union, so the type decides which one is filled; any type other than motion is
// treated as a button event, and anything but a press counts as a release.
void push(Uint32 type, int x, int y) {
  SDL_Event ev{};
  ev.type = type;
  if (type == SDL_MOUSEMOTION) {
    ev.motion.x = x;
    ev.motion.y = y;
    // Marks the left button as held, so the motion reads as a drag and not as a hover.
    ev.motion.state = SDL_BUTTON_LMASK;
  } else {
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.button.x = x;
    ev.button.y = y;
  }
  SDL_PushEvent(&ev);
}

void pushWindow(Uint8 what) {
  SDL_Event ev{};
  ev.type = SDL_WINDOWEVENT;
  ev.window.event = what;
  SDL_PushEvent(&ev);
}

// Returns the last captured line that starts with the state hash prefix, or an empty string if the
// run logged none. Callers compare whole lines, so the text after the hash has to match too.
std::string hashLine(const engine::LogCapture& cap) {
  std::string line;
  for (const auto& t : cap.texts())
    if (t.rfind("run: state hash ", 0) == 0) line = t;
  return line;
}

// The process id keeps concurrent test runs apart, and clearing the directory first drops files
// left by an earlier process with the same id. The clean-up at the end of the replay test rebuilds
// these names, so both must use the same pattern.
fs::path freshDir(const std::string& name) {
  auto d = fs::temp_directory_path() / ("pt_record_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

}  // namespace

TEST(RecordAndReplay, AWindowRecordingReplaysHeadlessToTheSameStateHash) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  engine::QuietConsole quiet;
  const fs::path work = freshDir("work");
  const std::string script = (work / "played.json").string();
  constexpr int64_t kFrames = 420;

  // The player: after the loading screen, drags the steering in the level, the window loses
  // and regains focus, then drags again.
  engine::resetProcessState();
  play::RunOptions w;
  w.dataDir = freshDir("window").string();
  w.seed = 11;
  w.recordFile = script;
  int64_t frame = 0;
  double timeAtPause = -1, timeAtResume = -1;
  engine::LogCapture windowLog;
  const int status = app::runWindowed(w, [&](engine::Engine& e) {
    ++frame;  // events pushed now reach the game before the next frame
    if (frame == 301) timeAtPause = e.time().time;
    if (frame == 320) timeAtResume = e.time().time;
    if (frame == 240) push(SDL_MOUSEBUTTONDOWN, 300, 500);
    if (frame > 240 && frame <= 260) push(SDL_MOUSEMOTION, 300 + (frame - 240) * 7, 500);
    if (frame == 262) push(SDL_MOUSEBUTTONUP, 440, 500);
    if (frame == 300) pushWindow(SDL_WINDOWEVENT_FOCUS_LOST);
    if (frame == 320) pushWindow(SDL_WINDOWEVENT_FOCUS_GAINED);
    if (frame == 340) push(SDL_MOUSEBUTTONDOWN, 440, 500);
    if (frame > 340 && frame <= 350) push(SDL_MOUSEMOTION, 440 - (frame - 340) * 12, 500);
    if (frame == 351) push(SDL_MOUSEBUTTONUP, 320, 500);
    return frame < kFrames;
  });
  const std::string windowHash = hashLine(windowLog);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(windowHash.empty());
  EXPECT_NE(windowHash.find(" after 7 s"), std::string::npos) << windowHash;
  // Away from the window the game stands still (the revive countdown, the track), while the
  // recording counts the frames on, as a headless run does.
  EXPECT_GT(timeAtPause, 0);
  EXPECT_DOUBLE_EQ(timeAtResume, timeAtPause);

  // The recording is an input script the player reads.
  std::string why;
  auto events = play::loadScript(script, &why);
  ASSERT_TRUE(events) << why;
  int downs = 0, moves = 0, ups = 0, pauses = 0;
  for (const auto& ev : *events) {
    downs += ev.kind == play::ScriptEvent::Kind::TouchDown;
    moves += ev.kind == play::ScriptEvent::Kind::TouchMove;
    ups += ev.kind == play::ScriptEvent::Kind::TouchUp;
    pauses +=
        ev.kind == play::ScriptEvent::Kind::Pause || ev.kind == play::ScriptEvent::Kind::Resume;
  }
  EXPECT_EQ(downs, 2);
  EXPECT_EQ(moves, 30);
  EXPECT_EQ(ups, 2);
  EXPECT_EQ(pauses, 2);

  auto replay = [&](const std::string& name, const std::string& input) {
    engine::resetProcessState();
    play::RunOptions h;
    h.dataDir = freshDir(name).string();
    h.seed = 11;
    h.inputScript = input;
    h.frames = kFrames;  // as the recording's line says to replay it
    engine::LogCapture cap;
    EXPECT_EQ(play::runHeadless(h), 0);
    return hashLine(cap);
  };
  EXPECT_EQ(replay("replay", script), windowHash);
  EXPECT_NE(replay("idle", ""), windowHash) << "the hash does not see the recorded drags";
  engine::resetProcessState();
  for (const char* name : {"work", "window", "replay", "idle"})
    fs::remove_all(fs::temp_directory_path() /
                   (std::string("pt_record_") + name + "_" + std::to_string(::getpid())));
}

// A recording that could not be written is refused before the first frame, not after an hour
// of play; one written over an earlier file replaces it whole, and a failed write leaves it.
TEST(RecordAndReplay, ARecordingThatCannotBeWrittenIsRefusedBeforeThePlay) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  engine::QuietConsole quiet;
  const fs::path work = freshDir("unwritable");
  for (const std::string& path : {(work / "missing" / "played.json").string(), work.string()}) {
    engine::resetProcessState();
    play::RunOptions w;
    w.dataDir = (work / "data").string();
    w.recordFile = path;
    int frames = 0;
    EXPECT_EQ(app::runWindowed(w, [&](engine::Engine&) { return ++frames < 5; }), 2) << path;
    EXPECT_EQ(frames, 0) << path;
  }
  engine::resetProcessState();

  const std::string earlier = (work / "earlier.json").string();
  std::ofstream(earlier) << "[]\n";
  play::ScriptRecorder recorder(1.0 / 60);
  recorder.key(engine::Key::K);
  std::string why;
  EXPECT_FALSE(recorder.save((work / "missing" / "x.json").string(), &why));
  EXPECT_NE(why.find("cannot write the recording"), std::string::npos) << why;
  ASSERT_TRUE(recorder.save(earlier, &why)) << why;
  std::ifstream in(earlier);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"key\":\"K\""), std::string::npos) << text.str();
  EXPECT_FALSE(fs::exists(earlier + ".part"));
  fs::remove_all(work);
}

TEST(RecordAndReplay, RecordingWithoutADisplayFailsInsteadOfRunningHeadless) {
  // Only variables that were set are saved, so the others stay unset after the restore. The dummy
  // video driver chosen by the test above has to go too, since it would stand in for a display.
  std::map<std::string, std::string> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    if (const char* v = std::getenv(name)) saved[name] = v;
    unsetenv(name);
  }
  engine::QuietConsole quiet;
  engine::resetProcessState();
  play::RunOptions w;
  w.dataDir = freshDir("nodisplay").string();
  w.recordFile = (fs::path(w.dataDir) / "played.json").string();
  EXPECT_EQ(app::runWindowed(w), 1);
  EXPECT_FALSE(fs::exists(w.recordFile));
  engine::resetProcessState();
  fs::remove_all(w.dataDir);
  for (auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
}
