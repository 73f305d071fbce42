#pragma once
// The AAC coder's records: the per-stream state and the 128-byte aligned work area.
#include <cstddef>
#include <cstdint>

namespace orx::aenc {

constexpr int kAacFrameSamples = 1024;
constexpr int kAacMaxBands = 51;
constexpr int kAacMaxChannelBits = 6144;  // the largest raw data block per channel
constexpr int kAacLargestCode = 8191;     // the largest magnitude the escape codebook carries
constexpr int kAacMaxGain = 255;
constexpr size_t kAacWorkBlockBytes = 54400;
// The least room a channel needs beyond the frame's fixed fields for the rate loop to code its
// strongest band cleanly (measured with tones from 8 to 96 kHz: at 40 bits a tone comes back a
// few dB low and impure, below 30 bits as noise, and with less than the all-zero channel's
// sections every frame is silence that still overruns the bit rate).
constexpr int kAacMinChannelBits = 56;

// Bits of a raw data block that carry no spectrum: the ADTS header or the element's id and tag
// with END and the last byte's fill, common_window for a pair, and per channel global_gain,
// ics_info and the pulse, TNS and gain-control flags.
constexpr int AacFrameOverheadBits(bool adts, int channels) {
  return (adts ? 68 : 10) + (channels == 2 ? 1 : 0) + 22 * channels;
}

// The bytes of a frame before padding: the bit rate (whole bits per channel) over the frame's
// 1024 samples, at most the 768 bytes a channel may take.
constexpr int64_t AacFrameBytes(uint32_t rate, int channels, uint32_t bitrate) {
  const int64_t bits = int64_t{bitrate / static_cast<uint32_t>(channels)} * channels * 128;
  return bits / rate < 768 * channels ? bits / rate : 768 * channels;
}

struct AacState {
  const uint16_t* swbOffsets = nullptr;  // the band offsets of the sampling-frequency index
  float avgGain = 100.0f;                // running average of the chosen global gains
  int32_t reservoir = 0;                 // bytes in the bit reservoir
  int32_t reservoirMax = 0;
  int32_t globalGain[2] = {};
  uint8_t codebooks[2][52] = {};
  int32_t streamFrames = 0;  // frames since the stream began: the first one sets the average gain
};

struct alignas(128) AacWorkArea {
  // [channel][parity]: the frame of parity framesCoded & 1, so each channel keeps the current
  // and the previous frame.
  int16_t pcm[2][2][kAacFrameSamples];
  float window[2 * kAacFrameSamples];  // sin((n + 0.5) pi / 2048)
  // Per channel: the windowed samples, then the 1024 coefficients followed by |X|^0.75.
  float spectrum[2][2 * kAacFrameSamples];
  int32_t quantized[2][kAacFrameSamples];  // signed after the codebook choice
  double fft[512][2];                      // the FFT buffer (re, im)
  double twiddles[256][2];                 // exp(-2 pi i (k + 1) / 512)
  uint16_t bitReverse[512];                // 9-bit reversal of 0..511
};
static_assert(offsetof(AacWorkArea, window) == 8192);
static_assert(offsetof(AacWorkArea, spectrum) == 16384);
static_assert(offsetof(AacWorkArea, quantized) == 32768);
static_assert(offsetof(AacWorkArea, fft) == 40960);
static_assert(offsetof(AacWorkArea, twiddles) == 49152);
static_assert(offsetof(AacWorkArea, bitReverse) == 53248);
static_assert(sizeof(AacWorkArea) == 54272);
static_assert(sizeof(AacWorkArea) + 128 <= kAacWorkBlockBytes);

}  // namespace orx::aenc
