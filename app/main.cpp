// posetrack: the game. Opens a window where a display exists; --headless runs the same game
// with fixed frame delays and scripted input.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window_module.h"
#include "game/state/GlobalValuesManager.h"
#include "platform/engine/log.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "play/bot.h"
#include "play/flag_values.h"
#include "play/monkey.h"
#include "play/runner.h"
#include "play/setting_names.h"

namespace {

// The longest headless run (about four months of frame time); longer runs cannot be counted
// in frames.
constexpr double kMaxSeconds = 1.0e7;
// The shortest frame delay taken. Together with kMaxSeconds it bounds the frame count: 1e7 /
// 0.0001 is 1e11 frames, which an int64_t holds with ease.
constexpr double kMinDt = 0.0001;

// Gives back the status 2, so a refusal is written as `return fail(...)`. A window module that
// cannot be loaded ends the program with 1 instead.
int fail(const std::string& why) {
  play::sayError(why);
  return 2;
}

// The window side of the program, loaded for the runs that reach SDL; null, with one line on
// stderr, when it cannot be.
const app::WindowModule* windowModule() {
  std::string why;
  const app::WindowModule* module = app::loadWindowModule(&why);
  if (!module) play::sayError(why);
  return module;
}

}  // namespace

// Works in a fixed order: parse the text, load the settings file, apply the overrides, check every
// number and output path, save the requested coins and level, then hand over to one kind of run.
// Monkey is tried first, then the bot, then screenshot or window, then the plain headless run.
// Nearly every refusal comes before the first save, so a mistyped flag leaves the stored progress
// as it was.
int main(int argc, char** argv) {
  CLI::App app{
      "Pose Track: drag sideways to pose the character; fit the gates, dodge the enemies."};
  app.set_help_flag("-h,--help", "Print this help and exit");
  // Collects what every kind of run needs. The parser writes the data folder, the input script and
  // the scene straight into it; the numbers reach it only after their checks below.
  play::RunOptions run;
  bool headless = false;
  std::string platform = "editor";
  std::string settingsFile;
  std::vector<std::string> overrides;
  // The numbers are read as text and checked by play/flag_values.h, which takes no hexadecimal,
  // octal, surrounding junk or out-of-range value (the command-line library wraps "-1" into an
  // unsigned seed and clamps 2^64 to the largest one).
  std::string secondsText, framesText, dtText, seedText, levelText, coinsText, atText;
  std::string screenshot;
  bool bot = false;

  app.add_flag("--headless", headless, "Run without a window (fixed frame delays, scripted input)");
  app.add_option("--platform", platform,
                 "Platform to run as: editor (desktop debug mode), desktop, android (simulated "
                 "host), wechat (simulated SDK)")
      ->check(CLI::IsMember({"editor", "desktop", "android", "wechat"}));
  app.add_option("--data-dir", run.dataDir,
                 "Folder of the saved progress (default: $XDG_DATA_HOME/posetrack)");
  auto* secOpt =
      app.add_option("--seconds", secondsText,
                     "Headless: run this many seconds of frames (more than 0, at most 10000000)")
          ->type_name("SECONDS");
  auto* frameOpt = app.add_option("--frames", framesText,
                                  "Headless: run this many frames (1 to 10000000 seconds' worth)")
                       ->type_name("N");
  // With both given the parse fails, so at most one of run.seconds and run.frames is set from the
  // command line.
  secOpt->excludes(frameOpt);
  auto* dtOpt =
      app.add_option("--dt", dtText, "Headless: frame delay in seconds, 0.0001 to 1 (default 1/60)")
          ->type_name("SECONDS");
  app.add_option("--input", run.inputScript,
                 "Headless: JSON script of touches, drags, keys, "
                 "clicks and pauses keyed by time")
      ->check(CLI::ExistingFile);
  auto* seedOpt =
      app.add_option("--seed", seedText, "Seed of the engine's random numbers (default 1)")
          ->type_name("N");
  auto* sceneOpt =
      app.add_option("--scene", run.scene, "Scene to start on (default: the game's start scene)");
  auto* botOpt = app.add_flag(
      "--bot", bot,
      "Headless: let the bot play from the loading scene with touches only; on a game "
      "over it taps revive, on a win the reward and then Next; prints one summary line "
      "and exits 0 on a win, 1 otherwise");
  bool monkey = false;
  app.add_flag("--monkey", monkey,
               "Headless: random but plausible play from the loading scene (taps on whatever "
               "is open, double taps, drags, pauses; random rewarded-video outcomes on android "
               "and wechat) for --seconds of simulated time (default 600) with --seed; checks "
               "the game's invariants after every frame, stops at the first break with one line "
               "naming it, the seed and the time, and exits 1; else prints one summary line")
      ->excludes(botOpt);
  bool botNoPanels = false;
  app.add_flag("--bot-no-panels", botNoPanels,
               "Headless: the bot ends at the first game over or win instead of playing the "
               "panels");
  auto* levelOpt = app.add_option("--level", levelText,
                                  "Save this level (1..30) as the current level before the start")
                       ->type_name("N");
  auto* coinsOpt = app.add_option("--coins", coinsText,
                                  "Save this coin balance (0..2147483647) before the start (to "
                                  "try the shop)")
                       ->type_name("N");
  app.add_option("--settings", settingsFile, "JSON settings file (deployment settings)")
      ->check(CLI::ExistingFile);
  app.add_option("--set", overrides, "Override one setting: KEY=VALUE (repeatable)");
  // Excludes the bot because the bot's branch below returns before the screenshot's is reached.
  // The flag needs no --headless beside it: the dispatch at the end tests it before it would open
  // a window.
  auto* shotOpt = app.add_option("--screenshot", screenshot,
                                 "Save the frame at --at seconds as a PNG and stop (no display "
                                 "needed; implies --headless)")
                      ->excludes(botOpt);
  std::string audioOut;
  auto* audioOpt =
      app.add_option("--audio-out", audioOut,
                     "Mix every sound the game plays into this WAV file (16-bit mono, the game's "
                     "clips), written when the run ends; implies --headless")
          ->excludes(shotOpt);
  std::string record;
  app.add_option("--record", record,
                 "Window: record the player's input as an input script FILE that replays "
                 "headless to the same state hash (fixed frame delays while recording)")
      ->type_name("FILE");
  bool verbose = false;
  app.add_flag("--verbose", verbose,
               "Also print the debug lines (what changes every frame, such as each steering "
               "change)");
  auto* atOpt =
      app.add_option("--at", atText,
                     "Screenshot: seconds of frame time to run first, 0 to 10000000 (default 0)")
          ->type_name("SECONDS")
          ->needs(shotOpt);

  // CallForHelp derives from ParseError, so its handler must stand first; the other way round,
  // --help would be reported as an error with status 2 instead of printing the help with status 0.
  try {
    app.parse(argc, argv);
    engine::log::setVerbose(verbose);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 0;
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }

  // The file goes in before the --set overrides, so that an override has the last word. Its values
  // are checked at once, which means a bad value in the file is refused even when a later --set
  // would have replaced it.
  if (!settingsFile.empty()) {
    std::string why;
    if (!settings::loadFile(settingsFile, &why)) return fail("--settings: " + why);
    if (std::string problem = play::settingsProblem(settings::all()); !problem.empty())
      return fail("--settings: " + settingsFile + ": " + problem);
    // Another program's keys may share a deployment file: an unknown one is said, not refused.
    for (const std::string& key : play::unknownSettings(settings::all()))
      engine::log::warning("--settings: " + settingsFile + ": " + pt::excerpt(key) +
                           " is not a setting of this game; it is ignored");
  }
  // Overrides are applied in the order typed. Messages count from 1, so the first --set is number
  // 1 although its index is 0.
  for (size_t i = 0; i < overrides.size(); ++i) {
    const std::string& kv = overrides[i];
    // Splits at the first '=' only, so a value may hold more of them: "KEY=a=b" gives the key
    // "KEY" and the value "a=b". "=b" has no key and is refused; "KEY=" goes on with an empty
    // value.
    size_t eq = kv.find('=');
    // The text is not echoed: it may be a secret typed with the wrong separator.
    if (eq == std::string::npos || eq == 0)
      return fail("--set number " + std::to_string(i + 1) + ": expected KEY=VALUE");
    if (std::string why; !settings::set(kv.substr(0, eq), kv.substr(eq + 1), &why))
      return fail("--set number " + std::to_string(i + 1) + ": " + why);
    // Stricter than for the file: an unknown key there earns a warning, here it ends the program.
    if (!play::isKnownSetting(kv.substr(0, eq)))
      return fail("--set number " + std::to_string(i + 1) + ": no setting is named \"" +
                  pt::excerpt(kv.substr(0, eq)) + "\" (the README's Settings table lists them)");
    // Reads the value back from the settings, so what is judged is what the game will read. The
    // value is already stored by now, which does no harm since a refusal ends the program.
    if (std::string problem =
            play::settingValueProblem(kv.substr(0, eq), settings::get(kv.substr(0, eq)));
        !problem.empty())
      return fail("--set number " + std::to_string(i + 1) + ": " + problem);
  }
  // Without its assets the game is no game: a folder that is not there is named at once rather
  // than through a line for every file it lacks.
  if (auto assets = settings::getString("assets_dir")) {
    // With an error code passed in, is_directory answers false instead of throwing, so a path that
    // cannot be examined gets the same message as one that is no folder.
    std::error_code ec;
    if (!std::filesystem::is_directory(*assets, ec))
      return fail("setting assets_dir: " + pt::excerpt(*assets, 256) + " is not a folder");
  }
  // An address the kit cannot use is named once here, not in a failure of every request.
  if (std::string why = play::addressSettingsRefusal(); !why.empty()) return fail(why);
  // Dereferenced without a test because the parser let only the four listed names through, and the
  // default is one of them. A name added to that list must be known to parsePlatform too.
  run.platform = *engine::parsePlatform(platform);
  // An empty run.scene stands for the start scene further on, so an explicit --scene "" has to be
  // caught here, while the option itself can still be asked. Whether a named scene exists is
  // checked later, once the engine has its scenes.
  if (*sceneOpt && run.scene.empty()) return fail("--scene: no scene named \"\"");
  std::string badValue;
  double seconds = 0;
  int64_t frames = 0;
  double at = 0;
  // Stays 0 when --level is not given. The flag takes 1 to 30, so the `level > 0` tests below can
  // use 0 as "leave the saved level alone".
  int level = 0;
  int64_t coins = 0;
  // Must be read before --frames, whose upper limit is worked out from run.dt: a delay of 0.5
  // allows 20000000 frames, a delay of 1 only 10000000.
  if (*dtOpt) {
    auto v = play::numberFlag("--dt", dtText, kMinDt, 1.0, &badValue);
    if (!v) return fail(badValue);
    run.dt = *v;
  }
  if (*secOpt) {
    // The final true leaves out the lower bound, as --seconds must be more than 0. --at below goes
    // without it and takes 0, the very start.
    auto v = play::numberFlag("--seconds", secondsText, 0, kMaxSeconds, &badValue, true);
    if (!v) return fail(badValue);
    seconds = *v;
  }
  if (*frameOpt) {
    // As many frames as --seconds allows at this --dt: a frame count near 2^63 would play for
    // ever.
    auto v = play::wholeFlag("--frames", framesText, 1,
                             static_cast<int64_t>(std::floor(kMaxSeconds / run.dt)), &badValue);
    if (!v) return fail(badValue);
    frames = *v;
  }
  if (*seedOpt) {
    auto v = play::seedFlag("--seed", seedText, &badValue);
    if (!v) return fail(badValue);
    run.seed = *v;
  }
  if (*levelOpt) {
    auto v = play::wholeFlag("--level", levelText, 1, 30, &badValue);
    if (!v) return fail(badValue);
    level = static_cast<int>(*v);
  }
  if (*coinsOpt) {
    // The upper limit is the largest int32_t, so the narrowing cast at the save below loses
    // nothing.
    auto v = play::wholeFlag("--coins", coinsText, 0, 2147483647, &badValue);
    if (!v) return fail(badValue);
    coins = *v;
  }
  if (*atOpt) {
    auto v = play::numberFlag("--at", atText, 0, kMaxSeconds, &badValue);
    if (!v) return fail(badValue);
    at = *v;
  }
  if (!record.empty()) {
    // Each flag is asked for by itself, since --audio-out sets `headless` only further down and
    // --bot and --screenshot never set it.
    if (headless || bot || *shotOpt || *audioOpt || !run.inputScript.empty())
      return fail(
          "--record: needs the window (not --headless, --bot, --screenshot, --audio-out or "
          "--input)");
    run.recordFile = record;
  }
  // The files written at the end of a run are checked before it, so that its work is not lost.
  for (const auto& [flag, path] :
       {std::pair<const char*, const std::string&>{"--screenshot", screenshot},
        {"--audio-out", audioOut}}) {
    if (path.empty()) continue;
    if (const std::string refusal = play::outputFileRefusal(path); !refusal.empty())
      return fail(std::string(flag) + ": cannot write " + path + ": " + refusal);
  }
  // Both limits stay unset unless their flag was given, which is how the runs tell "no limit asked
  // for" from a limit.
  if (*secOpt) run.seconds = seconds;
  if (*frameOpt) run.frames = frames;

  // The sound files are read by the window module, so even this headless run loads it. The hook
  // keeps a bare pointer to the module's table; that stays valid because a module once loaded is
  // not closed again. The run itself may still be monkey, bot or plain headless, as all three get
  // the same options.
  if (*audioOpt) {
    headless = true;
    run.audioOut = audioOut;
    const app::WindowModule* window = windowModule();
    if (!window) return 1;
    run.prepare = [window](engine::Engine& e) { window->loadSoundFiles(e, "audio"); };
  }

  // Saved ahead of the branches, so the balance holds for every kind of run. The store has to be
  // open before SaveInt writes to it.
  if (*coinsOpt) {
    std::string why;
    if (!play::openProgressStore(run.dataDir, &why)) return fail("--coins: " + why);
    game::GlobalValuesManager::SaveInt(game::SaveKeys::Coin, static_cast<int32_t>(coins));
  }

  if (monkey) {
    play::MonkeyOptions options;
    if (*secOpt) options.seconds = seconds;
    // Monkey play is measured in seconds only, so a frame count is converted: 6000 frames at a
    // delay of 0.01 make 60 seconds. With neither flag the default of MonkeyOptions stands.
    if (*frameOpt) options.seconds = static_cast<double>(frames) * run.dt;
    // Repeats the level save found further down, because this branch returns before reaching it.
    if (level > 0) {
      std::string why;
      if (!play::openProgressStore(run.dataDir, &why)) return fail("--level: " + why);
      game::GlobalValuesManager::SaveInt(game::SaveKeys::CurrentLevel, level);
    }
    return play::runMonkey(run, options).exitCode();
  }
  if (bot) {
    play::BotOptions options;
    // The bot is handed the level instead of having it saved here; 0 passes on that none was asked
    // for.
    options.level = level;
    options.playPanels = !botNoPanels;
    return play::runBot(run, options).exitCode();
  }
  // Serves the screenshot, the window and the plain headless run, the three that are still
  // possible at this point.
  if (level > 0) {
    std::string why;
    if (!play::openProgressStore(run.dataDir, &why)) return fail("--level: " + why);
    game::GlobalValuesManager::SaveInt(game::SaveKeys::CurrentLevel, level);
  }
  // Only a run that is headless and takes no picture skips the window module here. The screenshot
  // is tested first, so it wins over opening a window whether or not --headless was given.
  if (*shotOpt || !headless) {
    const app::WindowModule* window = windowModule();
    if (!window) return 1;
    if (*shotOpt) return window->runScreenshot(run, screenshot, at);
    return window->runWindowed(run);
  }
  return play::runHeadless(run);
}
