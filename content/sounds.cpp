#include "content/sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/sdl/sound_files.h"

namespace content {

namespace {

constexpr int kClipCount = static_cast<int>(sdl::kSounds.size());
constexpr int kRate = sdl::kSampleRate;
constexpr double kTau = 6.283185307179586;

// One placeholder: a tone of `hz` (gliding to `hzEnd`) for `seconds`, faded in and out.
struct Tone {
  float seconds;
  double hz;
  double hzEnd;
};

// By sound id. The music is a longer, quieter tone so a loop is easy to hear.
constexpr Tone kTones[kClipCount] = {
    {4.0f, 220.0, 220.0},     // 0 music
    {0.15f, 880.0, 1320.0},   // 1 money
    {0.8f, 440.0, 110.0},     // 2 game over
    {0.3f, 200.0, 150.0},     // 3 wrong gate
    {0.05f, 1000.0, 1000.0},  // 4 click
    {0.9f, 523.0, 1046.0},    // 5 win
    {0.25f, 120.0, 60.0},     // 6 hit
    {0.3f, 1568.0, 2093.0},   // 7 buy, first sparkle
    {0.3f, 1760.0, 2349.0},   // 8 sparkle
    {0.3f, 1976.0, 2637.0},   // 9 sparkle
    {0.4f, 392.0, 523.0},     // 10..16 cheers
    {0.4f, 440.0, 587.0},    {0.4f, 494.0, 659.0}, {0.4f, 523.0, 698.0},
    {0.4f, 587.0, 784.0},    {0.4f, 659.0, 880.0}, {0.4f, 698.0, 932.0},
};

std::string stem(const char* file) {
  std::string s = file;
  auto dot = s.rfind('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

std::shared_ptr<engine::AudioClip> synthesise(int id) {
  const Tone& tone = kTones[id];
  auto clip = std::make_shared<engine::AudioClip>();
  clip->name = stem(sdl::kSounds[static_cast<size_t>(id)].file);
  clip->duration = tone.seconds;
  clip->sampleRate = kRate;
  clip->channels = 1;
  const int n = static_cast<int>(tone.seconds * kRate);
  const double fade = std::min(0.01, tone.seconds / 4.0) * kRate;
  const double amplitude = id == 0 ? 0.25 : 0.5;
  clip->samples.resize(static_cast<size_t>(n));
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    double share = static_cast<double>(i) / n;
    double hz = tone.hz + (tone.hzEnd - tone.hz) * share;
    phase += kTau * hz / kRate;
    double env = std::min({1.0, i / fade, (n - i) / fade});
    clip->samples[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::sin(phase) * env * amplitude * 32767.0);
  }
  return clip;
}

// Synthesised once per process; every engine shares the same clips.
const std::vector<std::shared_ptr<engine::AudioClip>>& clips() {
  static const std::vector<std::shared_ptr<engine::AudioClip>> all = [] {
    std::vector<std::shared_ptr<engine::AudioClip>> v;
    for (int id = 0; id < kClipCount; ++id) v.push_back(synthesise(id));
    return v;
  }();
  return all;
}

}  // namespace

std::string soundClipPath(int soundId) {
  return "Sounds/" + std::to_string(soundId);
}

void registerSounds(engine::Engine& e) {
  const auto& all = clips();
  for (int id = 0; id < kClipCount; ++id)
    e.resources().add<engine::AudioClip>(soundClipPath(id), all[static_cast<size_t>(id)]);
}

std::vector<std::shared_ptr<engine::AudioClip>> soundClipList(engine::Engine& e) {
  if (!e.resources().load<engine::AudioClip>(soundClipPath(kClipCount - 1))) registerSounds(e);
  std::vector<std::shared_ptr<engine::AudioClip>> list;
  for (int id = 0; id < kClipCount; ++id)
    list.push_back(e.resources().load<engine::AudioClip>(soundClipPath(id)));
  return list;
}

}  // namespace content
