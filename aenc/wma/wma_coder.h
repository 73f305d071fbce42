#pragma once
// The WMA-style coder's set-up steps and the helpers of its frame pipeline that need only the
// codec state (the encoder's own operations are in core/mpeg_audio_encoder.h).
#include <cmath>
#include <cstdint>

#include "aenc/wma/wma_state.h"

namespace orx::aenc {

// The fixed block layout of a rate and bit rate: N and the block size in bytes, both 0 when
// either is below 1. The product N x bit rate is 64-bit, so rates above 1 Mbit/s keep their size.
struct WmaBlockLayout {
  int samples = 0;
  int bytes = 0;
};
WmaBlockLayout WmaFrameLayout(int64_t rate, int64_t bitrate);
// The coefficient table set (1, 2 or 3) of a rate, channel count and bit rate.
int WmaTableSet(int64_t rate, int channels, int64_t bitrate);
// Bits per sample per channel as a decoder reckons them (in single precision) from the bit rate
// a container states in whole bytes per second.
double WmaStatedBitsPerSample(int64_t rate, int channels, int64_t bitrate);

// What the run/level scan makes of one line at the trial gain's step: below half a step the line
// lengthens the run; below step + half it is level 1 (no rounding call); else the rounded
// quotient, which overflows above `maxLevel`. Levels carry bit 15 when positive. Shared by the
// plain and the packed scan so both give the same pairs.
class WmaLineQuantizer {
 public:
  enum Outcome { kQuiet, kLevel, kOverflow };
  static constexpr uint16_t kPositive = 0x8000;

  explicit WmaLineQuantizer(const WmaState& st)
      : half_(st.step * 0.5f), levelOne_(st.step + half_), reciprocal_(1.0f / st.step),
        maxLevel_(static_cast<float>(st.maxLevel)) {}

  float Half() const { return half_; }

  Outcome Quantize(float x, uint16_t& level) const {
    const float magnitude = std::fabs(x);
    if (magnitude < half_) return kQuiet;
    if (magnitude < levelOne_) {
      level = static_cast<uint16_t>(1 | (x > 0 ? kPositive : 0));
      return kLevel;
    }
    const float q = std::rint(x * reciprocal_);
    if (!(std::fabs(q) <= maxLevel_)) return kOverflow;
    level = static_cast<uint16_t>(static_cast<int>(std::fabs(q)) | (q > 0 ? kPositive : 0));
    return kLevel;
  }

 private:
  float half_, levelOne_, reciprocal_, maxLevel_;
};

// Scans lines [begin, end) of a channel into its run/level pairs after `words` entries, with
// `run` quiet lines pending. False when a level overflows: the state's overflow flag is then set
// and the channel's list emptied. Shared by the plain and the packed scan.
inline bool AppendWmaRunLevels(const WmaLineQuantizer& quantizer, WmaState& st, WmaChannel& ch,
                               int begin, int end, int& words, int& run) {
  uint16_t* out = ch.runLevels + 1;
  for (int i = begin; i < end; ++i) {
    uint16_t level = 0;
    const WmaLineQuantizer::Outcome outcome = quantizer.Quantize(ch.normalized[i], level);
    if (outcome == WmaLineQuantizer::kQuiet) {
      ++run;
      continue;
    }
    if (outcome == WmaLineQuantizer::kOverflow) {
      st.overflow = 1;
      ch.runLevels[0] = 0;
      return false;
    }
    out[words++] = static_cast<uint16_t>(run);
    out[words++] = level;
    ch.nonZero = 1;
    run = 0;
  }
  return true;
}

// Ends a channel's run/level list: a pending run as the pair (run, 0), then the count of u16
// entries before the first pair.
inline void CloseWmaRunLevels(WmaChannel& ch, int words, int run) {
  uint16_t* out = ch.runLevels + 1;
  if (run > 0) {
    out[words++] = static_cast<uint16_t>(run);
    out[words++] = 0;
  }
  ch.runLevels[0] = static_cast<uint16_t>(words);
}

// Set-up (wma_setup.cpp).
void InitWmaFft(WmaState& st);
void InitWmaWindow(WmaState& st);
void WmaBandEdges(WmaState& st);
void ChooseWmaNoiseRow(WmaState& st);
void BuildWmaLevelStarts(WmaState& st);
// Points the channel records into the work area and gives them the left/right tables.
void SetupWmaChannels(WmaState& st, WmaWorkArea& work);
// The per-stream state back to its start: PCM history, stereo sums, band masks, activity, gains.
void ResetWmaStream(WmaState& st, WmaWorkArea& work);

// Band analysis (wma_masking.cpp).
void SetupWmaMasking(WmaState& st);
void SetupWmaWeights(WmaState& st);
float FastPow04(const WmaState& st, float x);
const float* WmaSmoothingTable(const WmaState& st);
void WmaBandMasking(const WmaState& st, const float* prev, float* out, const float* coefficients,
                    int n, const float* smoothing);
void WmaBandValues(const WmaState& st, const float* masks, float* values);
void WmaAnalyseStereoChannel(WmaState& st, WmaChannel& ch);
void WmaAnalyseMono(WmaState& st, WmaChannel& ch);
void WmaStereoBalance(WmaState& st);

// Stereo and spectrum helpers (wma_stereo.cpp).
void WmaStereoSums(const int16_t* left, const int16_t* right, int n, int64_t* sums);
void SelectWmaTables(WmaState& st);
void ChooseWmaStereo(WmaState& st);
void WmaMonoActive(WmaState& st);
void WmaMidSide(WmaState& st);
void WmaCopyChannel(WmaState& st, WmaChannel& ch);

// Exponents and gain helpers (wma_exponents.cpp).
void WmaExponents(WmaState& st, WmaChannel& ch);
void WmaCutLines(const WmaState& st, WmaChannel& ch, int k);
int WmaLevelBits(int gain);
double WmaAbsSum(const float* values, int count);
int WmaInitialGain(const WmaState& st, int budget);

// The in-place complex FFT of n / 2 points held as n floats (re, im), decimation in frequency,
// kernel e^(-i 2 pi m k / (n / 2)), no scaling, output in bit-reversed order. The seeds are
// cos(2 pi / n), -sin(2 pi / n) and -2 sin(2 pi / n).
void WmaFft(float* data, int n, float cosSeed, float sinSeed, float sinSeed2);
// One stage's twiddles: the step (stepCos, stepSin) becomes its double angle, then
// twiddles[k] = step^k for k < half by the rotation recurrence. Shared by the packed FFT, so
// both walk the same values.
void WmaFftStageTwiddles(float& stepCos, float& stepSin, int half, float (*twiddles)[2]);
// The MDCT's first and last steps around the FFT (z: N/2 complex values).
void WmaPreRotate(const WmaState& st, const float* windowed, float* z);
void WmaPostRotate(const WmaState& st, const float* z, float* spectrum);

}  // namespace orx::aenc
