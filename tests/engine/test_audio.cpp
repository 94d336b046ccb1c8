// Audio sources over the recording backend: restarts, pause and stop, clips that end after
// their duration as engine frames pass, looping, and what the recorder keeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/audio.h"
#include "platform/engine/audio_mixdown.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

using namespace engine;
using Kind = RecordingAudioBackend::Kind;

namespace {

// The clip gets a name and a duration but no samples, so the tests built on it depend on the
// duration alone.
std::shared_ptr<AudioClip> clipOf(const std::string& name, float seconds) {
  auto c = std::make_shared<AudioClip>();
  c->name = name;
  c->duration = seconds;
  return c;
}

class Audio : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void TearDown() override {}

  // Each call makes its own object, so two sources in one test have separate ids. The source stays
  // silent until the test calls play, which leaves room to set its volume or clip first.
  AudioSource* source(const std::string& clip, float seconds, bool loop = false) {
    auto* s = e.createObject("src")->addComponent<AudioSource>();
    s->clip = clipOf(clip, seconds);
    s->setLoop(loop);
    return s;
  }
  // The recorder pointer is null once another kind of backend has been set, so a test that swaps
  // the backend must not call this afterwards.
  RecordingAudioBackend& rec() { return *AudioSystem::of(e).recorder(); }
  // The default step of 0.25 is exact in binary, so four frames add up to exactly one second and
  // the tests can count frames without rounding.
  void run(int frames, float dt = 0.25f) {
    for (int i = 0; i < frames; ++i) e.frame(dt);
  }

  // Declared after quiet_ and therefore destroyed before it, so the console is still quiet while
  // the engine is torn down.
  Engine e;
};

}  // namespace

TEST_F(Audio, ClipThatDoesNotLoopStopsPlayingOnceItsDurationHasPassed) {
  AudioSource* s = source("coin", 1.0f);
  s->play();
  std::vector<bool> playing;
  // The state is read after each frame: at 0.25, 0.5 and 0.75 s the clip plays, and the fourth
  // frame reaches 1.0 s and ends it. The clip ends on reaching its duration, not on passing it.
  for (int i = 0; i < 6; ++i) {
    e.frame(0.25f);
    playing.push_back(s->isPlaying());
  }
  EXPECT_EQ(playing, (std::vector<bool>{true, true, true, false, false, false}));
  int ended = 0;
  // Two more frames run after the end, so a count of one also shows that the end is not reported
  // again on later frames.
  for (auto& c : rec().calls()) ended += c.kind == Kind::Ended ? 1 : 0;
  EXPECT_EQ(ended, 1);
}

TEST_F(Audio, FrameDelaysThatDoNotSumExactlyStillEndTheClipOnTime) {
  AudioSource* s = source("gate", 1.0f);
  s->play();
  // 0.1 has no exact binary form, so ten steps need not add up to exactly 1. The clip must still
  // play at about 0.9 s and be over on the tenth frame, neither one early nor one late.
  run(9, 0.1f);
  EXPECT_TRUE(s->isPlaying());
  run(1, 0.1f);
  EXPECT_FALSE(s->isPlaying());
}

TEST_F(Audio, PlayAlwaysRestartsTheClipFromItsBeginning) {
  AudioSource* s = source("music", 2.0f);
  s->play();
  run(6);  // 1.5 s in
  EXPECT_NEAR(rec().position(s->sourceId()), 1.5, 1e-6);
  s->play();
  // No frame has run since the second play, so the position goes back to zero within the call
  // itself.
  EXPECT_NEAR(rec().position(s->sourceId()), 0, 1e-9);
  run(7);  // 1.75 s after the restart: still going, though 3.25 s since the first start
  EXPECT_TRUE(s->isPlaying());
  run(1);
  EXPECT_FALSE(s->isPlaying());
  EXPECT_EQ(rec().playedClips(), (std::vector<std::string>{"music", "music"}));
}

TEST_F(Audio, PauseHoldsThePositionUnpauseGoesOnAndStopEndsPlayback) {
  AudioSource* s = source("music", 1.0f);
  s->play();
  // Two frames bring the position to 0.5 s. The twenty paused frames add nothing, so after the
  // resume one frame gives 0.75 s and the next gives 1.0 s, where the clip ends.
  run(2);
  s->pause();
  EXPECT_FALSE(s->isPlaying());
  run(20);  // paused time does not count
  EXPECT_NEAR(rec().position(s->sourceId()), 0.5, 1e-6);
  s->unPause();
  EXPECT_TRUE(s->isPlaying());
  run(1);
  EXPECT_TRUE(s->isPlaying());
  run(1);
  EXPECT_FALSE(s->isPlaying());

  s->play();
  run(1);
  s->stop();
  EXPECT_FALSE(s->isPlaying());
  s->unPause();  // nothing to resume after a stop
  EXPECT_FALSE(s->isPlaying());
  // Play after a pause starts over rather than resuming.
  s->play();
  run(2);
  s->pause();
  s->play();
  EXPECT_TRUE(s->isPlaying());
  EXPECT_NEAR(rec().position(s->sourceId()), 0, 1e-9);
}

TEST_F(Audio, LoopingClipPlaysOnUntilStoppedAndEndsAtThePassWhenLoopingIsSwitchedOff) {
  AudioSource* s = source("bk", 1.0f, true);
  s->play();
  run(10);  // 2.5 passes
  EXPECT_TRUE(s->isPlaying());
  EXPECT_NEAR(rec().position(s->sourceId()), 0.5, 1e-6);
  // Switching looping off lets the current pass finish. The position within the pass is 0.5 s, so
  // two frames remain; measured by the 2.5 s played in total, the clip would already be over.
  s->setLoop(false);
  run(1);
  EXPECT_TRUE(s->isPlaying());
  run(1);
  EXPECT_FALSE(s->isPlaying());
}

TEST_F(Audio, PlaybackRunsOnRealTimeWhenTheGameIsFrozen) {
  AudioSource* s = source("fail", 0.5f);
  // With a time scale of zero, scaled game time stands still, so the clip can reach its 0.5 s in
  // two frames only by unscaled frame time.
  e.time().timeScale = 0;
  s->play();
  run(2);
  EXPECT_FALSE(s->isPlaying());
}

TEST_F(Audio, RecorderKeepsEveryCallWithClipVolumeLoopAndTime) {
  AudioSource* a = source("bk", 10.0f, true);
  a->setVolume(0.6f);
  AudioSource* b = source("coin", 1.0f);
  // Both volumes are set before play and add no entry of their own: the first recorded call is a
  // Play. The clamped value shows up later as 1.0 in the entry for this source.
  b->setVolume(1.5f);  // clamped
  a->play();
  run(2);
  b->play();
  a->pause();
  a->unPause();
  a->setVolume(0.2f);
  a->stop();

  const auto& calls = rec().calls();
  // Stops the test on a wrong count, because the loop below uses the same index for the six
  // expected rows. No frame runs after the second play, so no Ended entry joins them.
  ASSERT_EQ(calls.size(), 6u);
  struct Want {
    Kind kind;
    int source;
    std::string clip;
    float volume;
    bool loop;
    double time;
  };
  // Time is the recorder's running time, not the position in the clip: the second source starts at
  // 0.5 because two frames had passed. Each entry holds the volume in force after its call, so the
  // Stop carries 0.2.
  const Want want[] = {
      {Kind::Play, a->sourceId(), "bk", 0.6f, true, 0},
      {Kind::Play, b->sourceId(), "coin", 1.0f, false, 0.5},
      {Kind::Pause, a->sourceId(), "bk", 0.6f, true, 0.5},
      {Kind::Resume, a->sourceId(), "bk", 0.6f, true, 0.5},
      {Kind::SetVolume, a->sourceId(), "bk", 0.2f, true, 0.5},
      {Kind::Stop, a->sourceId(), "bk", 0.2f, true, 0.5},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].kind, want[i].kind);
    EXPECT_EQ(calls[i].sourceId, want[i].source);
    EXPECT_EQ(calls[i].clip, want[i].clip);
    EXPECT_FLOAT_EQ(calls[i].volume, want[i].volume);
    EXPECT_EQ(calls[i].loop, want[i].loop);
    EXPECT_NEAR(calls[i].time, want[i].time, 1e-6);
  }
  EXPECT_NE(a->sourceId(), b->sourceId());
  // The resume is not counted as a play.
  EXPECT_EQ(rec().plays().size(), 2u);
  rec().clear();
  EXPECT_TRUE(rec().calls().empty());
}

TEST_F(Audio, SourcesThatAreHiddenDestroyedOrWithoutAClipDoNotPlay) {
  AudioSource* hidden = source("a", 5.0f);
  AudioSource* destroyed = source("b", 5.0f);
  AudioSource* noClip = source("c", 5.0f);
  noClip->clip = nullptr;
  hidden->play();
  destroyed->play();
  noClip->play();
  EXPECT_FALSE(noClip->isPlaying());

  hidden->gameObject().setActive(false);
  EXPECT_FALSE(hidden->isPlaying());
  LogCapture logs;
  hidden->play();
  EXPECT_FALSE(hidden->isPlaying());
  EXPECT_TRUE(logs.contains("disabled audio source"));

  // The id is read while the component still exists; after the frame that carries out the
  // destruction, the pointer must not be used.
  int id = destroyed->sourceId();
  e.destroy(&destroyed->gameObject());
  e.frame(0.1f);
  EXPECT_FALSE(rec().isPlaying(id));
  // "a" appears once although it was played twice, so the refused play on the hidden source was
  // not recorded, nor was the one without a clip.
  EXPECT_EQ(rec().playedClips(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Audio, PlayOnAwakeStartsTheSourceEachTimeItIsEnabled) {
  GameObject* o = e.createObject("sfx");
  // Hidden first, so that adding the component does not enable it and the clip and flag are in
  // place when it is first enabled.
  o->setActive(false);
  auto* s = o->addComponent<AudioSource>();
  s->clip = clipOf("cheer", 1.0f);
  s->playOnAwake = true;
  EXPECT_FALSE(s->isPlaying());
  o->setActive(true);
  EXPECT_TRUE(s->isPlaying());
  o->setActive(false);
  o->setActive(true);
  EXPECT_EQ(rec().playedClips(), (std::vector<std::string>{"cheer", "cheer"}));
}

namespace {
// A backend that only counts, to check sources go through whatever backend is set.
struct CountingBackend : AudioBackend {
  int plays = 0, stops = 0;
  // One flag serves all source ids, so this backend suits a test with a single source. Playback
  // here ends by stop alone, not by time.
  bool on = false;
  void play(int, std::shared_ptr<const AudioClip>, float, bool) override {
    ++plays;
    on = true;
  }
  void stop(int) override {
    ++stops;
    on = false;
  }
  void pause(int) override {}
  void resume(int) override {}
  void setVolume(int, float) override {}
  void setLoop(int, bool) override {}
  bool isPlaying(int) const override { return on; }
};
}  // namespace

TEST_F(Audio, SourcesPlayThroughTheBackendThatIsSet) {
  auto backend = std::make_unique<CountingBackend>();
  // Taken before the move, since the unique pointer is empty afterwards. It stays usable while the
  // system holds this backend.
  CountingBackend* raw = backend.get();
  AudioSystem::of(e).setBackend(std::move(backend));
  EXPECT_EQ(AudioSystem::of(e).recorder(), nullptr);
  AudioSource* s = source("x", 1.0f);
  s->play();
  EXPECT_TRUE(s->isPlaying());
  s->stop();
  EXPECT_EQ(raw->plays, 1);
  EXPECT_EQ(raw->stops, 1);
}

// The mixdown track: what a speaker would have played, sample by sample, at a rate of 10 Hz so
// every sample is easy to name.
TEST(AudioMixdown, OverlappingClipsSumAtTheirVolumeLoopPauseAndStopAndTheFileHoldsTheTrack) {
  engine::QuietConsole quiet;
  auto pcm = [](const std::string& name, std::vector<int16_t> samples) {
    auto c = std::make_shared<AudioClip>();
    c->name = name;
    c->sampleRate = 10;
    c->samples = std::move(samples);
    // The duration follows from the sample count: three samples at 10 Hz last 0.3 s.
    c->duration = static_cast<float>(c->samples.size()) / 10.0f;
    return c;
  };
  MixdownAudioBackend mix(10);
  auto ramp = pcm("ramp", {100, 200, 300});
  auto beep = pcm("beep", {1000, 2000});
  mix.play(1, ramp, 1.0f, false);
  mix.advance(0.1);
  mix.play(2, beep, 0.5f, true);  // loops: 1000 2000 1000 2000 ... at half volume
  // Three samples: the ramp gives 200, 300 and then silence, the beep 500, 1000 and 500 at half
  // volume, so the sums are 700, 1300 and 500.
  mix.advance(0.3);
  mix.pause(2);
  mix.advance(0.2);
  mix.resume(2);
  // The beep had played 1000, 2000, 1000 before the pause, so the next sample is 2000, halved to
  // 1000. A restart would give 500 here.
  mix.advance(0.1);
  mix.stop(2);
  mix.advance(0.1);
  const std::vector<float> want = {100,  200 + 500, 300 + 1000, 0 + 500,  // ramp ends
                                   0,    0,                               // beep paused
                                   1000,                                  // goes on where it was
                                   0};                                    // stopped
  EXPECT_EQ(mix.track(), want);
  EXPECT_EQ(mix.playedClips(), (std::vector<std::string>{"ramp", "beep"}));

  // The process id keeps test processes running at the same time from writing to the same file.
  std::string path = (std::filesystem::temp_directory_path() /
                      ("pt_mixdown_" + std::to_string(::getpid()) + ".wav"))
                         .string();
  std::string why;
  ASSERT_TRUE(mix.writeWav(path, &why)) << why;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 44-byte header and two bytes for each of the eight samples make 60 bytes. A shorter file
  // stops the test before the reads below run past its end.
  ASSERT_EQ(bytes.size(), 44u + want.size() * 2);
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
  // Samples are stored low byte first. Going through uint8_t keeps a low byte of 0x80 or more from
  // being sign-extended: 500 is F4 01, and F4 as a negative char would overwrite the high byte.
  auto sampleAt = [&](size_t i) {
    return static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                (static_cast<uint8_t>(bytes[45 + 2 * i]) << 8));
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(sampleAt(i), want[i]) << "sample " << i;
  std::filesystem::remove(path);

  EXPECT_FALSE(mix.writeWav("/nonexistent-dir/x.wav", &why));
  EXPECT_NE(why.find("/nonexistent-dir/x.wav"), std::string::npos) << why;
}

// A mix streamed into its file as it is played holds no track in memory and writes the same
// bytes as the mix kept whole (the limiter carries its gain across frames). A run of an hour
// used to hold 2 GB of samples, and one past 13.5 hours wrote sizes that had wrapped.
TEST(AudioMixdown, AStreamedMixWritesTheSameFileAndKeepsNoTrack) {
  engine::QuietConsole quiet;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("pt_stream_" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(dir);
  auto loud = std::make_shared<AudioClip>();
  loud->name = "loud";
  loud->sampleRate = 100;
  for (int i = 0; i < 150; ++i) loud->samples.push_back(static_cast<int16_t>(i % 7 * 4000));
  loud->duration = 1.5f;
  auto play = [&](MixdownAudioBackend& mix) {
    mix.play(1, loud, 1.0f, true);
    mix.advance(0.37);
    mix.play(2, loud, 0.8f, false);  // the two meet: the limiter turns them down
    for (int i = 0; i < 20; ++i) mix.advance(0.05);
    mix.stop(1);
    mix.advance(0.5);
  };
  auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  MixdownAudioBackend whole(100);
  play(whole);
  std::string why;
  ASSERT_TRUE(whole.writeWav(dir + "/whole.wav", &why)) << why;

  // Through a link, as a user's `--audio-out` may name one: the link stays and names the file.
  std::filesystem::create_symlink("streamed.wav", dir + "/link.wav");
  {
    MixdownAudioBackend streamed(100);
    ASSERT_TRUE(streamed.streamTo(dir + "/link.wav", &why)) << why;
    play(streamed);
    EXPECT_TRUE(streamed.track().empty());
    EXPECT_EQ(streamed.samplesMixed(), whole.track().size());
    EXPECT_TRUE(std::filesystem::exists(dir + "/streamed.wav.part"));
    ASSERT_TRUE(streamed.finishStream(&why)) << why;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.wav"));
  EXPECT_EQ(bytesOf(dir + "/streamed.wav"), bytesOf(dir + "/whole.wav"));
  EXPECT_EQ(bytesOf(dir + "/whole.wav").size(), 44u + 2 * 187);  // 1.87 s at 100 Hz

  // A stream never finished (the run ended with an error first) leaves the older file and no
  // part behind.
  { std::ofstream(dir + "/old.wav") << "older"; }
  {
    MixdownAudioBackend abandoned(100);
    ASSERT_TRUE(abandoned.streamTo(dir + "/old.wav", &why)) << why;
    play(abandoned);
  }
  EXPECT_EQ(bytesOf(dir + "/old.wav"), "older");
  EXPECT_FALSE(std::filesystem::exists(dir + "/old.wav.part"));

  MixdownAudioBackend nowhere(100);
  EXPECT_FALSE(nowhere.streamTo("/nonexistent-dir/x.wav", &why));
  EXPECT_NE(why.find("/nonexistent-dir/x.wav"), std::string::npos) << why;
  std::filesystem::remove_all(dir);
}

// A clip made on demand: the recorder times it by its duration alone and never makes it; the
// mixdown makes it when it first mixes it, once, and mixes what it made.
TEST(AudioMixdown, AClipMadeOnDemandIsMadeOnceByTheMixdownAndNeverByTheRecorder) {
  engine::QuietConsole quiet;
  // Both clips made below share this counter. It is still zero after the engine part, so the later
  // count of one belongs to the mixdown.
  int made = 0;
  auto lazyClip = [&made] {
    auto c = std::make_shared<AudioClip>();
    c->name = "lazy";
    c->sampleRate = 10;
    c->duration = 0.4f;
    c->render = [&made] {
      ++made;
      return std::vector<int16_t>{10, 20, 30, 40};
    };
    return c;
  };

  Engine e;
  auto* s = e.createObject("src")->addComponent<AudioSource>();
  s->clip = lazyClip();
  s->play();
  e.frame(0.25f);
  EXPECT_TRUE(s->isPlaying());
  e.frame(0.25f);
  EXPECT_FALSE(s->isPlaying()) << "ends after its duration, without samples";
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(s->clip->samples.empty());

  MixdownAudioBackend mix(10);
  auto clip = lazyClip();
  mix.play(1, clip, 1.0f, true);
  mix.advance(0.3);
  // The second step crosses the loop point: the first gave 10, 20, 30, this one gives 40, 10, 20.
  // Starting the second pass must not render the clip again.
  mix.advance(0.3);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(mix.track(), (std::vector<float>{10, 20, 30, 40, 10, 20}));
  EXPECT_EQ(clip->pcm(), (std::vector<int16_t>{10, 20, 30, 40}));
  EXPECT_EQ(made, 1);
}

// A frame advances only the sources that play: a long run keeps a voice for every source it
// ever played (hours of play made every frame walk them all). Over random plays, stops,
// pauses, resumes, loop changes and clips ending, the set a frame walks is exactly the voices
// playing and not paused.
TEST(AudioRecorder, AFrameWalksExactlyTheVoicesThatPlay) {
  struct Open : RecordingAudioBackend {
    using RecordingAudioBackend::activeVoices;
    using RecordingAudioBackend::voices;
  } rec;
  std::mt19937 rnd(7);
  auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
  std::vector<std::shared_ptr<AudioClip>> clips = {clipOf("short", 0.1f), clipOf("long", 3.0f),
                                                   clipOf("empty", 0.0f)};
  int ended = 0;
  for (int step = 0; step < 20000; ++step) {
    const int id = pick(400);
    switch (pick(7)) {
      case 0:
      case 1:
        rec.play(id, clips[static_cast<size_t>(pick(3))], 1.0f, pick(4) == 0);
        break;
      case 2:
        rec.stop(id);
        break;
      case 3:
        rec.pause(id);
        break;
      case 4:
        rec.resume(id);
        break;
      case 5:
        rec.setLoop(id, pick(2) == 0);
        break;
      default:
        rec.advance(0.05 * pick(4));
    }
    std::set<int> playing;
    for (const auto& [voice, v] : rec.voices()) {
      if (v.playing && !v.paused) playing.insert(voice);
    }
    ASSERT_EQ(rec.activeVoices(), playing) << "after step " << step;
  }
  for (const auto& c : rec.calls()) ended += c.kind == Kind::Ended;
  EXPECT_GT(ended, 100);  // clips did end along the way
}
