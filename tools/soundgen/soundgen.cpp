// soundgen: writes the game's 17 sound clips, as the game's synthesiser makes them, as 16-bit
// mono WAV files into one folder. Run at build time; no recorded audio is shipped.
//   soundgen OUTPUT_DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "content/sound_bank.h"
#include "platform/engine/audio_mixdown.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: soundgen OUTPUT_DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "soundgen: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  for (const auto& s : content::kSounds) {
    std::string why;
    if (!engine::writeWavFile((dir / s.file).string(), content::synthesiseSoundPcm16(s.id),
                              content::kSoundSampleRate, &why)) {
      std::fprintf(stderr, "soundgen: %s\n", why.c_str());
      return 1;
    }
  }
  return 0;
}
