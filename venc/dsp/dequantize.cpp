// Plain inverse quantisers: MPEG-1 (ISO/IEC 11172-2), MPEG-2 with mismatch control
// (ISO/IEC 13818-2), H.263-style (ISO/IEC 14496-2 second method) and VC-1, with the DC-only
// reconstructions of slots 15, 19 and 49.
#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "venc/dsp/dc_only_block.h"
#include "venc/dsp/mb_core.h"

namespace orx::dsp {
namespace {

int Sign(int c) { return c > 0 ? 1 : c < 0 ? -1 : 0; }
int Limit2048(int v) { return std::clamp(v, -2048, 2047); }
// Truncating division by a power of two.
int DivideTowardZero(int64_t v, int divisor) { return static_cast<int>(v / divisor); }

// MPEG-1: an even value moves one step toward zero, then the limits of each sign.
int Mpeg1Odd(int c, int64_t magnitude) {
  // For example 6 becomes 5 while 7 stays 7. Zero must be kept out, since (0 - 1) | 1 is -1.
  if (magnitude > 0) magnitude = (magnitude - 1) | 1;
  return c > 0 ? static_cast<int>(std::min<int64_t>(magnitude, 2047))
               : static_cast<int>(std::max<int64_t>(-magnitude, -2048));
}

// MPEG-2 mismatch control: toggles bit 0 of the last coefficient when the sum is even.
void MismatchControl(int16_t* block) {
  int sum = 0;
  for (int k = 0; k < 64; ++k) sum += block[k];
  // Flipping bit 0 changes the sum by one either way, so it ends odd. This has to run on the final
  // limited values, and the flip cannot leave their range: 2047 becomes 2046, -2048 becomes -2047.
  if ((sum & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

int H263Level(int c, int qp) {
  if (c == 0) return 0;
  // The first product is even exactly when qp is, so the subtraction keeps every magnitude odd: c
  // = -3 with qp = 4 gives 7 * 4 - 1 = 27, hence -27.
  int magnitude = (2 * std::abs(c) + 1) * qp - (qp % 2 == 0 ? 1 : 0);
  return Limit2048(Sign(c) * magnitude);
}

int DcMultiplier(const DcMultiplierPair* pair, int blockIndex) {
  // Bit 2 separates blocks 0 to 3 (luma) from 4 to 7 (chroma).
  return (blockIndex & 4) ? pair->chroma : pair->luma;
}

// The half step moves the level away from zero: c = -3 with step 5 gives -15 - 2 = -17.
int Vc1Level(int c, int step) { return c == 0 ? 0 : c * step + Sign(c) * (step / 2); }

}  // namespace

void CMBCore::DequantizeIntraMpeg1(int16_t* block) {
  // The DC has a fixed factor of 8 and ignores matrix entry 0, so the loop starts at 1.
  block[0] = static_cast<int16_t>(block[0] * 8);
  for (int k = 1; k < 64; ++k) {
    const int c = block[k];
    if (c != 0)
      block[k] = static_cast<int16_t>(Mpeg1Odd(c, int64_t{std::abs(c)} * currentDequant[k] / 16));
  }
}

void CMBCore::DequantizeInterMpeg1(int16_t* block) {
  for (int k = 0; k < 64; ++k) {
    const int c = block[k];
    // Zeros must be skipped: the + 1 below would give them a magnitude, and Mpeg1Odd would treat
    // them as negative. With c = 1 and an entry of 48, 144 / 32 = 4 becomes 3.
    if (c != 0) {
      block[k] = static_cast<int16_t>(
          Mpeg1Odd(c, (2 * int64_t{std::abs(c)} + 1) * currentDequant[k] / 32));
    }
  }
}

void CMBCore::DequantizeIntraMpeg2(int16_t* block, int blockIndex) {
  block[0] = static_cast<int16_t>(Limit2048(
      DivideTowardZero(int64_t{block[0]} * DcMultiplier(currentDcMultiplier, blockIndex), 16)));
  for (int k = 1; k < 64; ++k) {
    // Division, not a shift, keeps both signs symmetric: -5 with an entry of 20 gives -100 / 16 =
    // -6, where >> 4 would give -7.
    block[k] = static_cast<int16_t>(
        Limit2048(DivideTowardZero(int64_t{block[k]} * currentDequant[k], 16)));
  }
  MismatchControl(block);
}

void CMBCore::DequantizeInterMpeg2(int16_t* block) {
  for (int k = 0; k < 64; ++k) {
    const int c = block[k];
    // The sign term vanishes for c = 0, so zeros stay zero without a test.
    block[k] = static_cast<int16_t>(
        Limit2048(DivideTowardZero((2 * int64_t{c} + Sign(c)) * currentDequant[k], 32)));
  }
  MismatchControl(block);
}

void CMBCore::DequantizeIntraH263(int16_t* block, int blockIndex, int qp) {
  block[0] = static_cast<int16_t>(Limit2048(
      DivideTowardZero(int64_t{block[0]} * DcMultiplier(currentDcMultiplier, blockIndex), 16)));
  for (int k = 1; k < 64; ++k) block[k] = static_cast<int16_t>(H263Level(block[k], qp));
}

void CMBCore::DequantizeInterH263(int16_t* block, int qp) {
  for (int k = 0; k < 64; ++k) block[k] = static_cast<int16_t>(H263Level(block[k], qp));
}

void CMBCore::ReconstructIntraDcOnly(int16_t* block, int blockIndex) {
  int x = DivideTowardZero(int64_t{block[0]} * DcMultiplier(currentDcMultiplier, blockIndex), 16);
  // The limit comes before the rounding, so the samples run from 0 to 256.
  x = std::clamp(x, 0, 2047);
  std::fill(block, block + 64, static_cast<int16_t>((x + 4) >> 3));
}

void CMBCore::ReconstructInterDcOnly(int16_t* block) {
  const int c0 = block[0];
  assert(c0 != 0 && "an inter block reconstructed from its DC alone has a non-zero DC");
  // This is the DequantizeInterMpeg2 formula for entry 0. With c0 = 4 and an entry of 16, x = 9 *
  // 16 / 32 = 4, and the fill alternates 1 and 0.
  const int x = Limit2048(DivideTowardZero((2 * int64_t{c0} + Sign(c0)) * currentDequant[0], 32));
  FillDcOnlyBlockWithMismatchControl(block, x);
}

void CMBCore::DequantizeIntraVc1(int16_t* block, int dcStep, int acStep) {
  block[0] = static_cast<int16_t>(block[0] * dcStep);
  for (int k = 1; k < 64; ++k) block[k] = static_cast<int16_t>(Vc1Level(block[k], acStep));
}

void CMBCore::DequantizeInterVc1(int16_t* block, int acStep) {
  for (int k = 0; k < 64; ++k) block[k] = static_cast<int16_t>(Vc1Level(block[k], acStep));
}

void CMBCore::ReconstructDcOnlyVc1(int16_t* block, int dcStep) {
  const int x = block[0] * dcStep;
  // The row pass (12x + 4) >> 3 and the column pass (12y + 64) >> 7 of the inverse transform, each
  // with a factor of 4 cancelled. The intermediate rounding must stay: x = 20 gives 61 >> 1 = 30,
  // then 106 >> 5 = 3.
  std::fill(block, block + 64, static_cast<int16_t>((3 * ((3 * x + 1) >> 1) + 16) >> 5));
}

}  // namespace orx::dsp
