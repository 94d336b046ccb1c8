// Saved progress survives the game being killed at any moment: the scripted journey (a lost
// run revived, a win rewarded, skin 1 bought and chosen) runs in a child process that stops
// after each frame until told to go on; killed right after a change of the balance, the skin
// or the level, the file holds exactly what the game showed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "content/runner.h"
#include "game/state/GlobalValuesManager.h"
#include "platform/engine/log.h"
#include "platform/store/store.h"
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

  bool sameProgress(const Snapshot& o) const {
    return coin == o.coin && choseSkin == o.choseSkin && level == o.level && musicOn == o.musicOn &&
           soundOn == o.soundOn;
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

// The child: plays the journey on `dir`, reporting the game's progress after each frame and
// waiting for a byte on `goFd` before the next. Never returns.
[[noreturn]] void playJourney(const std::string& dir, int reportFd, int goFd) {
  engine::log::setConsoleEnabled(false);
  testing_support::resetGameAndKit();
  std::string why;
  if (!content::openProgressStore(dir, &why)) _exit(2);
  store::current().setInt("Coin", 5000);  // enough for skin 1
  content::RunOptions run;
  run.dataDir = dir;
  run.seconds = 23;
  run.inputScript = std::string(PT_SOURCE_DIR) + "/tests/data/journey_revive_win_shop.json";
  int64_t frame = 0;
  content::runHeadless(run, [&](engine::Engine&) {
    using game::GlobalValuesManager;
    Snapshot s;
    s.frame = ++frame;
    s.coin = GlobalValuesManager::coin;
    s.choseSkin = GlobalValuesManager::choseSkin;
    s.level = GlobalValuesManager::currentLevel;
    s.musicOn = GlobalValuesManager::musicOn ? 1 : 0;
    s.soundOn = GlobalValuesManager::soundOn ? 1 : 0;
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

Child startJourney(const std::string& dir) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    playJourney(dir, up[1], down[0]);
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
  return out;
}

std::string describe(const Snapshot& s) {
  return "coin " + std::to_string(s.coin) + ", skin " + std::to_string(s.choseSkin) + ", level " +
         std::to_string(s.level) + ", music " + std::to_string(s.musicOn) + ", sound " +
         std::to_string(s.soundOn);
}

class ProgressKill : public ::testing::Test {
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

TEST_F(ProgressKill, AGameKilledRightAfterAnyChangeOfProgressKeepsThatChange) {
  // A whole journey first, to learn the frames at which progress changes.
  std::vector<Snapshot> changes;
  {
    const std::string dir = freshDir(0);
    Child child = startJourney(dir);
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
    EXPECT_EQ(last.choseSkin, 1);
    EXPECT_EQ(last.level, 2);
  }
  // Pickups, the reward, the purchase, the skin chosen and the level moved on.
  ASSERT_GE(changes.size(), 4u);

  // Every kind of change, and the pickups spread over the run.
  std::vector<Snapshot> targets;
  for (size_t i = 0; i < changes.size(); ++i) {
    const Snapshot& before = i == 0 ? changes[i] : changes[i - 1];
    const bool pickup = changes[i].coin == before.coin + 10 &&
                        changes[i].choseSkin == before.choseSkin &&
                        changes[i].level == before.level;
    if (i == 0 || !pickup || i % 5 == 0) targets.push_back(changes[i]);
  }

  int round = 1;
  for (const Snapshot& target : targets) {
    SCOPED_TRACE("killed after frame " + std::to_string(target.frame) + " (" + describe(target) +
                 ")");
    const std::string dir = freshDir(round++);
    Child child = startJourney(dir);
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
    EXPECT_EQ(describe(s), describe(target)) << "the journey is not repeatable";
    engine::LogCapture log;
    EXPECT_EQ(describe(saved(dir)), describe(target));
    EXPECT_EQ(log.count("cannot be used"), 0);
  }
}

}  // namespace
