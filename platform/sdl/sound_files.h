// The game's 17 sound clips by sound id: the file each is written to and what it is. The sound
// maker synthesises them at build time; the window loads them. Header only, no SDL.
#pragma once

#include <array>

namespace sdl {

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

inline constexpr int kSampleRate = 44100;

}  // namespace sdl
