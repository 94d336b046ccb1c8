#include "platform/engine/audio_mixdown.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/engine/audio_limiter.h"
#include "platform/json/json.h"

namespace engine {

MixdownAudioBackend::MixdownAudioBackend(int sampleRate) : rate_(std::max(1, sampleRate)) {}

void MixdownAudioBackend::advance(double seconds) {
  if (seconds > 0) {
    const size_t from = track_.size();
    const auto end = static_cast<size_t>(std::llround((now() + seconds) * rate_));
    if (end > from) {
      track_.resize(end, 0.0f);
      for (const int id : activeVoices()) {
        const Voice& v = voices().at(id);
        if (!v.clip) continue;
        const AudioClip& clip = *v.clip;
        const std::vector<int16_t>& pcm = clip.pcm();
        const size_t channels = static_cast<size_t>(std::max(1, clip.channels));
        const size_t frames = pcm.size() / channels;
        if (frames == 0) continue;
        const double step = static_cast<double>(clip.sampleRate) / rate_;
        const double first = v.position * clip.sampleRate;
        for (size_t i = from; i < end; ++i) {
          // The slack keeps a position summed from frame delays on the sample it means.
          auto f = static_cast<size_t>(first + static_cast<double>(i - from) * step + 1e-4);
          if (f >= frames) {
            if (!v.loop) break;
            f %= frames;
          }
          float sum = 0;
          for (size_t c = 0; c < channels; ++c) sum += pcm[f * channels + c];
          track_[i] += sum / static_cast<float>(channels) * v.volume;
        }
      }
    }
  }
  RecordingAudioBackend::advance(seconds);
}

std::vector<float> MixdownAudioBackend::limitedTrack() const {
  std::vector<float> out = track_;
  PeakLimiter limiter(PeakLimiter::kMixCeiling, rate_);
  limiter.process(out.data(), out.size());
  return out;
}

bool MixdownAudioBackend::writeWav(const std::string& path, std::string* why) const {
  const std::vector<float> limited = limitedTrack();
  std::vector<int16_t> samples(limited.size());
  std::transform(limited.begin(), limited.end(), samples.begin(), [](float v) {
    return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0f, 32767.0f)));
  });
  return writeWavFile(path, samples, rate_, why);
}

namespace {

void putLe(std::string& f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

bool writeWavFile(const std::string& path, const std::vector<int16_t>& samples, int sampleRate,
                  std::string* why) {
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
  const auto rate = static_cast<uint32_t>(sampleRate);
  std::string f;
  f.reserve(44 + samples.size() * 2);
  f.append("RIFF", 4);
  putLe(f, 36 + dataBytes, 4);
  f.append("WAVEfmt ", 8);
  putLe(f, 16, 4);        // fmt chunk size
  putLe(f, 1, 2);         // PCM
  putLe(f, 1, 2);         // mono
  putLe(f, rate, 4);      // sample rate
  putLe(f, rate * 2, 4);  // byte rate
  putLe(f, 2, 2);         // block align
  putLe(f, 16, 2);        // bits per sample
  f.append("data", 4);
  putLe(f, dataBytes, 4);
  for (int16_t s : samples) putLe(f, static_cast<uint16_t>(s), 2);
  // Whole or not at all: a full disk leaves what was at `path` as it was.
  if (std::string reason = pt::writeWholeFile(path, f); !reason.empty()) {
    if (why) *why = "cannot write " + path + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace engine
