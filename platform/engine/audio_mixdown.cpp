/*
 * Mixes the active voices of the recording backend into mono float samples and writes them as a
 * WAV file, from memory or as a stream. advance() mixes its step first and only then lets the base
 * class move the clock and the voice positions, which the mixing reads as they were at the start
 * of the step. While streaming, each step's chunk is limited and appended behind space reserved
 * for the header, which finishStream fills in before putting the file in place. The stream must be
 * opened before the first sample is mixed; a write failure during the mix is kept in failure_
 * until finishStream reports it.
 */
#include "platform/engine/audio_mixdown.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/json/json.h"

namespace engine {

namespace {

// Lowest byte first: 44100 (0xAC44) in 4 bytes gives 44 AC 00 00.
void putLe(std::string& f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The 44 bytes in front of `samples` 16-bit mono samples at `sampleRate`.
std::string wavHeader(uint64_t samples, int sampleRate) {
  // The narrowing loses nothing because callers refuse more than kMaxWavSamples; at that limit 36
  // + dataBytes is 4294967294, which still fits 32 bits.
  const auto dataBytes = static_cast<uint32_t>(samples * 2);
  const auto rate = static_cast<uint32_t>(sampleRate);
  std::string f;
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
  return f;
}

int16_t toPcm16(float v) {
  return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0f, 32767.0f)));
}

std::string tooLong(int sampleRate) {
  return "the sound is longer than a WAV file holds (" +
         std::to_string(kMaxWavSamples / static_cast<uint64_t>(std::max(1, sampleRate))) +
         " s at " + std::to_string(sampleRate) + " Hz)";
}

// Callers that want the system's reason clear errno before the operation, so an older error is not
// reported.
std::string lastError() {
  return errno != 0 ? std::string(std::strerror(errno)) : "the write failed";
}

}  // namespace

MixdownAudioBackend::MixdownAudioBackend(int sampleRate)
    : rate_(std::max(1, sampleRate)), limiter_(PeakLimiter::kMixCeiling, rate_) {}

MixdownAudioBackend::~MixdownAudioBackend() {
  dropStream();
}

void MixdownAudioBackend::advance(double seconds) {
  if (seconds > 0) {
    const uint64_t from = mixed_;
    // Rounds the total time, not each step, so errors do not add up. At 44100 Hz, sixteen steps of
    // 1/64 s (689.0625 samples each) give 11025 samples, where rounding each step would give
    // 11024.
    const auto end = static_cast<uint64_t>(std::llround((now() + seconds) * rate_));
    if (end > from) {
      // Kept in memory, the track grows by these samples; streamed, they are all it holds.
      std::vector<float>& out = spool_ ? chunk_ : track_;
      const size_t base = spool_ ? 0 : out.size();
      out.resize(base + static_cast<size_t>(end - from));
      // chunk_ is reused, and resize does not reset the values it already holds; without this the
      // last step's samples would be mixed in again.
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(base), out.end(), 0.0f);
      float* dst = out.data() + base;
      for (const int id : activeVoices()) {
        const Voice& v = voices().at(id);
        if (!v.clip) continue;
        const AudioClip& clip = *v.clip;
        const std::vector<int16_t>& pcm = clip.pcm();
        const size_t channels = static_cast<size_t>(std::max(1, clip.channels));
        const size_t frames = pcm.size() / channels;
        if (frames == 0) continue;
        // Clip frames per track sample: a 22050 Hz clip on a 44100 Hz track steps by 0.5, so each
        // frame is used twice.
        const double step = static_cast<double>(clip.sampleRate) / rate_;
        const double first = v.position * clip.sampleRate;
        for (uint64_t i = from; i < end; ++i) {
          // The slack keeps a position summed from frame delays on the sample it means.
          auto f = static_cast<size_t>(first + static_cast<double>(i - from) * step + 1e-4);
          if (f >= frames) {
            if (!v.loop) break;
            f %= frames;
          }
          float sum = 0;
          for (size_t c = 0; c < channels; ++c) sum += pcm[f * channels + c];
          // Channels are averaged to mono: 1000 and 3000 at volume 0.5 add 1000.
          dst[i - from] += sum / static_cast<float>(channels) * v.volume;
        }
      }
      // Updated before emit, which checks the new total against the WAV limit.
      mixed_ = end;
      if (spool_) emit(chunk_);
    }
  }
  RecordingAudioBackend::advance(seconds);
}

std::vector<float> MixdownAudioBackend::limitedTrack() const {
  std::vector<float> out = track_;
  // A fresh limiter starts at gain 1, so repeated calls give the same result and limiter_ is not
  // disturbed.
  PeakLimiter limiter(PeakLimiter::kMixCeiling, rate_);
  limiter.process(out.data(), out.size());
  return out;
}

bool MixdownAudioBackend::writeWav(const std::string& path, std::string* why) const {
  const std::vector<float> limited = limitedTrack();
  std::vector<int16_t> samples(limited.size());
  std::transform(limited.begin(), limited.end(), samples.begin(), toPcm16);
  return writeWavFile(path, samples, rate_, why);
}

bool MixdownAudioBackend::streamTo(const std::string& path, std::string* why) {
  // Any stream still open is abandoned first, even if this request is then refused.
  dropStream();
  if (mixed_ != 0) {
    if (why) *why = "cannot stream to " + path + ": the mix has begun";
    return false;
  }
  const pt::WholeFileTarget where = pt::wholeFileTarget(path);
  if (!where.refusal.empty()) {
    if (why) *why = "cannot write " + path + ": " + where.refusal;
    return false;
  }
  path_ = path;
  file_ = where.file;
  part_ = where.part;
  errno = 0;
  spool_ = where.inPlace ? std::tmpfile() : std::fopen(part_.c_str(), "wb+");
  if (!spool_) {
    if (why) *why = "cannot write " + (where.inPlace ? path : part_) + ": " + lastError();
    // Nothing was opened under this name, so dropStream must not remove it.
    part_.clear();
    return false;
  }
  failure_.clear();
  limiter_ = PeakLimiter(PeakLimiter::kMixCeiling, rate_);
  const std::string placeholder(44, '\0');  // the sizes are known at the end
  // A failure here does not make streamTo return false; finishStream reports it.
  if (std::fwrite(placeholder.data(), 1, placeholder.size(), spool_) != placeholder.size())
    failure_ = lastError();
  return true;
}

void MixdownAudioBackend::emit(std::vector<float>& samples) {
  limiter_.process(samples.data(), samples.size());
  if (!failure_.empty()) return;
  if (mixed_ > kMaxWavSamples) {
    failure_ = tooLong(rate_);
    return;
  }
  bytes_.resize(2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Going through unsigned keeps the bit pattern: -2 becomes 0xFFFE, stored as FE FF.
    const auto v = static_cast<uint16_t>(toPcm16(samples[i]));
    bytes_[2 * i] = static_cast<char>(v & 0xff);
    bytes_[2 * i + 1] = static_cast<char>(v >> 8);
  }
  errno = 0;
  if (std::fwrite(bytes_.data(), 1, bytes_.size(), spool_) != bytes_.size()) failure_ = lastError();
}

bool MixdownAudioBackend::finishStream(std::string* why) {
  // The reason is built before dropStream runs, so its closing and removing cannot change the
  // errno being reported.
  auto fail = [&](const std::string& reason) {
    if (why) *why = "cannot write " + path_ + ": " + reason;
    dropStream();
    return false;
  };
  if (!spool_) return fail("nothing was streamed to it");
  if (!failure_.empty()) return fail(failure_);
  const std::string header = wavHeader(mixed_, rate_);
  errno = 0;
  // Overwrites the 44 reserved bytes exactly; the flush brings out write errors still waiting in
  // the buffer.
  if (std::fseek(spool_, 0, SEEK_SET) != 0 ||
      std::fwrite(header.data(), 1, header.size(), spool_) != header.size() ||
      std::fflush(spool_) != 0)
    return fail(lastError());
  if (part_.empty()) {
    // A pipe or a device: the finished file is copied to it.
    std::rewind(spool_);
    std::ofstream out(file_, std::ios::binary);
    std::vector<char> piece(size_t{1} << 16);
    for (;;) {
      const size_t got = std::fread(piece.data(), 1, piece.size(), spool_);
      if (got > 0) out.write(piece.data(), static_cast<std::streamsize>(got));
      // A short read means the end or an error; ferror tells them apart below.
      if (got < piece.size() || !out) break;
    }
    out.flush();
    if (std::ferror(spool_) || !out) return fail(lastError());
    dropStream();
    return true;
  }
  std::FILE* f = spool_;
  // Cleared before closing, so that a failure reaching dropStream does not close the file twice.
  // part_ stays set until the rename succeeds, so the partial file is removed on failure.
  spool_ = nullptr;
  const bool closed = std::fclose(f) == 0;
  if (!closed) return fail(lastError());
  std::error_code ec;
  std::filesystem::rename(part_, file_, ec);
  if (ec) return fail(ec.message());
  part_.clear();
  return true;
}

void MixdownAudioBackend::dropStream() {
  if (spool_) std::fclose(spool_);
  spool_ = nullptr;
  if (!part_.empty()) {
    std::error_code ec;
    std::filesystem::remove(part_, ec);
  }
  part_.clear();
}

bool writeWavFile(const std::string& path, const std::vector<int16_t>& samples, int sampleRate,
                  std::string* why) {
  if (samples.size() > kMaxWavSamples) {
    if (why) *why = "cannot write " + path + ": " + tooLong(sampleRate);
    return false;
  }
  std::string f = wavHeader(samples.size(), sampleRate);
  f.reserve(44 + samples.size() * 2);
  for (int16_t s : samples) putLe(f, static_cast<uint16_t>(s), 2);
  // Whole or not at all: a full disk leaves what was at `path` as it was.
  if (std::string reason = pt::writeWholeFile(path, f); !reason.empty()) {
    if (why) *why = "cannot write " + path + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace engine
