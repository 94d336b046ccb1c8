// Saved progress survives the game being killed at any moment: a scripted game (the journey:
// a lost run revived, a win rewarded, skin 1 bought and chosen; or the settings switched off
// and skin 3 unlocked by two videos and chosen) runs in a child process that stops after each
// frame until told to go on. Killed right after a change of the balance, the skin, an unlock,
// a video count, the level or a setting, the file holds exactly what the game showed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "game/state/GlobalValuesManager.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "play/runner.h"
#include "support/game_fixture.h"

namespace fs = std::filesystem;

namespace {

struct Snapshot {
  int64_t frame = 0;
  int32_t coin = 0;
  int32_t choseSkin = 0;
  int32_t level = 0;
  int32_t musicOn = 0;
  int32_t soundOn = 0;
  // The shop shows these straight from the store.
  int32_t unlock1 = 0, unlock3 = 0, videos3 = 0;

  bool sameProgress(const Snapshot& o) const {
    return coin == o.coin && choseSkin == o.choseSkin && level == o.level && musicOn == o.musicOn &&
           soundOn == o.soundOn && unlock1 == o.unlock1 && unlock3 == o.unlock3 &&
           videos3 == o.videos3;
  }
};

bool readAll(int fd, void* into, size_t size) {
  auto* out = static_cast<char*>(into);
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

struct Game {
  const char* script;  // under tests/data
  double seconds;
  int32_t startCoins;
  // How the whole game ends: the skin chosen, the level, both settings.
  int32_t endSkin;
  int32_t endLevel;
  int32_t endSettings;
};

// The child: plays `game` on `dir`, reporting the game's progress after each frame and
// waiting for a byte on `goFd` before the next. Never returns.
[[noreturn]] void play(const Game& game, const std::string& dir, int reportFd, int goFd) {
  engine::QuietConsole quiet;
  engine::resetProcessState();
  std::string why;
  if (!play::openProgressStore(dir, &why)) _exit(2);
  store::current().setInt("Coin", game.startCoins);
  play::RunOptions run;
  run.dataDir = dir;
  run.seconds = game.seconds;
  run.inputScript = std::string(PT_SOURCE_DIR) + "/tests/data/" + game.script;
  int64_t frame = 0;
  play::runHeadless(run, [&](engine::Engine&) {
    using game::GlobalValuesManager;
    Snapshot s;
    s.frame = ++frame;
    s.coin = GlobalValuesManager::coin;
    s.choseSkin = GlobalValuesManager::choseSkin;
    s.level = GlobalValuesManager::currentLevel;
    s.musicOn = GlobalValuesManager::musicOn ? 1 : 0;
    s.soundOn = GlobalValuesManager::soundOn ? 1 : 0;
    s.unlock1 = store::current().getInt("UnlockSkin1", -1);
    s.unlock3 = store::current().getInt("UnlockSkin3", -1);
    s.videos3 = store::current().getInt("UnlockVideo3", -1);
    char go = 0;
    if (write(reportFd, &s, sizeof s) != sizeof s || !readAll(goFd, &go, 1)) _exit(3);
    return true;
  });
  _exit(0);
}

struct Child {
  pid_t pid = -1;
  int reports = -1;
  int go = -1;
};

Child start(const Game& game, const std::string& dir) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    play(game, dir, up[1], down[0]);
  }
  close(up[1]);
  close(down[0]);
  return {pid, up[0], down[1]};
}

// Reads the saved progress the way the game does at its next start.
Snapshot saved(const std::string& dir) {
  auto s = store::openSqliteStore(dir + "/progress.db");
  Snapshot out;
  out.coin = s->getInt("Coin", -1);
  out.choseSkin = s->getInt("ChoseSkin", -1);
  out.level = s->getInt("CurrentLevel", -1);
  out.musicOn = s->getInt("MusicOn", -1) != 0 ? 1 : 0;
  out.soundOn = s->getInt("SoundOn", -1) != 0 ? 1 : 0;
  out.unlock1 = s->getInt("UnlockSkin1", -1);
  out.unlock3 = s->getInt("UnlockSkin3", -1);
  out.videos3 = s->getInt("UnlockVideo3", -1);
  return out;
}

std::string describe(const Snapshot& s) {
  return "coin " + std::to_string(s.coin) + ", skin " + std::to_string(s.choseSkin) + ", level " +
         std::to_string(s.level) + ", music " + std::to_string(s.musicOn) + ", sound " +
         std::to_string(s.soundOn) + ", unlocked 1/3 " + std::to_string(s.unlock1) + "/" +
         std::to_string(s.unlock3) + ", videos 3 " + std::to_string(s.videos3);
}

class ProgressKill : public ::testing::TestWithParam<Game> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pt_progress_kill_" + std::to_string(getpid()));
    fs::remove_all(root_);
    store::setCurrent(nullptr);  // the parent holds no store while children play
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string freshDir(int round) { return (root_ / ("round" + std::to_string(round))).string(); }

  fs::path root_;
};

TEST_P(ProgressKill, AGameKilledRightAfterAnyChangeOfProgressKeepsThatChange) {
  const Game& game = GetParam();
  // A whole game first, to learn the frames at which progress changes.
  std::vector<Snapshot> changes;
  {
    const std::string dir = freshDir(0);
    Child child = start(game, dir);
    ASSERT_GT(child.pid, 0);
    Snapshot s, last;
    bool first = true;
    while (readAll(child.reports, &s, sizeof s)) {
      if (!first && !s.sameProgress(last)) changes.push_back(s);
      first = false;
      last = s;
      char go = 1;
      if (write(child.go, &go, 1) != 1) break;
    }
    close(child.reports);
    close(child.go);
    int status = -1;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(describe(saved(dir)), describe(last));
    EXPECT_EQ(last.choseSkin, game.endSkin);
    EXPECT_EQ(last.level, game.endLevel);
    EXPECT_EQ(last.musicOn, game.endSettings);
    EXPECT_EQ(last.soundOn, game.endSettings);
  }
  ASSERT_GE(changes.size(), 4u);

  // Every kind of change, and the pickups spread over the run.
  std::vector<Snapshot> targets;
  for (size_t i = 0; i < changes.size(); ++i) {
    const Snapshot& before = i == 0 ? changes[i] : changes[i - 1];
    Snapshot picked = before;
    picked.coin += 10;
    const bool pickup = changes[i].sameProgress(picked);
    if (i == 0 || !pickup || i % 5 == 0) targets.push_back(changes[i]);
  }

  int round = 1;
  for (const Snapshot& target : targets) {
    SCOPED_TRACE("killed after frame " + std::to_string(target.frame) + " (" + describe(target) +
                 ")");
    const std::string dir = freshDir(round++);
    Child child = start(game, dir);
    ASSERT_GT(child.pid, 0);
    Snapshot s;
    bool reached = false;
    while (readAll(child.reports, &s, sizeof s)) {
      if (s.frame == target.frame) {
        reached = true;
        break;  // the child waits for its go, which never comes
      }
      char go = 1;
      if (write(child.go, &go, 1) != 1) break;
    }
    kill(child.pid, SIGKILL);
    close(child.reports);
    close(child.go);
    int status = -1;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(describe(s), describe(target)) << "the game is not repeatable";
    engine::LogCapture log;
    EXPECT_EQ(describe(saved(dir)), describe(target));
    EXPECT_EQ(log.count("cannot be used"), 0);
  }
}

// The journey ends with skin 1 bought and chosen on level 2; the other game switches both
// settings off and unlocks and chooses skin 3 with two videos.
INSTANTIATE_TEST_SUITE_P(Games, ProgressKill,
                         ::testing::Values(Game{"journey_revive_win_shop.json", 23, 5000, 1, 2, 1},
                                           Game{"settings_and_video_unlock.json", 10, 0, 3, 1, 0}),
                         [](const ::testing::TestParamInfo<Game>& p) {
                           return p.index == 0 ? std::string("Journey")
                                               : std::string("SettingsAndVideoUnlock");
                         });

}  // namespace
