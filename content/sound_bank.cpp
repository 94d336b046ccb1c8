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

Buffer silence(double seconds) {
  return Buffer(static_cast<size_t>(seconds * kRate + 0.5), 0.0f);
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
Buffer music() {
  const double beat = 0.5;
  Buffer b = silence(16 * beat);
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
  return b;
}

Buffer pickup() {  // a bright two-note chime
  Buffer b = silence(0.35);
  note(b, 0.0, 0.12, midi(83), midi(83), 0.5, Wave::Square, 0.002, 0.08);
  note(b, 0.07, 0.28, midi(88), midi(88), 0.5, Wave::Square, 0.002, 0.12);
  normalize(b, 0.8);
  return b;
}

Buffer gameOver() {  // a falling, slowing phrase
  Buffer b = silence(1.6);
  const int notes[] = {67, 66, 65, 64};
  for (int i = 0; i < 4; ++i)
    note(b, i * 0.3, i == 3 ? 0.7 : 0.3, midi(notes[i]), midi(notes[i] - (i == 3 ? 2 : 0)), 0.5,
         Wave::Saw, 0.01, i == 3 ? 0.5 : 0.25);
  normalize(b, 0.8);
  return b;
}

Buffer wrongGate() {  // a low buzzer
  Buffer b = silence(0.5);
  note(b, 0, 0.5, 110, 98, 0.6, Wave::Square, 0.005, 0.4);
  note(b, 0, 0.5, 116.5, 104, 0.4, Wave::Square, 0.005, 0.4);
  normalize(b, 0.8);
  return b;
}

Buffer click() {  // a short wooden tick
  Buffer b = silence(0.06);
  note(b, 0, 0.06, 1800, 900, 0.6, Wave::Sine, 0.0005, 0.012);
  noise(b, 0, 0.02, 0.3, 0.3, 0.005, 7);
  normalize(b, 0.7);
  return b;
}

Buffer win() {  // a rising fanfare
  Buffer b = silence(1.5);
  const int notes[] = {60, 64, 67, 72};
  for (int i = 0; i < 4; ++i)
    note(b, i * 0.12, i == 3 ? 1.0 : 0.16, midi(notes[i]), midi(notes[i]), 0.5, Wave::Square, 0.005,
         i == 3 ? 0.6 : 0.12);
  note(b, 0.36, 1.1, midi(76), midi(76), 0.3, Wave::Triangle, 0.01, 0.6);
  note(b, 0.36, 1.1, midi(79), midi(79), 0.3, Wave::Triangle, 0.01, 0.6);
  normalize(b, 0.8);
  return b;
}

Buffer hit() {  // a thump with a noisy crack
  Buffer b = silence(0.45);
  note(b, 0, 0.4, 160, 45, 0.9, Wave::Sine, 0.001, 0.12);
  noise(b, 0, 0.25, 0.6, 0.5, 0.05, 11);
  normalize(b, 0.85);
  return b;
}

Buffer sparkle(int variant) {  // quick high arpeggio, a little different each time
  Buffer b = silence(0.8);
  const int roots[] = {84, 86, 88};
  int r = roots[variant % 3];
  const int steps[] = {0, 4, 7, 12, 16};
  for (int i = 0; i < 5; ++i)
    note(b, i * 0.06, 0.4, midi(r + steps[i]), midi(r + steps[i]), 0.35, Wave::Sine, 0.002, 0.15);
  noise(b, 0, 0.6, 0.06, 0.0, 0.2, 200 + static_cast<uint32_t>(variant));
  normalize(b, 0.7);
  return b;
}

// A voiced "yay": a buzzy source with a rising then falling pitch through two resonances, over
// a crowd-like noise bed. Each variant has its own pitch and length.
Buffer cheer(int variant) {
  double length = 0.7 + 0.05 * (variant % 4);
  Buffer b = silence(length + 0.1);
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
  return b;
}

}  // namespace

std::vector<float> synthesiseSound(int id) {
  switch (id) {
    case 0:
      return music();
    case 1:
      return pickup();
    case 2:
      return gameOver();
    case 3:
      return wrongGate();
    case 4:
      return click();
    case 5:
      return win();
    case 6:
      return hit();
    case 7:
    case 8:
    case 9:
      return sparkle(id - 7);
    default:
      return cheer(id - 10);
  }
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
