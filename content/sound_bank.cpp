#include "content/sound_bank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace content {

namespace {

constexpr double kRate = kSoundSampleRate;
constexpr double kTau = 6.283185307179586;

using Buffer = std::vector<float>;

// The number of samples in `seconds` of sound.
size_t sampleCount(double seconds) {
  return static_cast<size_t>(seconds * kRate + 0.5);
}

// The tune's beat at 120 beats per minute; it lasts 16 beats.
constexpr double kBeat = 0.5;

// How long a cheer variant's voice lasts; its clip is 0.1 s longer.
constexpr double cheerVoiceLength(int variant) {
  return 0.7 + 0.05 * (variant % 4);
}

// Attack-decay envelope: rises over `attack`, then falls exponentially with `decay` seconds.
double envelope(double t, double length, double attack, double decay) {
  if (t < 0 || t > length) return 0;
  double a = attack > 0 ? std::min(1.0, t / attack) : 1.0;
  double d = std::exp(-std::max(0.0, t - attack) / decay);
  double tail = std::min(1.0, (length - t) / 0.01);  // no click at the end
  return a * d * tail;
}

enum class Wave { Sine, Square, Saw, Triangle };

double oscillator(Wave w, double phase) {
  double p = phase - std::floor(phase);
  switch (w) {
    case Wave::Sine:
      return std::sin(kTau * p);
    case Wave::Square:
      return p < 0.5 ? 0.6 : -0.6;
    case Wave::Saw:
      return 0.7 * (2 * p - 1);
    case Wave::Triangle:
      return 4 * std::abs(p - 0.5) - 1;
  }
  return 0;
}

// Adds a note at `start` seconds: frequency glides from f0 to f1 over its length.
void note(Buffer& b, double start, double length, double f0, double f1, double gain, Wave w,
          double attack = 0.005, double decay = 0.2) {
  size_t s0 = static_cast<size_t>(start * kRate);
  size_t n = static_cast<size_t>(length * kRate);
  double phase = 0;
  for (size_t i = 0; i < n && s0 + i < b.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    double f = f0 + (f1 - f0) * (t / length);
    phase += f / kRate;
    b[s0 + i] +=
        static_cast<float>(gain * envelope(t, length, attack, decay) * oscillator(w, phase));
  }
}

// Adds filtered noise (a one-pole low-pass with coefficient `smooth`, 0 = white).
void noise(Buffer& b, double start, double length, double gain, double smooth, double decay,
           uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  size_t s0 = static_cast<size_t>(start * kRate);
  size_t n = static_cast<size_t>(length * kRate);
  double y = 0;
  for (size_t i = 0; i < n && s0 + i < b.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    y = smooth * y + (1 - smooth) * u(gen);
    b[s0 + i] += static_cast<float>(gain * envelope(t, length, 0.002, decay) * y);
  }
}

double midi(int n) {
  return 440.0 * std::pow(2.0, (n - 69) / 12.0);
}

// Scales the buffer so its peak is `peak`.
void normalize(Buffer& b, double peak) {
  float m = 0;
  for (float v : b) m = std::max(m, std::abs(v));
  if (m <= 0) return;
  for (float& v : b) v = static_cast<float>(v / m * peak);
}

// A four-bar tune at 120 beats per minute: melody, bass and a soft hi-hat. It ends exactly
// where it began so that it loops without a seam.
void music(Buffer& b, int) {
  const double beat = kBeat;
  const int melody[] = {72, 76, 79, 76, 74, 77, 81, 77, 76, 79, 84, 79, 77, 74, 71, 74,
                        72, 76, 79, 83, 81, 77, 74, 77, 79, 76, 72, 76, 74, 71, 67, 71};
  for (int i = 0; i < 32; ++i)
    note(b, i * beat / 2, beat / 2 * 0.95, midi(melody[i]), midi(melody[i]), 0.22, Wave::Triangle,
         0.01, 0.18);
  const int bass[] = {48, 53, 55, 48};
  for (int bar = 0; bar < 4; ++bar)
    for (int k = 0; k < 4; ++k) {
      int n = bass[bar] + (k % 2 ? 7 : 0);
      note(b, (bar * 4 + k) * beat, beat * 0.9, midi(n), midi(n), 0.3, Wave::Sine, 0.01, 0.3);
    }
  for (int i = 0; i < 32; ++i)
    noise(b, i * beat / 2, 0.05, i % 2 ? 0.05 : 0.09, 0.0, 0.015, 100 + static_cast<uint32_t>(i));
  normalize(b, 0.7);
}

void pickup(Buffer& b, int) {  // a bright two-note chime
  note(b, 0.0, 0.12, midi(83), midi(83), 0.5, Wave::Square, 0.002, 0.08);
  note(b, 0.07, 0.28, midi(88), midi(88), 0.5, Wave::Square, 0.002, 0.12);
  normalize(b, 0.8);
}

void gameOver(Buffer& b, int) {  // a falling, slowing phrase
  const int notes[] = {67, 66, 65, 64};
  for (int i = 0; i < 4; ++i)
    note(b, i * 0.3, i == 3 ? 0.7 : 0.3, midi(notes[i]), midi(notes[i] - (i == 3 ? 2 : 0)), 0.5,
         Wave::Saw, 0.01, i == 3 ? 0.5 : 0.25);
  normalize(b, 0.8);
}

void wrongGate(Buffer& b, int) {  // a low buzzer
  note(b, 0, 0.5, 110, 98, 0.6, Wave::Square, 0.005, 0.4);
  note(b, 0, 0.5, 116.5, 104, 0.4, Wave::Square, 0.005, 0.4);
  normalize(b, 0.8);
}

void click(Buffer& b, int) {  // a short wooden tick
  note(b, 0, 0.06, 1800, 900, 0.6, Wave::Sine, 0.0005, 0.012);
  noise(b, 0, 0.02, 0.3, 0.3, 0.005, 7);
  normalize(b, 0.7);
}

void win(Buffer& b, int) {  // a rising fanfare
  const int notes[] = {60, 64, 67, 72};
  for (int i = 0; i < 4; ++i)
    note(b, i * 0.12, i == 3 ? 1.0 : 0.16, midi(notes[i]), midi(notes[i]), 0.5, Wave::Square, 0.005,
         i == 3 ? 0.6 : 0.12);
  note(b, 0.36, 1.1, midi(76), midi(76), 0.3, Wave::Triangle, 0.01, 0.6);
  note(b, 0.36, 1.1, midi(79), midi(79), 0.3, Wave::Triangle, 0.01, 0.6);
  normalize(b, 0.8);
}

void hit(Buffer& b, int) {  // a thump with a noisy crack
  note(b, 0, 0.4, 160, 45, 0.9, Wave::Sine, 0.001, 0.12);
  noise(b, 0, 0.25, 0.6, 0.5, 0.05, 11);
  normalize(b, 0.85);
}

void sparkle(Buffer& b, int variant) {  // quick high arpeggio, a little different each time
  const int roots[] = {84, 86, 88};
  int r = roots[variant % 3];
  const int steps[] = {0, 4, 7, 12, 16};
  for (int i = 0; i < 5; ++i)
    note(b, i * 0.06, 0.4, midi(r + steps[i]), midi(r + steps[i]), 0.35, Wave::Sine, 0.002, 0.15);
  noise(b, 0, 0.6, 0.06, 0.0, 0.2, 200 + static_cast<uint32_t>(variant));
  normalize(b, 0.7);
}

// A voiced "yay": a buzzy source with a rising then falling pitch through two resonances, over
// a crowd-like noise bed. Each variant has its own pitch and length.
void cheer(Buffer& b, int variant) {
  const double length = cheerVoiceLength(variant);
  double base = 220 + 25 * variant;
  size_t n = static_cast<size_t>(length * kRate);
  double phase = 0;
  // Two resonators (formants near 700 Hz and 1200 Hz) on a pulse train.
  double y1[2] = {0, 0}, y2[2] = {0, 0};
  auto resonator = [](double x, double f, double bw, double* y) {
    double r = std::exp(-kTau * bw / kRate);
    double c = 2 * r * std::cos(kTau * f / kRate);
    double out = x + c * y[0] - r * r * y[1];
    y[1] = y[0];
    y[0] = out;
    return out * (1 - r);
  };
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    double shape = std::sin(3.14159 * t / length);
    double f = base * (1 + 0.35 * shape);
    phase += f / kRate;
    double src = oscillator(Wave::Saw, phase);
    double v =
        resonator(src, 700 + 150 * shape, 90, y1) + resonator(src, 1200 + 200 * shape, 120, y2);
    b[i] += static_cast<float>(v * envelope(t, length, 0.04, 0.5));
  }
  noise(b, 0, length, 0.15, 0.7, 0.4, 300 + static_cast<uint32_t>(variant));
  normalize(b, 0.75);
}

// Each sound's length and the generator that fills a silent buffer of that length. The
// length is known without synthesising, so a clip can be timed before (or without) its samples.
struct Recipe {
  double seconds;
  void (*render)(Buffer&, int variant);
  int variant;
};

constexpr std::array<Recipe, kSounds.size()> kRecipes = {{
    {16 * kBeat, music, 0},
    {0.35, pickup, 0},
    {1.6, gameOver, 0},
    {0.5, wrongGate, 0},
    {0.06, click, 0},
    {1.5, win, 0},
    {0.45, hit, 0},
    {0.8, sparkle, 0},
    {0.8, sparkle, 1},
    {0.8, sparkle, 2},
    {cheerVoiceLength(0) + 0.1, cheer, 0},
    {cheerVoiceLength(1) + 0.1, cheer, 1},
    {cheerVoiceLength(2) + 0.1, cheer, 2},
    {cheerVoiceLength(3) + 0.1, cheer, 3},
    {cheerVoiceLength(4) + 0.1, cheer, 4},
    {cheerVoiceLength(5) + 0.1, cheer, 5},
    {cheerVoiceLength(6) + 0.1, cheer, 6},
}};

const Recipe& recipe(int id) {
  return kRecipes.at(static_cast<size_t>(id));
}

}  // namespace

size_t soundSampleCount(int id) {
  return sampleCount(recipe(id).seconds);
}

std::vector<float> synthesiseSound(int id) {
  const Recipe& r = recipe(id);
  Buffer b(sampleCount(r.seconds), 0.0f);
  r.render(b, r.variant);
  return b;
}

std::vector<int16_t> synthesiseSoundPcm16(int id) {
  std::vector<float> wave = synthesiseSound(id);
  std::vector<int16_t> pcm(wave.size());
  std::transform(wave.begin(), wave.end(), pcm.begin(), [](float v) {
    return static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
  });
  return pcm;
}

}  // namespace content
