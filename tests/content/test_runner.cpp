// The headless runner and its scripted input: the demo scene reports each scripted event at
// its time, and a malformed script is refused with its file, position and reason.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "game/state/GlobalValuesManager.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/http/http.h"
#include "platform/store/store.h"
#include "play/bot.h"
#include "play/flag_values.h"
#include "play/runner.h"
#include "play/script_player.h"
#include "play/setting_names.h"
#include "support/game_fixture.h"
#include "support/loopback_server.h"

namespace {

// Returns an empty folder. The name keeps tests within one process apart and the process id keeps
// parallel test processes apart; removing the folder afterwards is left to the caller.
std::string tempDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() /
           ("pt_runner_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d.string();
}

std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  // The stream is a temporary that closes at the end of its statement, so the text is in the file
  // before the path is returned.
  std::string p = dir + "/" + name;
  std::ofstream(p) << text;
  return p;
}

// Gives the index of the first line containing the fragment, or -1 when none does, so callers can
// check both presence and order.
int lineIndex(const std::vector<std::string>& lines, const std::string& fragment) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(fragment) != std::string::npos) return static_cast<int>(i);
  return -1;
}

}  // namespace

TEST(Runner, AScriptDrivesTheDemoSceneAndEachEventShowsAtItsTime) {
  engine::QuietConsole quiet;
  std::string dir = tempDir("demo");
  // The press at 1.5 and the release at 1.6 on the same point make one click of StartBtn, reported
  // at 1.60. The event at 2.2 clicks the same button by name instead of by position.
  std::string script = writeFile(dir, "s.json", R"([
    {"at":0.5, "touch":"down", "x":540, "y":400},
    {"at":1.0, "drag":{"dx":120, "duration":0.2}},
    {"at":1.5, "touch":"down", "x":540, "y":1660},
    {"at":1.6, "touch":"up", "x":540, "y":1660},
    {"at":2.0, "key":"K"},
    {"at":2.2, "click":"StartBtn"},
    {"at":2.3, "click":"NoSuchBtn"},
    {"at":2.5, "pause":true},
    {"at":3.0, "pause":false}
  ])");
  play::RunOptions o;
  o.dataDir = dir;
  o.scene = "Demo";
  o.inputScript = script;
  // The event times are multiples of this step, so each falls on the end of a frame: 0.5 is frame
  // 10 and 1.6 is frame 32. The step also explains the resume at 2.55, one frame after the pause
  // at 2.50.
  o.dt = 0.05;
  engine::LogCapture cap;
  // Status 0 is expected although one click names a button that does not exist: such a click is
  // logged and the run goes on.
  ASSERT_EQ(play::runHeadless(o), 0);
  auto lines = cap.texts();

  // Each event is reported by the scene in the frame that ends at its time.
  for (const char* want :
       {"demo: t=0.50 touch began at (540, 400)", "demo: t=1.60 button StartBtn clicked",
        "demo: t=2.00 key K down", "demo: t=2.20 button StartBtn clicked",
        "script: t=2.30 click NoSuchBtn (no such button shown)", "demo: t=2.50 application paused",
        // No frame runs while paused: the engine's clock takes up at the resume.
        "demo: t=2.55 application resumed"})
    EXPECT_GE(lineIndex(lines, want), 0) << want;
  EXPECT_EQ(lineIndex(lines, "NoSuchBtn clicked"), -1);
  // The drag: a second press ends the first touch, then moves add up to the full distance.
  EXPECT_GE(lineIndex(lines, "(120.0 in all)"), 0);
  // The player's own line comes before the scene's reaction to it, which shows that input is fed
  // in before the scene handles the frame.
  EXPECT_LT(lineIndex(lines, "script: t=1.00 drag"), lineIndex(lines, "(120.0 in all)"));
  EXPECT_LT(lineIndex(lines, "script: t=2.00 key K"), lineIndex(lines, "demo: t=2.00 key K"));
}

// Simulated frames can pass far faster than real time. The handler sleeps 400 ms, so the answer
// can be there in frame 2 only if the runner holds back simulated time while a request is open.
TEST(Runner, APeerThatIsSlowInRealTimeStillAnswersInTheNextSimulatedFrame) {
  testing_support::LoopbackServer server;
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    res.set_content("late", "text/plain");
  });
  server.start();
  engine::QuietConsole quiet;
  play::RunOptions o;
  o.dataDir = tempDir("slow_peer");
  o.scene = "Demo";
  // Frames beyond the second let a late answer show up as a wrong frame number instead of as no
  // answer.
  o.frames = 5;
  int frame = 0;
  int answeredAt = -1;
  std::optional<http::Request> request;
  ASSERT_EQ(play::runHeadless(o,
                              [&](engine::Engine&) {
                                ++frame;
                                // Sent once, in the first frame, and kept in the optional so that
                                // later frames look at the same request.
                                if (!request) request = http::client().get(server.url("/slow"));
                                http::client().poll();
                                // Keeps the first frame in which the request is done; later frames
                                // leave the number alone.
                                if (answeredAt < 0 && request->done()) answeredAt = frame;
                                return true;
                              }),
            0);
  EXPECT_EQ(answeredAt, 2);
  EXPECT_EQ(request->response().body, "late");
}

TEST(Runner, MalformedScriptsAreRefusedWithFilePositionAndReason) {
  // Events are counted from zero: where the first event is valid and the second lacks its time,
  // the message says event 1. The unclosed array is 39 characters long, so its error is at column
  // 40, just past the end.
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"[{\"at\":1, \"touch\":\"down\", \"x\":1, \"y\":2}",
       "s.json: not valid JSON at line 1, column 40: syntax error"},
      {"{\"steps\":[]}", "s.json: top level"},
      {"[{\"at\":1, \"key\":\"K\"}, {\"touch\":\"down\", \"x\":1, \"y\":1}]",
       "s.json: event 1: missing \"at\""},
      {"[{\"at\":1, \"key\":\"Q\"}]", "s.json: event 0: unknown key \"Q\""},
      {"[{\"at\":1, \"touch\":\"sideways\", \"x\":1, \"y\":1}]", "event 0: \"touch\" must be"},
      {"[{\"at\":-1, \"pause\":true}]", "event 0: \"at\" must not be negative"},
      {"[{\"at\":1e300, \"pause\":true}]", "event 0: \"at\" must be at most"},
      {"[{\"at\":1, \"drag\":{\"dx\":5, \"duration\":1e12}}]",
       "event 0: \"duration\" must be at most"},
      {"[{\"at\":1, \"click\":\"A\", \"key\":\"K\"}]", "event 0: an event needs exactly one"},
      {"[{\"at\":1, \"drag\":{\"dx\":5}}]", "event 0: missing \"duration\""},
      {"[{\"at\":1, \"pause\":true, \"colour\":3}]", "event 0: unknown field \"colour\""},
  };
  for (const Case& c : cases) {
    std::string why;
    // The parser takes the text directly; the file name is passed only to be put in the message,
    // so no file is needed.
    EXPECT_FALSE(play::parseScript(c.text, "s.json", &why)) << c.text;
    EXPECT_NE(why.find(c.expect), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << "one line: " << why;
  }
}

// Scripts an attacker or a broken recorder might hand over: each is one line, no throw, and
// never quotes a huge value back.
TEST(Runner, HostileScriptsAreRefusedWithOneShortLine) {
  // With a limit of 64 levels the 65th bracket is refused, hence column 65. Stopping there also
  // keeps the depth of the input from deciding how deep the parser goes.
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  const std::string huge(200000, 'Q');
  // The numbers fail at different limits. 1e400 does not fit a double, so it is a JSON error at
  // column 8, where the number starts. 1e300 fits a double but is outside the range allowed for a
  // coordinate, so it is an error of event 0.
  struct Case {
    std::string text;
    const char* expect;
  } cases[] = {
      {deep, "s.json: not valid JSON at line 1, column 65: nested deeper than 64 levels"},
      {"{\"events\": " + deep + "}", "nested deeper than 64 levels"},
      {"[{\"at\":1e400,\"key\":\"K\"}]",
       "s.json: not valid JSON at line 1, column 8: number "
       "out of range"},
      {"[{\"at\":1, \"touch\":\"down\", \"x\":1e300, \"y\":1}]",
       "event 0: \"x\" must be a number from -1000000 to 1000000"},
      {"[{\"at\":1, \"drag\":{\"dx\":-1e39, \"duration\":1}}]", "event 0: \"dx\" must be a number"},
      {"[{\"at\":1, \"drag\":{\"dx\":1, \"dy\":1e38, \"duration\":1}}]", "\"dy\" must be"},
      {"[{\"at\":1, \"key\":\"" + huge + "\"}]", "event 0: unknown key \"QQQQ"},
      {"[{\"at\":1, \"pause\":true, \"" + huge + "\":3}]", "event 0: unknown field \"QQQQ"},
      {"[{\"at\":1, \"key\":\"\xff\"}]",
       "s.json: not valid JSON at line 1, column 18: syntax "
       "error while parsing value - invalid string: ill-formed UTF-8 byte"},
      {"[{\"at\":\"1\", \"key\":\"K\"}]", "event 0: \"at\" must be a number"},
      {"[{\"at\":1, \"pause\":\"yes\"}]", "event 0: \"pause\" must be true or false"},
  };
  for (const Case& c : cases) {
    std::string why;
    // The inputs run to hundreds of thousands of characters, so a failure prints just the
    // beginning.
    EXPECT_FALSE(play::parseScript(c.text, "s.json", &why)) << c.text.substr(0, 80);
    EXPECT_NE(why.find(c.expect), std::string::npos) << why.substr(0, 300);
    EXPECT_EQ(why.find('\n'), std::string::npos);
    // The 200000-character key must appear shortened: the expected text has its first few letters,
    // and the whole line stays under 200 characters.
    EXPECT_LT(why.size(), 200u) << why.substr(0, 300);
  }
}

TEST(Runner, ARunWithABadScriptExitsWithTwo) {
  std::string dir = tempDir("bad");
  play::RunOptions o;
  o.dataDir = dir;
  o.scene = "Demo";
  // Valid JSON, but the event has a time and no action, so the script is refused. Status 2 stands
  // for bad input, apart from the 1 that a run with lost saves ends with.
  o.inputScript = writeFile(dir, "bad.json", "[{\"at\":1}]");
  EXPECT_EQ(play::runHeadless(o), 2);
}

TEST(Runner, ARunWhoseSavesFailedEndsWithOneNotZero) {
  engine::QuietConsole quiet;
  engine::resetProcessState();
  const std::string root = tempDir("lost_saves");
  // The data folder sits one level below the test's root, so it can be removed and a file put in
  // its place while the root remains.
  const std::string data = root + "/data";
  play::RunOptions o;
  o.dataDir = data;
  o.seconds = 8;  // the first pickups of the journey come after the sabotage
  o.inputScript = std::string(PT_SOURCE_DIR) + "/tests/data/journey_revive_win_shop.json";
  engine::LogCapture log;
  int frame = 0;
  const int status = play::runHeadless(o, [&](engine::Engine&) {
    // By the second frame the store is already open, so this hits a running game's saves rather
    // than the opening of the store.
    if (++frame == 2) {
      // The data folder goes, and a file takes its name: the store cannot be written again.
      std::filesystem::remove_all(data);
      writeFile(root, "data", "not a folder");
    }
    return true;
  });
  EXPECT_EQ(status, 1);
  // The message is expected once, while the store's own counter below may show more than one
  // failed write.
  EXPECT_EQ(log.count("was deleted while the game ran and cannot be written again"), 1);
  EXPECT_GE(store::current().failedWrites(), 1);
  // Comes after the counter is read, since that needs the run's store to be still current.
  store::setCurrent(nullptr);
  engine::resetProcessState();
  std::filesystem::remove_all(root);
}

// A disk that fills up during the journey and has space again later (a file size limit,
// which the file system answers as a full disk): the saves of the outage (the pickups, the
// revive's run, the win's Next to level 2) fail with one error line naming the file, the game
// keeps them, and the first save after space is made writes them, so the file ends with the
// level and the balance the game showed. The run still ends with 1, saying every value was
// kept. The child exits 0 when all of it held.
TEST(Runner, SavesFailedOnAFullDiskAreWrittenByTheFirstSaveAfterSpaceIsMade) {
  const std::string data = tempDir("full_disk");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    engine::QuietConsole quiet;
    signal(SIGXFSZ, SIG_IGN);
    engine::resetProcessState();
    rlimit unlimited{};
    if (getrlimit(RLIMIT_FSIZE, &unlimited) != 0) _exit(20);
    play::RunOptions o;
    o.dataDir = data;
    o.seconds = 25;
    o.inputScript = std::string(PT_SOURCE_DIR) + "/tests/data/journey_revive_win_shop.json";
    std::string why;
    if (!play::openProgressStore(data, &why)) _exit(23);
    store::current().setInt("Coin", 5000);  // enough for the journey's skin
    engine::LogCapture log;
    int frame = 0;
    const int status = play::runHeadless(o, [&](engine::Engine& e) {
      ++frame;
      const double t = e.time().unscaledTime;
      if (frame == 2) {
        rlimit full{1, unlimited.rlim_max};
        if (setrlimit(RLIMIT_FSIZE, &full) != 0) _exit(21);
      }
      if (t > 18.5 && t < 18.6 && setrlimit(RLIMIT_FSIZE, &unlimited) != 0) _exit(22);
      return true;
    });
    if (status != 1) _exit(1);
    if (store::current().failedWrites() < 2) _exit(2);
    if (game::GlobalValuesManager::UnsavedCount() != 0) _exit(3);
    if (log.count("store: could not save ") != 1 || log.count(data + "/progress.db: ") != 1)
      _exit(4);
    if (log.count("takes saves again") != 1) _exit(5);
    const int32_t coin = game::GlobalValuesManager::coin;
    const int32_t level = game::GlobalValuesManager::currentLevel;
    store::setCurrent(nullptr);
    auto reopened = store::openSqliteStore(data + "/progress.db");
    if (level != 2 || reopened->getInt("CurrentLevel", -1) != 2) _exit(6);
    if (reopened->getInt("Coin", -1) != coin) _exit(7);
    if (reopened->getInt("UnlockSkin1", -1) != 1) _exit(8);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::filesystem::remove_all(data);
}

// A run keeps the store opened before it on its data folder (as the bot and --level open it to
// save the level) rather than opening the file a second time, unless that file has gone.
TEST(Runner, TheRunKeepsTheStoreOpenedBeforeItWhileItsFileIsInPlace) {
  engine::QuietConsole quiet;
  // The two cases differ only in whether progress.db exists when the run starts, and the
  // expectations below turn on that flag.
  for (const bool deletedBefore : {false, true}) {
    SCOPED_TRACE(deletedBefore ? "file deleted before the run" : "file in place");
    engine::resetProcessState();
    const std::string dir = tempDir("kept_store");
    std::string why;
    ASSERT_TRUE(play::openProgressStore(dir, &why)) << why;
    // Kept for comparing addresses: the same address during the run means the store was not
    // replaced.
    const store::KeyValueStore* before = &store::current();
    // If the store is kept, the mark reads back as 3. If a new file was opened, the key is missing
    // and the default of -1 comes back.
    store::current().setInt("RunnerTestMark", 3);
    // On POSIX systems an open file can be deleted and still be written through its handle, so a
    // run that kept this store would save into a file nobody can find again.
    if (deletedBefore) std::filesystem::remove(dir + "/progress.db");
    play::RunOptions o;
    o.dataDir = dir;
    o.frames = 1;
    bool kept = false;
    EXPECT_EQ(play::runHeadless(o,
                                [&](engine::Engine&) {
                                  // Compared inside a frame, while the run is using its store.
                                  kept = &store::current() == before;
                                  return true;
                                }),
              0);
    EXPECT_EQ(kept, !deletedBefore);
    EXPECT_EQ(store::current().getInt("RunnerTestMark", -1), deletedBefore ? -1 : 3);
    store::setCurrent(nullptr);
    engine::resetProcessState();
    std::filesystem::remove_all(dir);
  }
}

// The program itself: each bad flag ends the run with status 2 and one line naming it.
// The bot's exit code says the same: a won level whose saves were lost is no success.
TEST(Runner, ABotRunWhoseSavesFailedEndsWithOneEvenWhenItWins) {
  engine::QuietConsole quiet;
  engine::resetProcessState();
  const std::string root = tempDir("bot_lost_saves");
  const std::string data = root + "/data";
  play::RunOptions o;
  o.dataDir = data;
  play::BotOptions bot;
  bot.quiet = true;
  bot.level = 1;
  int frame = 0;
  // The same loss of the data folder as in the runner's test, made through the bot's per-frame
  // hook.
  bot.observe = [&](engine::Engine&) {
    if (++frame == 2) {
      std::filesystem::remove_all(data);
      writeFile(root, "data", "not a folder");
    }
  };
  play::BotResult r = play::runBot(o, bot);
  // Lost saves do not disturb play, so the level is still won. The failure shows in the run's
  // status, and the exit code must carry that even with a winning outcome.
  EXPECT_EQ(r.outcome, play::BotOutcome::Win);
  EXPECT_EQ(r.runStatus, 1);
  EXPECT_EQ(r.exitCode(), 1);
  store::setCurrent(nullptr);
  engine::resetProcessState();
  std::filesystem::remove_all(root);
}

// The names the game accepts are the names the README's Settings table gives, no more, no
// fewer: a key read by the code but missing here would be refused by --set.
TEST(CommandLine, TheSettingsAcceptedAreTheOnesTheReadmeLists) {
  std::ifstream in(PT_SOURCE_DIR "/README.md");
  std::string line;
  bool inTable = false;
  std::set<std::string> listed;
  while (std::getline(in, line)) {
    if (line == "## Settings") inTable = true;
    if (!inTable) continue;
    if (line.rfind("## ", 0) == 0 && line != "## Settings") break;
    if (line.rfind("| `", 0) != 0) continue;
    const std::string first = line.substr(0, line.find(" |", 2));  // the key column
    for (size_t at = first.find('`'); at != std::string::npos; at = first.find('`', at + 1)) {
      const size_t end = first.find('`', at + 1);
      listed.insert(first.substr(at + 1, end - at - 1));
      at = end;
    }
  }
  std::set<std::string> known;
  for (std::string_view k : play::knownSettings()) known.insert(std::string(k));
  EXPECT_EQ(listed, known);

  // A settings document's unknown keys are found at any depth, in order.
  auto doc = pt::parseJson(
      R"({"analytics":{"host":"a","hots":"b"},"wechat":{"model":"m","modle":{"x":1}},"x":{}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(play::unknownSettings(*doc),
            (std::vector<std::string>{"analytics.hots", "wechat.modle.x", "x"}));
}

// The numbers of the command line: decimal only, nothing around them, within range; what is
// refused is never wrapped (a seed of -1) or clamped (2^64), and the line quotes it.
TEST(CommandLine, NumbersAreReadStrictlyWithinTheirRange) {
  struct Whole {
    std::string text;
    std::optional<int64_t> value;
  } wholes[] = {
      {"3", 3},
      {"+3", 3},
      {"30", 30},
      {"010", 10},
      {"0x10", {}},
      {" 3", {}},
      {"3 ", {}},
      {"3x", {}},
      {"", {}},
      {"+", {}},
      {"+-3", {}},
      {"3.0", {}},
      {"1e1", {}},
      {"0", {}},
      {"31", {}},
      {"-1", {}},
      {"nan", {}},
      {"9223372036854775807", {}},
      {"9223372036854775808", {}},
      {"18446744073709551616", {}},
  };
  for (const Whole& c : wholes) {
    std::string why;
    EXPECT_EQ(play::wholeFlag("--level", c.text, 1, 30, &why), c.value) << c.text;
    if (!c.value) {
      EXPECT_EQ(why, "--level: \"" + c.text + "\" is not a whole number from 1 to 30");
    }
  }
  struct Seed {
    std::string text;
    std::optional<uint64_t> value;
  } seeds[] = {
      {"0", 0},   {"18446744073709551615", 18446744073709551615u},
      {"-1", {}}, {"18446744073709551616", {}},
      {"", {}},   {"0x1", {}},
      {"1 ", {}},
  };
  for (const Seed& c : seeds)
    EXPECT_EQ(play::seedFlag("--seed", c.text, nullptr), c.value) << c.text;
  struct Number {
    std::string text;
    std::optional<double> value;
  } numbers[] = {
      {"0.5", 0.5}, {"1", 1.0},   {"+1", 1.0},  {"1e-1", 0.1}, {"0", {}},     {"-0", {}},
      {"nan", {}},  {"inf", {}},  {"-inf", {}}, {"1e308", {}}, {"1.5", {}},   {"0x1p-1", {}},
      {" 0.5", {}}, {"0.5s", {}}, {"", {}},     {".", {}},     {"1e999", {}},
  };
  for (const Number& c : numbers) {
    std::string why;
    EXPECT_EQ(play::numberFlag("--dt", c.text, 0, 1, &why, true), c.value) << c.text;
    if (!c.value) {
      EXPECT_EQ(why, "--dt: \"" + c.text + "\" is not a number more than 0 and at most 1");
    }
  }
  std::string why;
  EXPECT_FALSE(play::numberFlag("--at", "-0.5", 0, 1e7, &why));
  EXPECT_EQ(why, "--at: \"-0.5\" is not a number from 0 to 10000000");
  EXPECT_EQ(play::numberFlag("--at", "0", 0, 1e7, &why), 0.0);
}

// Every known setting has a kind, and a value not of it is refused by name: text (never
// quoted, it may be a secret), true or false, a number or whole number within the range its
// reader holds to, one of two words.
TEST(CommandLine, ASettingsValueOfTheWrongKindIsRefusedNamingTheKey) {
  struct Case {
    std::string key;
    std::string json;     // the value, as JSON
    std::string problem;  // "" when it is fine
  } cases[] = {
      {"http.timeout_seconds", "30", ""},
      {"http.timeout_seconds", "\"0.5\"", ""},
      {"http.timeout_seconds", "0",
       "setting http.timeout_seconds: \"0\" is not a number more than 0 and at most 86400"},
      {"http.timeout_seconds", "\"nan\"",
       "setting http.timeout_seconds: \"nan\" is not a number more than 0 and at most 86400"},
      {"http.timeout_seconds", "-1",
       "setting http.timeout_seconds: \"-1\" is not a number more than 0 and at most 86400"},
      {"http.timeout_seconds", "true", "setting http.timeout_seconds: \"true\" is not a number"},
      {"analytics.port", "8080", ""},
      {"analytics.port", "\"8080\"", ""},
      {"analytics.port", "0",
       "setting analytics.port: \"0\" is not a whole number from 1 to 65535"},
      {"analytics.port", "70000",
       "setting analytics.port: \"70000\" is not a whole number from 1 to 65535"},
      {"analytics.port", "80.5",
       "setting analytics.port: \"80.5\" is not a whole number from 1 to 65535"},
      {"wechat.init_code", "-5", ""},
      {"wechat.init_code", "2147483648",
       "setting wechat.init_code: \"2147483648\" is not a whole number from -2147483648 to "
       "2147483647"},
      {"wechat.video_seconds", "0", ""},
      {"wechat.video_seconds", "86401",
       "setting wechat.video_seconds: \"86401\" is not a number from 0 to 86400"},
      {"store.sync_every_write", "true", ""},
      {"store.sync_every_write", "\"0\"", ""},
      {"store.sync_every_write", "\"yes\"",
       "setting store.sync_every_write: \"yes\" is not true or false"},
      {"wechat.video_close", "\"early\"", ""},
      {"wechat.video_close", "\"late\"",
       "setting wechat.video_close: \"late\" is not \"watched\" or \"early\""},
      {"aes.password", "\"nan\"", ""},
      {"aes.password", "123", ""},
      {"aes.password", "{\"s3cr3t\":1}", "setting aes.password: must be text, not a JSON object"},
      {"analytics.host", "null", ""},
      {"no.such.key", "\"x\"", ""},
  };
  for (const Case& c : cases) {
    auto value = pt::parseJson(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(play::settingValueProblem(c.key, *value), c.problem) << c.key << " = " << c.json;
  }
  // A document is looked through at every known key's place.
  auto doc = pt::parseJson(R"({"analytics":{"host":"h","port":65536},"wechat":{"login":"ok"}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(play::settingsProblem(*doc),
            "setting analytics.port: \"65536\" is not a whole number from 1 to 65535");
  doc = pt::parseJson(R"({"analytics":"h","wechat":{"login":"ok"}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(play::settingsProblem(*doc), "");
}

TEST(CommandLine, BadFlagsExitWithTwoAndOneLineNamingTheFlag) {
  const std::string program = PT_BINARY_DIR "/app/posetrack";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the program is not built: " << program;
  std::string dir = tempDir("flags");
  std::string script = writeFile(dir, "late.json", "[{\"at\":1, \"key\":\"Q\"}]");
  struct Case {
    std::string args;
    std::string named;  // the line names this
  } cases[] = {
      {"--bogus", "--bogus"},
      {"--frames abc", "--frames"},
      {"--frames 0", "--frames"},
      {"--seconds 0", "--seconds"},
      {"--seconds nan", "--seconds"},
      {"--seconds inf", "--seconds"},
      {"--seconds 1e300", "--seconds"},
      {"--seconds 1 --frames 2", "--seconds"},
      {"--dt nan", "--dt"},
      {"--dt 0", "--dt"},
      {"--platform ios", "--platform"},
      {"--input " + dir + "/missing.json", "--input"},
      // A file that never ends is refused at a limit, named, and the run does not start.
      {"--input /dev/zero", "--input: /dev/zero: is larger than 16 MiB"},
      {"--settings /dev/zero", "--settings: /dev/zero: is larger than 16 MiB"},
      {"--set http.timeout_seconds=1 --set s3cr3t", "--set number 2: expected KEY=VALUE"},
      {"--set analytics.hots=127.0.0.1",
       "--set number 1: no setting is named \"analytics.hots\" (the README's Settings table"},
      {"--scene Nowhere", "--scene"},
      {"--scene ''", "--scene: no scene named \"\""},
      {"--set assets_dir=/nonexistent", "setting assets_dir: /nonexistent is not a folder"},
      // An address the kit cannot use is named at start, its value (maybe a password) not
      // quoted, instead of failing every request of the run.
      {"--set analytics.host=file:///etc/passwd", "setting analytics.host: must be a host name"},
      {"--set $'analytics.host=127.0.0.1\\nX: 1'", "setting analytics.host: must be a host"},
      {"--set analytics.host=u:s3cr3t@127.0.0.1", "setting analytics.host: must be a host name"},
      {"--set analytics.host=127.0.0.1 --set analytics.port=0",
       "setting analytics.port: \"0\" is not a whole number from 1"},
      {"--set analytics.host=127.0.0.1 --set 'analytics.base_path=/a b'",
       "setting analytics.base_path: must be a path"},
      {"--set android.stat_url=gopher://127.0.0.1/gss?",
       "setting android.stat_url: is not an http or https address"},
      {"--set android.report_url=file:///tmp/gss?",
       "setting android.report_url: is not an http or https address"},
      {"--scene $'Level1\\nerror: forged'", "--scene: no scene named \"Level1\\nerror: forged\""},
      {"--bot --screenshot " + dir + "/shot.png", "--screenshot"},
      // What a run writes at its end is checked before it starts.
      {"--screenshot /nonexistent/shot.png",
       "--screenshot: cannot write /nonexistent/shot.png: its folder /nonexistent does not exist"},
      {"--bot --audio-out " + dir, "--audio-out: cannot write " + dir + ": is a folder"},
      // Longer than a WAV file's 32-bit sizes can hold: refused before anything is played.
      {"--audio-out " + dir + "/long.wav --seconds 48696",
       "--audio-out: a WAV file holds at most 48695 s of sound; this run is 48696 s"},
      {"--coins -5", "--coins"},
      // Every number flag names itself and its value; none wraps, clamps or reads another base.
      {"--seed -1", "--seed: \"-1\" is not a whole number from 0 to 18446744073709551615"},
      {"--seed 18446744073709551616", "--seed: \"18446744073709551616\" is not a whole number"},
      {"--seed ''", "--seed: \"\" is not a whole number"},
      // A frame count that would play for ever.
      {"--frames 9223372036854775807",
       "--frames: \"9223372036854775807\" is not a whole number from 1 to 600000000"},
      {"--frames 10000001 --dt 1",
       "--frames: \"10000001\" is not a whole number from 1 to 10000000"},
      {"--frames 3x", "--frames: \"3x\""},
      {"--level 0x10", "--level: \"0x10\" is not a whole number from 1 to 30"},
      {"--level \\\" 3\\\"", "--level: \" 3\" is not a whole number from 1 to 30"},
      {"--coins 2147483648", "--coins: \"2147483648\" is not a whole number from 0 to 2147483647"},
      {"--seconds 0x10", "--seconds: \"0x10\" is not a number more than 0 and at most 10000000"},
      {"--dt 1e-5", "--dt: \"1e-5\" is not a number from 0.0001 to 1"},
      {"--screenshot " + dir + "/s.png --at nan", "--at: \"nan\" is not a number from 0 to"},
      // A setting's value of the wrong kind, from --set or a settings file.
      {"--set http.timeout_seconds=nan",
       "--set number 1: setting http.timeout_seconds: \"nan\" is not a number more than 0"},
      {"--set analytics.port=70000", "--set number 1: setting analytics.port: \"70000\""},
      {"--set store.sync_every_write=maybe",
       "--set number 1: setting store.sync_every_write: \"maybe\" is not true or false"},
      {"--settings " + writeFile(dir, "port.json", "{\"analytics\":{\"port\":0}}"),
       "port.json: setting analytics.port: \"0\" is not a whole number from 1 to 65535"},
      {"--input " + script, script + ": event 0: unknown key"},
      // Numbers past a double, nesting past any document we read, text that is not UTF-8:
      // named by file and position, the value never echoed.
      {"--input " + writeFile(dir, "huge.json", "[{\"at\":1e400,\"key\":\"K\"}]"),
       "huge.json: not valid JSON at line 1, column 8: number out of range"},
      {"--input " +
           writeFile(dir, "deep.json", std::string(100000, '[') + std::string(100000, ']')),
       "deep.json: not valid JSON at line 1, column 65: nested deeper than 64 levels"},
      {"--settings " + writeFile(dir, "timeout.json", "{\"http\":{\"timeout_seconds\":1e400}}"),
       "--settings: " + dir + "/timeout.json: not valid JSON at line 1, column 28: number"},
      {"--settings " +
           writeFile(dir, "secret.json", "{\"aes\":{\"password\":987654321e999s3cr3t}}"),
       "secret.json: not valid JSON at line 1, column 20: number out of range"},
      {"--settings " +
           writeFile(dir, "deep_settings.json",
                     "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"),
       "deep_settings.json: not valid JSON at line 1, column 69: nested deeper than 64 levels"},
      {"--settings " + writeFile(dir, "utf8.json", "{\"aes\":{\"password\":\"s3cr3t\xff\"}}"),
       "utf8.json: not valid JSON at line 1, column 27: syntax error while parsing value - invalid "
       "string: ill-formed UTF-8 byte"},
      {"--set $'analytics.host.x=\\xff'",
       "--set number 1: analytics.host.x: the value is not "
       "valid UTF-8 text"},
      {"--set $'aes.password=s3cr3t\\xfe'", "--set number 1: aes.password: the value is not"},
      {"--set $'a\\xff=1'", "--set number 1: the key is not valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    std::string err = dir + "/err.txt";
    // Through bash, whose $'...' quoting passes any byte.
    std::string cmd = "bash -c \"" + program + " --headless --data-dir " + dir + " " + c.args +
                      " >/dev/null 2>" + err + "\"";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.args;
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    std::string line = text.str();
    EXPECT_NE(line.find(c.named), std::string::npos) << c.args << ": " << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.args << ": " << line;
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << "a mistyped setting is not echoed";
    EXPECT_EQ(line.find("987654321"), std::string::npos) << "a secret number is not echoed";
  }
}

namespace {

// Reads the bytes unchanged, which the file signature checks need. A file that cannot be opened
// gives an empty string, so those checks then fail on the comparison.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `program args` with its output in `out`; the exit status, or -1 when it did not exit.
int runProgram(const std::string& program, const std::string& args, const std::string& out) {
  // Both streams go to one file, replaced by each call. The arguments are split by the shell, so
  // paths in them must not contain spaces.
  std::string cmd = program + " " + args + " >" + out + " 2>&1";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The window side is a module beside the program: a screenshot and a run with sound output
// load it; a headless run needs it not at all, and a screenshot without it fails in one line.
// A progress folder that cannot be made ends the run with exit 1 and one line, whatever its
// name holds: a line break in the path is written as an escape.
TEST(CommandLine, AProgressFolderThatCannotBeMadeIsOneLineNamingIt) {
  const std::string program = PT_BINARY_DIR "/app/posetrack";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the program is not built: " << program;
  std::string dir = tempDir("badfolder");
  writeFile(dir, "file", "a file where a folder should be");
  const std::string out = dir + "/out.txt";
  const int status = std::system(("bash -c \"" + program + " --headless --frames 1 --data-dir " +
                                  dir + "/file/$'x\\nerror: forged' >/dev/null 2>" + out + "\"")
                                     .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string line = readAll(out);
  EXPECT_EQ(line, "posetrack: cannot open the saved progress: store: cannot create the folder " +
                      dir + "/file/x\\nerror: forged: Not a directory\n");
}

// The window side is a module beside the program: a screenshot and a run with sound output
// load it; a headless run needs it not at all, and a screenshot without it fails in one line.
TEST(CommandLine, TheWindowPartIsLoadedForAScreenshotAndForSoundOutputOnly) {
  const std::string program = PT_BINARY_DIR "/app/posetrack";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the program is not built: " << program;
  std::string dir = tempDir("module");
  // Shared by the runs below, so reading it gives the output of the latest one.
  const std::string out = dir + "/out.txt";

  ASSERT_EQ(
      runProgram(
          program,
          "--headless --data-dir " + dir + "/shot --screenshot " + dir + "/shot.png --at 0.5", out),
      0)
      << readAll(out);
  // The first four bytes of a PNG file are 0x89 and the letters PNG, enough to tell an image from
  // an empty or missing file.
  EXPECT_EQ(readAll(dir + "/shot.png").substr(0, 4), "\x89PNG");

  ASSERT_EQ(runProgram(program,
                       "--headless --bot --level 1 --data-dir " + dir + "/mix --audio-out " + dir +
                           "/mix.wav",
                       out),
            0)
      << readAll(out);
  // The number of clips is part of the expected text, so a change in how many are loaded has to be
  // made here as well.
  EXPECT_NE(readAll(out).find("audio: 17 sound clips from "), std::string::npos) << readAll(out);
  // RIFF is the tag at the start of a WAV file.
  EXPECT_EQ(readAll(dir + "/mix.wav").substr(0, 4), "RIFF");

  // The program alone, without the module beside it.
  const std::string alone = dir + "/alone/posetrack";
  // copy_file does not create missing folders, so the target folder is made first. It receives the
  // executable alone.
  std::filesystem::create_directories(dir + "/alone");
  std::filesystem::copy_file(program, alone);
  // A bot run without sound output has to play to a win here, which shows that the module is not
  // needed at startup or during play.
  EXPECT_EQ(runProgram(alone, "--headless --bot --level 1 --data-dir " + dir + "/alone-bot", out),
            0)
      << readAll(out);
  EXPECT_NE(readAll(out).find("outcome=win"), std::string::npos) << readAll(out);
  // The arguments are as valid as in the first screenshot, so the status is 1 for a failed run and
  // not the 2 of a bad flag.
  EXPECT_EQ(runProgram(alone,
                       "--headless --data-dir " + dir + "/alone-shot --screenshot " + dir +
                           "/alone.png --at 0.5",
                       out),
            1);
  const std::string refusal = readAll(out);
  EXPECT_NE(refusal.find("posetrack: cannot load the window part: "), std::string::npos) << refusal;
  // The refused screenshot must not leave an empty or partial image behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/alone.png"));
  std::filesystem::remove_all(dir);
}
