#pragma once
// The WMA-style coder's set-up steps and the helpers of its frame pipeline that need only the
// codec state (the encoder's own operations are in core/mpeg_audio_encoder.h).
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
