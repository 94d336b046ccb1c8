// Sound output through SDL_mixer under SDL's dummy audio driver: sources overlap, pause,
// resume, stop and change volume; the build's clip files load into the game's sound ids.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "content/sound_bank.h"
#include "content/sounds.h"
#include "platform/engine/audio.h"
#include "platform/engine/audio_mixdown.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/sdl/audio_output.h"

using namespace engine;

namespace {

std::shared_ptr<AudioClip> tone(float seconds) {
  auto c = std::make_shared<AudioClip>();
  c->name = "tone";
  c->duration = seconds;
  c->sampleRate = 22050;
  c->samples.resize(static_cast<size_t>(seconds * 22050));
  for (size_t i = 0; i < c->samples.size(); ++i)
    c->samples[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) * 0.1));
  return c;
}

class MixerOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void SetUp() override {
    std::string why;
    audio = sdl::MixerAudio::open(&why);
    ASSERT_TRUE(audio) << why;
  }
  std::unique_ptr<sdl::MixerAudio> audio;
};

TEST_F(MixerOutput, SourcesOverlapAndPauseResumeAndStopEachOnItsOwn) {
  auto clip = tone(30);
  audio->play(1, clip, 1.0f, false);
  audio->play(2, clip, 0.3f, true);
  EXPECT_TRUE(audio->isPlaying(1));
  EXPECT_TRUE(audio->isPlaying(2));
  audio->pause(1);
  EXPECT_FALSE(audio->isPlaying(1));
  EXPECT_TRUE(audio->isPlaying(2));
  audio->advance(0.1);
  audio->resume(1);
  EXPECT_TRUE(audio->isPlaying(1));
  audio->stop(2);
  EXPECT_FALSE(audio->isPlaying(2));
  EXPECT_TRUE(audio->isPlaying(1));
  audio->setVolume(1, 0.5f);
  audio->setLoop(1, true);
  EXPECT_TRUE(audio->isPlaying(1));
  // Idle sources take every call without effect.
  audio->pause(7);
  audio->resume(7);
  audio->stop(7);
  EXPECT_FALSE(audio->isPlaying(7));
}

TEST_F(MixerOutput, PlayingASourceAgainReplacesItsClipAndManySourcesGetChannels) {
  auto clip = tone(30);
  for (int id = 1; id <= 40; ++id) audio->play(id, clip, 1.0f, false);
  EXPECT_GE(audio->channelCount(), 40);
  for (int id = 1; id <= 40; ++id) EXPECT_TRUE(audio->isPlaying(id)) << id;
  audio->play(1, clip, 1.0f, false);
  EXPECT_TRUE(audio->isPlaying(1));
}

TEST_F(MixerOutput, HoldingSilencesWithoutForgettingWhatTheGamePaused) {
  auto clip = tone(30);
  audio->play(1, clip, 1.0f, true);
  audio->play(2, clip, 1.0f, true);
  audio->pause(2);
  audio->hold(true);
  EXPECT_TRUE(audio->held());
  audio->play(3, clip, 1.0f, false);  // started during the hold: waits for it to end
  audio->hold(false);
  EXPECT_TRUE(audio->isPlaying(1));
  EXPECT_FALSE(audio->isPlaying(2));  // the game's own pause stays
  EXPECT_TRUE(audio->isPlaying(3));
}

// A sound file whose header names a rate of a few hertz is stretched to the device's rate when
// played: 400 KB at 1 Hz would need tens of gigabytes, and the game ended on the failed
// allocation. Such a clip is refused with one warning and stays silent; others still play.
TEST_F(MixerOutput, AClipTooLargeOnceConvertedIsOneWarningAndStaysSilent) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("pt-slow-" + std::to_string(getpid()) + ".wav"))
          .string();
  std::string why;
  ASSERT_TRUE(engine::writeWavFile(path, std::vector<int16_t>(200000, 1000), 1, &why)) << why;
  auto fromFile = std::make_shared<AudioClip>();
  fromFile->name = "slow";
  ASSERT_TRUE(sdl::loadWavInto(*fromFile, path, &why)) << why;
  std::filesystem::remove(path);
  auto silent = std::make_shared<AudioClip>();  // no samples, only a length
  silent->name = "silent";
  silent->sampleRate = 2;
  silent->duration = 1e6f;
  for (const auto& clip : {fromFile, silent}) {
    SCOPED_TRACE(clip->name);
    LogCapture log;
    audio->play(1, clip, 1.0f, true);
    audio->advance(0.1);
    audio->play(1, clip, 1.0f, false);
    EXPECT_FALSE(audio->isPlaying(1));
    EXPECT_EQ(log.count("audio: clip \"" + clip->name + "\""), 1)
        << ::testing::PrintToString(log.texts());
    EXPECT_TRUE(log.contains("it stays silent")) << ::testing::PrintToString(log.texts());
  }
  audio->play(2, tone(1), 1.0f, false);
  EXPECT_TRUE(audio->isPlaying(2));
}

TEST_F(MixerOutput, EngineSourcesPlayThroughTheMixer) {
  Engine e;
  AudioSystem::of(e).setBackend(std::move(audio));
  auto* src = e.createObject("BkMusic")->addComponent<AudioSource>();
  src->clip = tone(30);
  src->setLoop(true);
  src->play();
  e.frame(1.0f / 60);
  EXPECT_TRUE(src->isPlaying());
  src->pause();
  EXPECT_FALSE(src->isPlaying());
  src->unPause();
  EXPECT_TRUE(src->isPlaying());
  src->gameObject().setActive(false);  // disabling a source stops it
  EXPECT_FALSE(src->isPlaying());
}

// The build's files are what the game's own synthesiser makes: a window that reads them plays
// the same clips as a run that never touches them.
TEST(SoundFiles, EveryClipTheBuildMadeLoadsUnderItsSoundIdAsTheGameSynthesisesIt) {
  Engine e;
  content::registerSounds(e);
  std::vector<sdl::SoundFile> files;
  for (const auto& s : content::kSounds)
    files.push_back({s.id, content::soundClipPath(s.id), s.file, s.what});
  int loaded = sdl::loadSoundFiles(e, sdl::defaultSoundDir(), files);
  EXPECT_EQ(loaded, 17);
  for (const auto& s : content::kSounds) {
    auto clip = e.resources().load<AudioClip>(content::soundClipPath(s.id));
    ASSERT_TRUE(clip) << s.id;
    EXPECT_EQ(clip->sampleRate, content::kSoundSampleRate) << s.file;
    EXPECT_EQ(clip->channels, 1) << s.file;
    EXPECT_NEAR(clip->duration,
                static_cast<double>(clip->samples.size()) / content::kSoundSampleRate, 1e-3)
        << s.file;
    EXPECT_EQ(clip->samples, content::synthesiseSoundPcm16(s.id)) << s.file;
    EXPECT_GT(clip->duration, 0.03f) << s.file;
    EXPECT_LT(clip->duration, s.id == 0 ? 30.0f : 2.0f) << s.file;  // effects are short
    int peak = 0;
    for (int16_t v : clip->samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 8000) << s.file << " is silent";
  }
  // The music is long enough to hear as a tune and loops.
  EXPECT_GT(e.resources().load<AudioClip>(content::soundClipPath(0))->duration, 4.0f);
}

// A pipe in the sounds folder once made the game wait for ever at start-up: only plain files
// are handed to the WAV reader.
TEST(SoundFiles, AMissingFileOrAPipeIsAWarningAndLeavesTheClipAsItWas) {
  const std::string pipe =
      (std::filesystem::temp_directory_path() / ("pt-clip-" + std::to_string(getpid()) + ".wav"))
          .string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/nonexistent/clip.wav"), pipe}) {
    AudioClip clip;
    clip.duration = 0.5f;
    std::string why;
    EXPECT_FALSE(sdl::loadWavInto(clip, path, &why));
    EXPECT_EQ(why.rfind("cannot read " + path + ": ", 0), 0u) << why;
    EXPECT_FLOAT_EQ(clip.duration, 0.5f);
  }
  std::filesystem::remove(pipe);
}

}  // namespace
