// The music and sound manager: the delayed music start, the settings, the lazily created
// sources and which of them survive a scene switch, overlapping effects, the cheer rotation,
// the random sparkle, the shared click source and a sound id outside the clip list.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "content/level_scaffold.h"
#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "platform/engine/audio.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "support/game_fixture.h"

using game::GlobalValuesManager;
using game::MusicManager;
using Call = engine::RecordingAudioBackend::Call;

namespace {

// Plays sounds through the one MusicManager and checks what reaches the recording audio backend:
// clip, volume, loop flag and source. Scene A creates the start-up objects and scene B only a
// ground object, so switching from A to B shows which audio objects persist. Every test calls
// start() first, because it saves the settings before A is loaded and the manager exists only
// after that. A sound id is an index into the manager's clipList, and idOf turns a recorded clip
// name back into that index.
class Music : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    e.registerScene("A", [](engine::Engine& en) { content::createStartupObjects(en); });
    e.registerScene("B", [](engine::Engine& en) { en.createObject("Ground"); });
  }
  void TearDown() override { engine::resetProcessState(); }

  // Starts the game on scene A with the given settings saved.
  MusicManager& start(bool musicOn, bool soundOn) {
    // The settings must be stored before the load, since tests call the manager straight
    // afterwards, without running a frame.
    store::current().setInt("MusicOn", musicOn ? 1 : 0);
    store::current().setInt("SoundOn", soundOn ? 1 : 0);
    e.loadScene("A");
    // The reference stays usable after switchTo, because the manager is persistent.
    return *MusicManager::instance;
  }
  void switchTo(const std::string& scene) {
    e.loadScene(scene);
    e.frame(0.02f);
  }

  engine::RecordingAudioBackend& rec() { return *engine::AudioSystem::of(e).recorder(); }
  // The sound id of a recorded clip name.
  int idOf(const std::string& clip) {
    // The first match wins, so this relies on clip names being unique, which the last test checks.
    // A name not in the list gives -1.
    const auto& list = MusicManager::instance->clipList;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->name == clip) return static_cast<int>(i);
    return -1;
  }
  std::vector<int> playedIds() {
    std::vector<int> ids;
    for (const std::string& c : rec().playedClips()) ids.push_back(idOf(c));
    return ids;
  }
  bool exists(const char* name) { return e.find(name) != nullptr; }

  engine::Engine e;
};

}  // namespace

TEST_F(Music, TheMusicStartsOneSecondAfterTheManagersFirstFrameLoopingAtSixTenths) {
  MusicManager& m = start(true, true);
  e.frame(0.1f);  // the first frame: the start step schedules the music
  // Nine more frames bring the time since the scheduling frame to 0.9 s, just short of the start.
  // The frame after the checks completes the second.
  for (int i = 0; i < 9; ++i) e.frame(0.1f);
  EXPECT_TRUE(rec().plays().empty());
  EXPECT_FALSE(exists("BkMusic"));
  e.frame(0.1f);
  ASSERT_EQ(rec().plays().size(), 1u);
  Call c = rec().plays()[0];
  EXPECT_EQ(idOf(c.clip), 0);
  EXPECT_TRUE(c.loop);
  EXPECT_FLOAT_EQ(c.volume, 0.6f);
  ASSERT_TRUE(m.bkMusic);
  EXPECT_EQ(m.bkMusic->gameObject().name(), "BkMusic");
  EXPECT_TRUE(m.bkMusic->gameObject().isPersistent());
  EXPECT_TRUE(m.gameObject().isPersistent());
  EXPECT_TRUE(m.bkMusic->isPlaying());
}

TEST_F(Music, WithMusicOffNoMusicObjectExistsUntilTheSettingIsSwitchedOn) {
  MusicManager& m = start(false, true);
  m.PauseBKMusic();  // before any music: nothing happens
  m.StopBKMusic();
  // Runs 5 s in total, well past the one-second start delay, so the music is absent because of the
  // setting and not because it is early.
  for (int i = 0; i < 100; ++i) e.frame(0.05f);
  EXPECT_FALSE(exists("BkMusic"));
  // calls() is checked instead of plays(), so the earlier pause and stop must not have reached the
  // backend either.
  EXPECT_TRUE(rec().calls().empty());

  GlobalValuesManager::musicOn = true;  // the settings toggle, then its PlayBkMusic
  m.PlayBkMusic();
  EXPECT_TRUE(exists("BkMusic"));
  EXPECT_EQ(playedIds(), std::vector<int>{0});
  // Moves playback away from the beginning; without this, position 0 after the next call would not
  // prove a restart.
  e.frame(0.5f);
  m.PlayBkMusic();  // while playing: restarts from the beginning on the same source
  ASSERT_EQ(rec().plays().size(), 2u);
  EXPECT_EQ(rec().plays()[0].sourceId, rec().plays()[1].sourceId);
  EXPECT_DOUBLE_EQ(rec().position(m.bkMusic->sourceId()), 0.0);
  m.StopBKMusic();
  EXPECT_FALSE(m.bkMusic->isPlaying());
}

TEST_F(Music, WithSoundOffNoEffectPlaysAndNoEffectObjectIsMadeButTheMusicPlays) {
  MusicManager& m = start(true, false);
  m.PlaySound(1, false, 1.0f);
  m.PlayClickSound();
  m.PlayBuySound();
  m.PlaySparkleSound();
  m.PlayCharacterCheerSound();
  m.PauseSound();
  for (const char* name : {"Sound", "ClickSound", "sparkleSound", "cheerSound"})
    EXPECT_FALSE(exists(name)) << name;
  // No frame has run yet, so the delayed music start cannot have added a call. The check has to
  // stay ahead of PlayBkMusic.
  EXPECT_TRUE(rec().calls().empty());
  m.PlayBkMusic();
  EXPECT_EQ(playedIds(), std::vector<int>{0});
}

TEST_F(Music, EachPlaySoundAddsAFreshSourceSoEffectsOverlap) {
  MusicManager& m = start(false, true);
  e.frame(0.02f);
  m.PlaySound(1, false, 1.0f);
  m.PlaySound(3, true, 0.3f);
  ASSERT_TRUE(m.soundObj);
  // The sources are components of one shared "Sound" object and are listed in the order of the
  // PlaySound calls.
  auto sources = m.soundObj->getComponents<engine::AudioSource>();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_TRUE(sources[0]->isPlaying());
  EXPECT_TRUE(sources[1]->isPlaying());
  auto plays = rec().plays();
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_NE(plays[0].sourceId, plays[1].sourceId);
  EXPECT_EQ(idOf(plays[0].clip), 1);
  EXPECT_FLOAT_EQ(plays[0].volume, 1.0f);
  EXPECT_FALSE(plays[0].loop);
  EXPECT_EQ(idOf(plays[1].clip), 3);
  EXPECT_FLOAT_EQ(plays[1].volume, 0.3f);
  EXPECT_TRUE(plays[1].loop);

  m.PauseSound();  // only the first source stops looping
  EXPECT_FALSE(sources[0]->loop());
  EXPECT_TRUE(sources[1]->loop());
  // This source was played without looping, so the check above would hold even if PauseSound did
  // nothing. Switching the loop on makes the second call show a real change.
  sources[0]->setLoop(true);
  m.PauseSound();
  EXPECT_FALSE(sources[0]->loop());
}

TEST_F(Music, CheersRotateTenToSixteenAndRestartAtTenInANewScene) {
  MusicManager& m = start(false, true);
  // Seven calls use up 10 to 16, the eighth wraps to 10 and the tenth plays 12. That leaves
  // cheerSoundId at 13, the next id to play.
  for (int i = 0; i < 10; ++i) m.PlayCharacterCheerSound();
  EXPECT_EQ(playedIds(), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 10, 11, 12}));
  for (const Call& c : rec().plays()) {
    EXPECT_FLOAT_EQ(c.volume, 0.6f);
    EXPECT_FALSE(c.loop);
  }
  EXPECT_EQ(m.cheerSoundId, 13);
  EXPECT_FALSE(m.cheerObj->isPersistent());

  switchTo("B");
  EXPECT_FALSE(m.cheerObj);
  rec().clear();
  m.PlayCharacterCheerSound();
  m.PlayCharacterCheerSound();
  // The rotation stood at 13 before the switch, and the manager itself survived. It restarts at 10
  // because the cheer object has to be made again.
  EXPECT_EQ(playedIds(), (std::vector<int>{10, 11}));
}

TEST_F(Music, TheFirstSparkleIsClipSevenAtSixTenthsAndLaterOnesAreSevenToNineAtSevenTenths) {
  MusicManager& m = start(false, true);
  m.PlaySparkleSound();
  ASSERT_EQ(rec().plays().size(), 1u);
  EXPECT_EQ(idOf(rec().plays()[0].clip), 7);
  EXPECT_FLOAT_EQ(rec().plays()[0].volume, 0.6f);
  rec().clear();

  std::set<int> seen;
  // With an even draw, the chance of missing one given id in 60 tries is (2/3)^60, below one in
  // ten billion, so the set check is stable in practice.
  for (int i = 0; i < 60; ++i) {
    m.PlaySparkleSound();
    Call c = rec().plays().back();
    int id = idOf(c.clip);
    // Here the field holds the id just played, unlike cheerSoundId, which already points to the
    // next one.
    EXPECT_EQ(id, m.sparkleSoundId);
    EXPECT_FLOAT_EQ(c.volume, 0.7f);
    EXPECT_FALSE(c.loop);
    seen.insert(id);
  }
  EXPECT_EQ(seen, (std::set<int>{7, 8, 9}));
  // One persistent source: the next scene's first sparkle is not a "first" one.
  std::set<int> sources;
  for (const Call& c : rec().plays()) sources.insert(c.sourceId);
  EXPECT_EQ(sources.size(), 1u);
  switchTo("B");
  rec().clear();
  m.PlaySparkleSound();
  // The volume tells the cases apart: 0.6 would mean that the source had been created again.
  EXPECT_FLOAT_EQ(rec().plays().at(0).volume, 0.7f);
}

TEST_F(Music, ClickAndBuyShareOnePersistentSourceAtItsDefaultVolume) {
  MusicManager& m = start(false, true);
  m.PlayBuySound();
  m.PlayClickSound();  // cuts the buy sound off
  auto plays = rec().plays();
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(idOf(plays[0].clip), 7);
  EXPECT_EQ(idOf(plays[1].clip), 4);
  EXPECT_EQ(plays[0].sourceId, plays[1].sourceId);
  EXPECT_FLOAT_EQ(plays[1].volume, 1.0f);
  EXPECT_FALSE(plays[1].loop);
  EXPECT_TRUE(m.clickSound->gameObject().isPersistent());
  EXPECT_TRUE(rec().isPlaying(plays[1].sourceId));
}

TEST_F(Music, MusicClickAndSparkleSurviveASceneSwitchWhileSoundAndCheerAreRemade) {
  MusicManager& m = start(true, true);
  m.PlayBkMusic();
  m.PlayClickSound();
  m.PlaySparkleSound();
  m.PlaySound(1, false, 1.0f);
  m.PlayCharacterCheerSound();
  // Raw pointers are kept so that the checks after the switch can tell the same source from a new
  // one of the same kind. They may be used then only because their objects persist.
  engine::AudioSource* music = m.bkMusic.get();
  engine::AudioSource* click = m.clickSound.get();
  engine::AudioSource* sparkle = m.sparkleSound.get();

  switchTo("B");
  EXPECT_EQ(MusicManager::instance.get(), &m);
  EXPECT_EQ(m.bkMusic.get(), music);
  EXPECT_EQ(m.clickSound.get(), click);
  EXPECT_EQ(m.sparkleSound.get(), sparkle);
  EXPECT_TRUE(music->isPlaying());  // the music goes on through the switch
  EXPECT_FALSE(m.soundObj);
  EXPECT_FALSE(m.cheerObj);
  EXPECT_FALSE(exists("Sound"));

  m.PlaySound(2, false, 1.0f);
  ASSERT_TRUE(m.soundObj);
  EXPECT_EQ(m.soundObj->scene()->name(), "B");
  // A count of one shows that the source added in scene A was not carried over.
  EXPECT_EQ(m.soundObj->getComponents<engine::AudioSource>().size(), 1u);
}

TEST_F(Music, ASoundIdOutsideTheClipListLogsAnErrorAndPlaysNothing) {
  MusicManager& m = start(false, true);
  engine::LogCapture cap;
  // Valid ids are 0 to 16, so 17 is the first one past the end.
  for (int id : {17, -1, 1000}) m.PlaySound(id, false, 1.0f);
  EXPECT_TRUE(rec().plays().empty());
  EXPECT_EQ(cap.count("sound id outside the clip list"), 3);
  EXPECT_TRUE(cap.contains("#soundId=17"));

  // Only ids 0 to 4 remain. Sparkles (7 to 9) and cheers (10 to 16) now fall outside the list,
  // while the click, id 4, is the last one still inside.
  m.clipList.resize(5);  // a short list: the later clips are missing
  m.PlaySparkleSound();
  // Nine calls go through the whole rotation of seven and past its wrap, so each cheer id is tried
  // against the short list.
  for (int i = 0; i < 9; ++i) m.PlayCharacterCheerSound();
  EXPECT_TRUE(rec().plays().empty());
  m.PlayClickSound();
  EXPECT_EQ(playedIds(), std::vector<int>{4});
}

TEST_F(Music, EverySoundIdResolvesToItsOwnClipWithADuration) {
  MusicManager& m = start(false, true);
  ASSERT_EQ(m.clipList.size(), 17u);
  std::set<std::string> names;
  for (const auto& clip : m.clipList) {
    ASSERT_TRUE(clip);
    EXPECT_GT(clip->duration, 0.0f) << clip->name;
    // The sample count must equal duration times sample rate, cut down to a whole number.
    EXPECT_EQ(clip->pcm().size(), static_cast<size_t>(clip->duration * clip->sampleRate))
        << clip->name;
    names.insert(clip->name);
  }
  EXPECT_EQ(names.size(), 17u);
  // A non-looping effect reads as stopped once its duration has passed.
  m.PlaySound(4, false, 1.0f);
  engine::AudioSource* click = m.soundObj->getComponent<engine::AudioSource>();
  EXPECT_TRUE(click->isPlaying());
  // One frame slightly longer than the clip carries the clock past its end; the extra 0.01 s
  // avoids landing exactly on the boundary.
  e.frame(m.clipList[4]->duration + 0.01f);
  EXPECT_FALSE(click->isPlaying());
}
