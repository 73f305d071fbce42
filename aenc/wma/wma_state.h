#pragma once
// The WMA-style coder's records: the codec state with its set-up tables (WmaState), the two
// channel records (WmaChannel) and the work area of the frame's arrays.
#include <cstddef>
#include <cstdint>

#include "aenc/wma/wma_tables.h"

namespace orx::aenc {

constexpr int kWmaMaxLines = 2048;  // N, lines per channel and frame
constexpr int kWmaMaxBands = 28;    // the critical-band walk gives at most 25 bands
constexpr int kWmaCriticalBands = 25;
constexpr int kWmaLevelTableSize = 3800;
constexpr int kWmaMaxLevels = 340;  // the most levels a coefficient table covers
// Run/level pairs of one channel: at most one pair per line and the closing run, after the
// pair count.
constexpr int kWmaRunLevelWords = 2 * kWmaMaxLines + 4;

struct WmaChannel {
  int32_t exponents[kWmaMaxBands];
  int32_t lineCount = 0;  // lines coded
  int32_t coded = 0;      // coded in this frame
  float bandValues[kWmaMaxBands];
  float* bandPowerPrev = nullptr;  // the previous frame's smoothed band masks
  float* bandPower = nullptr;      // this frame's; the two are exchanged after every frame
  float* windowed = nullptr;       // 2N windowed samples
  float* normalized = nullptr;     // N coefficients to quantize
  float* spectrum = nullptr;       // N MDCT coefficients
  float bandScale[kWmaMaxBands];   // 10^(exponent / 16)
  uint16_t* runLevels = nullptr;   // [0] the count of u16 entries, then (run, level) pairs
  const WmaCoefTable* vlcTable = nullptr;
  const uint16_t* levelStarts = nullptr;  // [L] = the entry of (level L, run 0), L >= 1
  int32_t levelCount = 0;                 // levels the table covers
  int32_t nonZero = 0;  // some coefficient quantized to non-zero
  int32_t active = 0;   // signal present in this frame
  int32_t activePrev = 0;
  float bandPowerStore[2][kWmaMaxBands];
};

struct WmaState {
  int16_t* pcm = nullptr;      // this frame: left N, then right N
  int16_t* prevPcm = nullptr;  // the previous frame
  int32_t msStereo = 0;
  int64_t sums[4] = {};  // |L + R| / 2, |L - R| / 2, |L|, |R| over the frame
  int64_t prevSums[4] = {};
  float bandFraction = 1.0f;
  float msRatio = 1.0f;
  int32_t noiseRowFlag = 0;  // 1 when a noise row applies; its fraction below
  float noiseFraction = 0.0f;
  float bitsPerSample = 0;
  float weightedBitsPerSample = 0;
  int32_t frameLen = 0;
  int32_t frameLenBits = 0;
  int32_t codedLines = 0;
  int32_t levelBits = 9;
  int32_t maxLevel = 511;
  int32_t tableSet = 3;
  int32_t totalGain = 0;
  int32_t lastTotalGain = 0;
  float step = 1.0f;
  int32_t overflow = 0;
  int32_t frameCoded[2] = {};  // the coded flags the gain search counts the header with
  int32_t sampleRate = 0;
  int32_t channels = 0;

  int32_t bandCount = 0;
  int32_t edges[kWmaMaxBands + 1] = {};

  // Transform tables.
  float window[2 * kWmaMaxLines];
  uint16_t bitReverse[kWmaMaxLines / 2];
  float preTwiddle[kWmaMaxLines / 2][2];       // (cos t, -sin t), t = (m + 0.25) pi / N
  float postTwiddle[kWmaMaxLines / 2 + 1][2];  // (cos(m pi / N), -sin(m pi / N))
  float fftSeeds[3];                           // cos(2 pi / N), -sin(2 pi / N), -2 sin(2 pi / N)

  // Band analysis tables.
  float lineWeight[kWmaMaxLines];
  float bandCentre[kWmaMaxBands];
  float bandMeanWeight[kWmaMaxBands];
  float bandFloor[kWmaMaxBands];
  float spreadDown[kWmaMaxBands];
  float spreadUp[kWmaMaxBands][kWmaMaxBands];
  float spreadNorm[kWmaMaxBands];
  float bandSmoothing[2][kWmaMaxBands];  // [0] 44100 Hz, [1] every other rate
  float balanceWeight[kWmaMaxBands];
  float levelTable[kWmaLevelTableSize];
  float powMantissa[4097];
  float powExponent[256];

  // levelStarts of the six coefficient tables.
  uint16_t levelStarts[kWmaCoefTableCount][kWmaMaxLevels + 2];

  WmaChannel channel[2];
};

// The frame's arrays, 64-byte aligned for the packed kernels.
struct alignas(64) WmaWorkArea {
  float windowed[2][2 * kWmaMaxLines];
  float normalized[2][kWmaMaxLines];
  float spectrum[2][kWmaMaxLines];
  float fft[kWmaMaxLines];  // N / 2 complex values
  int16_t pcm[2][2 * kWmaMaxLines];
  uint16_t runLevels[2][kWmaRunLevelWords];
};

}  // namespace orx::aenc
