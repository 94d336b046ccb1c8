// The game's sound clips: each is timed from its sound's length before it is synthesised, and
// what it is made of when a mixing backend asks is exactly what the synthesiser (and so the
// sound files) gives. A run that only records what is played never synthesises a clip.
// Each case runs in a process of its own (as ctest runs them), so the process's clips start
// unmade.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "content/sound_bank.h"
#include "content/sounds.h"
#include "platform/engine/audio.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "play/bot.h"
#include "play/runner.h"

namespace {

std::shared_ptr<engine::AudioClip> clipOf(engine::Engine& e, int id) {
  return e.resources().load<engine::AudioClip>(content::soundClipPath(id));
}

// The process's clips in sound-id order, as every engine gets them.
std::vector<std::shared_ptr<engine::AudioClip>> gameClips() {
  engine::Engine e;
  return content::soundClipList(e);
}

TEST(SoundClips, EachClipLastsAsLongAsItsSamplesAndIsMadeOfWhatTheSynthesiserGives) {
  engine::Engine e;
  content::registerSounds(e);
  for (const content::SoundEntry& s : content::kSounds) {
    auto clip = clipOf(e, s.id);
    ASSERT_TRUE(clip) << s.file;
    const std::vector<int16_t> want = content::synthesiseSoundPcm16(s.id);
    EXPECT_EQ(content::soundSampleCount(s.id), want.size()) << s.file;
    EXPECT_EQ(content::synthesiseSound(s.id).size(), want.size()) << s.file;
    // The duration is the one the clip had when it was synthesised at start-up.
    EXPECT_EQ(clip->duration,
              static_cast<float>(static_cast<double>(want.size()) / content::kSoundSampleRate))
        << s.file;
    EXPECT_EQ(clip->sampleRate, content::kSoundSampleRate) << s.file;
    EXPECT_EQ(clip->channels, 1) << s.file;
    EXPECT_EQ(clip->pcm(), want) << s.file;
  }
}

TEST(SoundClips, AHeadlessRunWithoutAudioOutputSynthesisesNoClipAndOneWithItMakesWhatItMixes) {
  engine::QuietConsole quiet;
  engine::resetProcessState();
  const auto clips = gameClips();
  ASSERT_EQ(clips.size(), content::kSounds.size());
  for (const auto& clip : clips)
    if (!clip->samples.empty())
      GTEST_SKIP() << clip->name << " was made by an earlier case in this process (ctest runs each "
                   << "case alone)";

  auto dir = std::filesystem::temp_directory_path() / ("pt_sounds_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  play::RunOptions run;
  run.dataDir = dir.string();
  play::BotOptions options;
  options.level = 1;
  options.quiet = true;
  options.playPanels = true;
  play::BotResult r = play::runBot(run, options);
  EXPECT_EQ(r.outcome, play::BotOutcome::Win) << r.summary();
  for (const auto& clip : clips) EXPECT_TRUE(clip->samples.empty()) << clip->name << " was made";

  // The same run mixed into a file: the music plays from the start, so it is made.
  engine::resetProcessState();
  std::filesystem::remove_all(dir);
  run.audioOut = (dir / "mix.wav").string();
  r = play::runBot(run, options);
  EXPECT_EQ(r.outcome, play::BotOutcome::Win) << r.summary();
  EXPECT_EQ(clips[0]->samples, content::synthesiseSoundPcm16(0));
  std::filesystem::remove_all(dir);
  engine::resetProcessState();
}

}  // namespace
