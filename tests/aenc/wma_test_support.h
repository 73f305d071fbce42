#pragma once
// Shared by the WMA-style tests: configurations, the WAV file (format tag 0x161) that carries
// our fixed-size blocks to ffmpeg's standard decoder, and the decode with its verdict.
#include <cstdint>
#include <string>
#include <vector>

#include "aenc/core/audio_encoder_config.h"
#include "tests/aenc/audio_oracle.h"

namespace orx::test {

inline aenc::AudioEncoderConfig WmaConfig(int rate, int channels, int bitrate) {
  aenc::AudioEncoderConfig config;
  config.mode = channels == 1 ? 3 : 0;
  config.sampleRate = static_cast<uint32_t>(rate);
  config.codec = aenc::kCodecWmaStyle;
  config.psyMode = 1;
  config.bitrate = static_cast<uint32_t>(bitrate);
  config.frameSamples = 8000;
  return config;
}

// A WAV file of format tag 0x161 holding the blocks: block align = the block size, the average
// byte rate from the bit rate, and the 10-byte codec-private record as the format's extra bytes.
std::vector<uint8_t> WmaWavFile(const std::vector<uint8_t>& blocks, int rate, int channels,
                                int bitrate);

struct WmaVerdict {
  bool clean = false;  // ffmpeg -xerror decoded without a message
  std::string log;
  Pcm decoded;
};
// Writes the blocks as a WAV file into `dir` and decodes it with ffmpeg.
WmaVerdict DecodeWmaBlocks(const std::vector<uint8_t>& blocks, int rate, int channels, int bitrate,
                           const std::string& dir, const std::string& name);

// The SNR (dB) of the decoded stream against the input, aligned (the decoder's delay found by
// cross-correlation), over the input's frames after the first 4096 and before the last 4096
// (after the first and before the last block in short inputs).
double AlignedSnrDb(const Pcm& input, const Pcm& decoded, int* lagOut = nullptr);

}  // namespace orx::test
