#pragma once
// Source audio held in memory: a WAV file read whole (tests compare with it), or a sine tone. Samples are floats in
// -1..1, interleaved by channel.
#include <cstdint>
#include <string>
#include <vector>

namespace orx::support {

struct AudioClip {
  int sampleRate = 0;
  int channels = 0;
  std::vector<float> samples;  // frames x channels, interleaved
  // The speaker of each channel, as a WAVE_FORMAT_EXTENSIBLE file names them (bit 0 front left,
  // 1 front right, 2 front centre, 3 low frequency, ...; the channels in bit order); 0 when the
  // file names none.
  uint32_t channelMask = 0;

  int64_t frames() const {
    return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
  }
  // Sample of channel c at frame n; 0 past the end, the last channel for c >= channels.
  float At(int64_t frame, int channel) const;
};

// Reads a RIFF WAVE file with PCM (8, 16, 24 or 32 bits) or 32-bit float samples. On failure
// error says why.
bool ReadWavFile(const std::string& path, AudioClip& clip, std::string& error);

// The tone the host renders for --tone: a sine of the given frequency at amplitude 0.5 on
// every channel.
float ToneSample(double hz, double sampleRate, int64_t frame);

}  // namespace orx::support
