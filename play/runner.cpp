#include "play/runner.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "content/run_state_hash.h"
#include "content/scenes.h"
#include "game/state/GlobalValuesManager.h"
#include "platform/engine/audio_mixdown.h"
#include "platform/engine/clock.h"
#include "platform/engine/log.h"
#include "platform/http/http.h"
#include "platform/json/json.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"

namespace play {

bool openProgressStore(const std::string& dataDir, std::string* error) {
  std::string dir = dataDir.empty() ? store::defaultDataDir() : dataDir;
  store::SqliteOptions options;
  const char* syncKey = "store.sync_every_write";
  if (settings::has(syncKey)) {
    const bool on = settings::getBool(syncKey, true);
    if (on != settings::getBool(syncKey, false)) {
      if (error) *error = std::string("the setting ") + syncKey + " must be true or false";
      return false;
    }
    options.syncEveryWrite = on;
  }
  const std::string path = dir + "/progress.db";
  // A store this process already has open on the file is kept: a second connection would only
  // check and prepare again what the first one did.
  if (store::hasCurrent() && store::current().isOpenOn(path, options)) return true;
  try {
    store::setCurrent(store::openSqliteStore(path, options));
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

namespace {
constexpr std::chrono::seconds kProgressEvery{10};
}  // namespace

void sayError(const std::string& line) {
  std::fprintf(stderr, "posetrack: %s\n", pt::escapeControls(line).c_str());
}

std::string outputFileRefusal(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return "is a folder";
  // The file is written where the whole-file writer puts it: a device or a pipe in place,
  // anything else as a part file beside the file the path names, moved over it.
  const pt::WholeFileTarget where = pt::wholeFileTarget(path);
  if (!where.refusal.empty()) return where.refusal;
  if (where.inPlace) {
    if (access(path.c_str(), W_OK) != 0)
      return "cannot be written (" + std::string(std::strerror(errno)) + ")";
    return "";
  }
  fs::path folder = fs::path(where.file).parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec)) return "its folder " + folder.string() + " does not exist";
  if (access(folder.c_str(), W_OK) != 0)
    return "its folder " + folder.string() + " cannot be written (" +
           std::string(std::strerror(errno)) + ")";
  return "";
}

int failedSavesStatus() {
  // A save that failed (disk full, file gone) was told as an error line when it happened, and
  // the game kept its value to save with the next save; the last try is now. The run does not
  // end as a success then, and says whether the values are kept.
  game::GlobalValuesManager::SaveUnsaved();
  int64_t failed = store::current().failedWrites();
  if (failed <= 0) return 0;
  const size_t unsaved = game::GlobalValuesManager::UnsavedCount();
  if (unsaved == 0) {
    std::fprintf(stderr,
                 "posetrack: %lld save%s of progress failed during this run (see the store "
                 "error line); a later save kept every value the game showed\n",
                 static_cast<long long>(failed), failed == 1 ? "" : "s");
  } else {
    std::fprintf(stderr,
                 "posetrack: %lld save%s of progress failed during this run (see the store "
                 "error line); %zu value%s the game showed %s not kept\n",
                 static_cast<long long>(failed), failed == 1 ? "" : "s", unsaved,
                 unsaved == 1 ? "" : "s", unsaved == 1 ? "is" : "are");
  }
  return 1;
}

int runHeadless(const RunOptions& o, const std::function<bool(engine::Engine&)>& perFrame) {
  std::optional<ScriptPlayer> player;
  if (!o.inputScript.empty()) {
    std::string why;
    auto events = loadScript(o.inputScript, &why);
    if (!events) {
      sayError("--input: " + why);
      return 2;
    }
    player.emplace(std::move(*events));
  }
  int64_t frames;
  if (o.frames)
    frames = *o.frames;
  else if (o.seconds)
    frames = static_cast<int64_t>(*o.seconds / o.dt + 0.5);
  else
    frames = static_cast<int64_t>(((player ? player->lastEventTime() + 1.0 : 10.0)) / o.dt + 0.5);

  if (!o.audioOut.empty()) {
    const double longest = static_cast<double>(engine::kMaxWavSamples) /
                           engine::MixdownAudioBackend::kDefaultSampleRate;
    if (static_cast<double>(frames) * o.dt > longest) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "--audio-out: a WAV file holds at most %.0f s of sound; this run is %.0f s",
                    std::floor(longest), static_cast<double>(frames) * o.dt);
      sayError(line);
      return 2;
    }
  }
  std::string why;
  if (!openProgressStore(o.dataDir, &why)) {
    sayError("cannot open the saved progress: " + why);
    return 1;
  }

  // A headless run is a simulation: the clocks the kit reads (the monotonic one for the launch
  // wait and advert intervals, the UTC one for event times) advance with the frames, not with
  // the host's clocks. They outlive the engine so teardown reads the same clocks.
  const int64_t startMs = engine::nowMs();
  engine::ScopedClock clock(startMs);
  engine::EngineOptions eo;
  eo.platform = o.platform;
  eo.seed = o.seed;
  engine::Engine e(eo);
  content::registerAll(e);
  engine::MixdownAudioBackend* mixdown = nullptr;
  if (!o.audioOut.empty()) {
    // Streamed into its file as it is mixed: a run of hours holds one frame's sound in memory.
    auto backend = std::make_unique<engine::MixdownAudioBackend>();
    if (!backend->streamTo(o.audioOut, &why)) {
      sayError("--audio-out: " + why);
      return 1;
    }
    mixdown = backend.get();
    engine::AudioSystem::of(e).setBackend(std::move(backend));
  }
  if (o.prepare) o.prepare(e);
  std::string scene = o.scene.empty() ? content::startScene() : o.scene;
  if (!e.hasScene(scene)) {
    sayError("--scene: no scene named \"" + pt::excerpt(scene) + "\"");
    return 2;
  }

  engine::log::info(std::string("run: platform ") + engine::platformName(o.platform) + ", scene " +
                    scene + ", " + std::to_string(frames) + " frames");
  e.loadScene(scene);
  content::RunStateHash hash;
  // A long run (hours of frame time) says how far it is every few seconds of wall time.
  using Wall = std::chrono::steady_clock;
  Wall::time_point lastReport = Wall::now();
  for (int64_t i = 1; i <= frames; ++i) {
    if (i % 1024 == 0 && Wall::now() - lastReport >= kProgressEvery) {
      lastReport = Wall::now();
      char line[128];
      std::snprintf(line, sizeof line, "run: %.0f of %.0f s of frame time played (%d%%)",
                    static_cast<double>(i) * o.dt, static_cast<double>(frames) * o.dt,
                    static_cast<int>(100 * i / frames));
      engine::log::info(line);
    }
    // Simulated time stands still while a network transfer runs, so a peer that is slow in
    // real time still answers within the run (every transfer has its own time-out).
    while (!http::client().settle(100)) {
    }
    if (player) player->beforeFrame(e, static_cast<double>(i) * o.dt);
    clock.set(startMs + static_cast<int64_t>(static_cast<double>(i) * o.dt * 1000.0));
    // Paused, with no resume asked for: the game stands still, as in the window.
    if (!e.applicationPaused() || e.pauseNoticePending()) e.frame(static_cast<float>(o.dt));
    hash.afterFrame(e, i, o.dt);
    if (perFrame && !perFrame(e)) break;
  }
  engine::log::info(hash.line());
  store::current().flush();
  int status = failedSavesStatus();
  if (mixdown) {
    if (!mixdown->finishStream(&why)) {
      sayError("--audio-out: " + why);
      return 1;
    }
    engine::log::info("run: sound written to " + o.audioOut +
                      " (clips played: " + std::to_string(mixdown->plays().size()) + ")");
  }
  return status;
}

}  // namespace play
