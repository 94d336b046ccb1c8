// The game's 17 sound clips by sound id: the file each is written to, what it is, and the
// synthesiser that makes it (tones, noise bursts and a short looping tune; no recorded audio is
// shipped). The game's clips and the sound maker's WAV files come from the same synthesiser.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace content {

struct SoundEntry {
  int id;
  const char* file;  // file name in the sound folder
  const char* what;
};

inline constexpr std::array<SoundEntry, 17> kSounds = {{
    {0, "00_music.wav", "background music, a short looping tune"},
    {1, "01_pickup.wav", "money picked up"},
    {2, "02_game_over.wav", "game over"},
    {3, "03_wrong_gate.wav", "wrong colour gate"},
    {4, "04_click.wav", "button click"},
    {5, "05_win.wav", "level won"},
    {6, "06_hit.wav", "character hit by an enemy"},
    {7, "07_sparkle_buy.wav", "purchase; first sparkle"},
    {8, "08_sparkle.wav", "sparkle variant"},
    {9, "09_sparkle.wav", "sparkle variant"},
    {10, "10_cheer.wav", "character cheer"},
    {11, "11_cheer.wav", "character cheer"},
    {12, "12_cheer.wav", "character cheer"},
    {13, "13_cheer.wav", "character cheer"},
    {14, "14_cheer.wav", "character cheer"},
    {15, "15_cheer.wav", "character cheer"},
    {16, "16_cheer.wav", "character cheer"},
}};

inline constexpr int kSoundSampleRate = 44100;

// Sound `id`'s samples (0 .. 16) at kSoundSampleRate, mono, in [-1, 1]; each clip's peak is
// below full scale. The same every call.
std::vector<float> synthesiseSound(int id);
// How many samples synthesiseSound(id) gives, found without synthesising (the length each sound
// is made to).
size_t soundSampleCount(int id);
// The same as 16-bit samples, as the sound files hold them.
std::vector<int16_t> synthesiseSoundPcm16(int id);

}  // namespace content
