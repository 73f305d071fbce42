#pragma once
// The code tables the audio probes look values up in: AC-3 frame sizes, the AAC sampling
// frequencies, the MPEG audio bit rates and sampling rates, and the AIFF sample rates by their
// extended-precision bytes. The AC-3 and AAC tables are checked against the standard's CSV
// tables by the prescan tests.
#include <cstdint>

// AC-3 sync-frame length in 16-bit words by frmsizecod (0-37) and fscod (0 48 kHz, 1 44.1 kHz,
// 2 32 kHz).
extern const uint16_t kAc3FrameWords[38][3];
// AC-3 sample rate by fscod 0-2.
extern const uint32_t kAc3SampleRates[3];

// AAC sampling frequency by index; indexes 12 to 15 answer 0.
uint32_t AacSamplingFrequency(uint32_t index);

// MPEG audio bit rate in kbit/s by [MPEG-1 0, MPEG-2/2.5 1][layer 1-3 as 0-2][index 0-15];
// index 0 (free format) and 15 (invalid) are 0.
extern const uint16_t kMpegAudioBitrates[2][3][16];
// MPEG-1 sampling rates by the 2-bit index (3 reserved, 0); MPEG-2 halves and MPEG-2.5 quarters.
extern const uint32_t kMpegAudioSampleRates[4];

// One AIFF sample rate and the first 7 bytes of its 80-bit extended value.
struct AiffRate {
  uint32_t rate;
  uint8_t extended[7];
};
inline constexpr int kAiffRateCount = 24;
extern const AiffRate kAiffRates[kAiffRateCount];
