/*
 * Loads a WAV file whole into interleaved floats, looks up single samples and computes a test
 * tone.
 */
#include "support/audio_clip.h"

#include <cmath>
#include <cstdint>

#include "support/wav_reader.h"

namespace orx::support {

// Frames outside the clip are silence. A channel too high falls back to the last, so channel 1 of
// a mono clip reads channel 0.
float AudioClip::At(int64_t frame, int channel) const {
  if (channels <= 0 || frame < 0 || frame >= frames()) return 0.0f;
  if (channel >= channels) channel = channels - 1;
  return samples[static_cast<size_t>(frame) * channels + channel];
}

bool ReadWavFile(const std::string& path, AudioClip& clip, std::string& error) {
  WavReader reader;
  if (!reader.Open(path, error)) return false;
  clip = AudioClip{};
  clip.sampleRate = reader.sampleRate();
  clip.channels = reader.channels();
  clip.channelMask = reader.channelMask();
  // Read in pieces up to the data's end (a short read).
  constexpr int64_t kPiece = 65536;
  std::vector<float> piece(static_cast<size_t>(kPiece * clip.channels));
  // 100000 frames arrive as 65536 and 34464, and the short piece ends the loop; exactly 65536
  // frames take a second read that gets 0.
  for (int64_t at = 0;; at += kPiece) {
    const int64_t got = reader.Read(at, kPiece, piece.data(), error);
    if (got < 0) return false;
    clip.samples.insert(clip.samples.end(), piece.begin(), piece.begin() + got * clip.channels);
    if (got < kPiece) return true;
  }
}

float ToneSample(double hz, double sampleRate, int64_t frame) {
  constexpr double kTwoPi = 6.28318530717958647692;
  // 1000 Hz at 48000 samples per second reaches its peak of 0.5 at frame 12, a quarter of the
  // 48-frame period.
  return static_cast<float>(0.5 * std::sin(kTwoPi * hz * static_cast<double>(frame) / sampleRate));
}

}  // namespace orx::support
