/*
 * Plays the game in a window, or headless up to one moment to save a picture. The windowed run
 * checks its files, opens the progress store, builds the engine and its scenes, then lets the
 * window drive the frames through one callback before and one after each. When recording, those
 * callbacks also feed the script recorder and the state hash, and clock, frame delay and network
 * are held to what a headless replay will see. Without a window it falls back to the headless
 * runner, which the screenshot uses from the start. Both ways install the host overlays and read
 * the same font setting.
 */
#include "app/window_main.h"

#include <optional>

#include "app/host_overlays.h"
#include "content/run_state_hash.h"
#include "content/scenes.h"
#include "content/sound_bank.h"
#include "content/sounds.h"
#include "platform/engine/clock.h"
#include "platform/engine/log.h"
#include "platform/http/http.h"
#include "platform/sdl/audio_output.h"
#include "platform/sdl/renderer.h"
#include "platform/sdl/window.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "play/script_player.h"
#include "play/script_recorder.h"

namespace app {

namespace {

std::string fontSetting() {
  return settings::getString("font_file", "");
}

}  // namespace

// Returns 2 for options that are refused and 1 for what fails while running. `perFrame` is not
// called if the game falls back to running headless.
int runWindowed(const play::RunOptions& o, const std::function<bool(engine::Engine&)>& perFrame) {
  const bool recording = !o.recordFile.empty();
  if (recording && !o.inputScript.empty()) {
    play::sayError("--record cannot be combined with --input");
    return 2;
  }
  // Asked before the play, so that an hour of it is not recorded for nothing.
  if (const std::string refusal = recording ? play::outputFileRefusal(o.recordFile) : "";
      !refusal.empty()) {
    play::sayError("--record: cannot write the recording " + o.recordFile + ": " + refusal);
    return 2;
  }
  // The script is read before the store is opened, so a broken one ends the run before the saved
  // progress is touched.
  std::optional<play::ScriptPlayer> player;
  if (!o.inputScript.empty()) {
    std::string why;
    auto events = play::loadScript(o.inputScript, &why);
    if (!events) {
      play::sayError("--input: " + why);
      return 2;
    }
    player.emplace(std::move(*events));
  }
  std::string why;
  if (!play::openProgressStore(o.dataDir, &why)) {
    play::sayError("cannot open the saved progress: " + why);
    return 1;
  }
  // -1 is an inner mark for "no window, run headless". It is never an exit status: the headless
  // run's own result is returned in its place.
  int code = 0;
  // While recording, the window runs as a headless run does, so that the recording replays to
  // the same state: the clocks the kit reads advance with the frames (they outlive the engine,
  // as there), and the network answers between frames.
  const int64_t startMs = engine::nowMs();
  std::optional<engine::ScopedClock> clock;
  if (recording) clock.emplace(startMs);
  // Declared outside the block because the window's observer and callbacks hold references to
  // both; they must outlive the window.
  play::ScriptRecorder recorder(o.dt);
  content::RunStateHash hash;
  {
    // The block ends the window and then the engine before anything below runs, so the headless
    // fallback does not start beside a live engine.
    engine::EngineOptions eo;
    eo.platform = o.platform;
    eo.seed = o.seed;
    engine::Engine e(eo);
    content::registerAll(e);
    std::string scene = o.scene.empty() ? content::startScene() : o.scene;
    // Scene names are known only after registerAll, and the test comes before the window opens, so
    // a mistyped name shows no window.
    if (!e.hasScene(scene)) {
      play::sayError("--scene: no scene named \"" + pt::excerpt(scene) + "\"");
      return 2;
    }
    installHostOverlays();
    sdl::WindowOptions wo;
    wo.fontFile = fontSetting();
    if (recording) wo.fixedDelta = o.dt;
    auto window = sdl::GameWindow::open(e, wo, &why);
    // Tested before the fallback: a headless run has no player whose input could be recorded.
    if (!window && recording) {
      play::sayError(why + "; --record needs a window");
      return 1;
    }
    if (!window) {
      play::sayError(why + "; running headless");
      code = -1;
    } else {
      // Comes before the scene loads, so that a sound played as the scene starts finds its clip.
      loadSoundFiles(e, "window");
      e.loadScene(scene);
      if (recording) {
        window->setInputObserver([&recorder](const sdl::PumpedInput& in) {
          using K = sdl::PumpedInput::Kind;
          switch (in.kind) {
            case K::Press:
              recorder.touchDown(in.position);
              break;
            case K::Move:
              recorder.touchMove(in.position);
              break;
            case K::Release:
              recorder.touchUp(in.position);
              break;
            case K::Key:
              recorder.key(in.key);
              break;
            case K::Pause:
              recorder.pause(true);
              break;
            case K::Resume:
              recorder.pause(false);
              break;
          }
        });
      }
      int64_t frame = 0;
      window->run(
          [&](engine::Engine& en, double t) {
            if (recording) {
              while (!http::client().settle(100)) {
              }
            }
            if (player) player->beforeFrame(en, t);
            // Worked out from the start each time, so the dropped fractions never add up: t =
            // 0.0167 gives 16 ms, t = 2.5 gives 2500 ms.
            if (recording) clock->set(startMs + static_cast<int64_t>(t * 1000.0));
          },
          [&](engine::Engine& en) {
            ++frame;
            if (recording) {
              // The counter has already moved on, so the first frame hashed is number 1.
              hash.afterFrame(en, frame, o.dt);
              recorder.frameDone();
            }
            return !perFrame || perFrame(en);
          });
    }
  }
  if (code == -1) return play::runHeadless(o);
  if (recording) {
    engine::log::info(hash.line());
    if (!recorder.save(o.recordFile, &why)) {
      play::sayError("--record: " + why);
      return 1;
    }
    engine::log::info("record: " + std::to_string(recorder.eventCount()) + " events in " +
                      std::to_string(recorder.frames()) + " frames written to " + o.recordFile +
                      "; replay with --headless --input " + o.recordFile + " --frames " +
                      std::to_string(recorder.frames()) +
                      " and the same --seed, --platform, --dt and starting progress");
  }
  store::current().flush();
  // Asked after the flush, so that a save failing only when it is written out still shows in the
  // exit status.
  if (code == 0) code = play::failedSavesStatus();
  return code;
}

// Registers the clips first, then fills them from the files of the content table, paired by each
// sound's id.
void loadSoundFiles(engine::Engine& e, const std::string& who) {
  content::registerSounds(e);
  std::string dir = settings::getString("sound_dir", sdl::defaultSoundDir());
  std::vector<sdl::SoundFile> files;
  for (const content::SoundEntry& s : content::kSounds)
    files.push_back({s.id, content::soundClipPath(s.id), s.file, s.what});
  int n = sdl::loadSoundFiles(e, dir, files);
  engine::log::info(who + ": " + std::to_string(n) + " sound clips from " + dir);
}

int runScreenshot(play::RunOptions o, const std::string& path, double atSeconds) {
  // The small margin forgives rounding: 10 frames of 0.1 reach --at 1 even if the product falls a
  // hair short, while --at 1.1 is refused.
  if (o.frames && static_cast<double>(*o.frames) * o.dt + 1e-9 < atSeconds) {
    play::sayError("--at is past the end of the run");
    return 2;
  }
  if (o.seconds && *o.seconds + 1e-9 < atSeconds) {
    play::sayError("--at is past the end of the run");
    return 2;
  }
  // Replaces a longer --seconds, as nothing after the picture is needed. One spare frame makes
  // sure the moment is reached: --at 2 with a delay of 0.5 runs up to 2.5 seconds.
  if (!o.frames) o.seconds = atSeconds + o.dt;
  bool saved = false, failed = false;
  std::string font = fontSetting();
  installHostOverlays();
  int code = play::runHeadless(o, [&](engine::Engine& e) {
    // Half a frame of slack picks the frame nearest to the moment despite rounding. For --at 1
    // with a delay of 0.1, time 0.9 gives 0.95 and plays on; time 1.0 gives 1.05 and is saved.
    if (e.time().unscaledTime + o.dt * 0.5 < atSeconds) return true;
    std::string why;
    if (sdl::saveScreenshot(e, path, &why, 0, 0, font)) {
      saved = true;
      engine::log::info("screenshot saved: " + path);
    } else {
      failed = true;
      play::sayError("--screenshot: " + why);
    }
    // Ends the run after one attempt, saved or not; the two flags tell the outcomes apart
    // afterwards.
    return false;
  });
  // A failure of the run itself outranks the picture's result, even when the picture was saved.
  if (code != 0) return code;
  if (failed) return 1;
  if (!saved) {
    play::sayError("--screenshot: the run ended before --at");
    return 1;
  }
  return 0;
}

}  // namespace app
