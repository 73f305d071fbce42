// MMX block load, residual and reconstruction of CMBCoreMMX (slots 20-27 and 41-44), any
// alignment. The residual slots code every block (1, or 3 for a chroma pair), as the plain
// class does; sums with the prediction or the offset's low 16 bits saturate in 16 bits and
// then to 0..255; the offset stores take two rows a step. Every body ends with _mm_empty().
#include <cassert>
#include <cstdint>

#include "venc/dsp/block_rows_mmx.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

// Eight 16-bit values (kept where the mask is set) added to the lanes `low` and `high` with
// 16-bit saturation, then clipped to eight bytes.
inline __m64 AddAndClip(const int16_t* values, __m64 mask, __m64 low, __m64 high) {
  // The mask works as a branch-free switch: all ones keeps the values, zero turns them into an
  // addition of 0. The add has to saturate: 32760 + 128 stays at 32767 and packs to 255, while a
  // wrapping add would turn negative and pack to 0.
  return _mm_packs_pu16(_mm_adds_pi16(low, _mm_and_si64(Load64(values), mask)),
                        _mm_adds_pi16(high, _mm_and_si64(Load64(values + 4), mask)));
}

// Eight Cb and eight Cr values, clipped and interleaved into 16 bytes.
void StoreInterleaved(uint8_t* destination, __m64 cbLow, __m64 cbHigh, __m64 crLow, __m64 crHigh) {
  // Packing comes first so that each component is eight bytes in one register; the low unpack then
  // yields the pairs for columns 0..3 and the high unpack those for columns 4..7.
  const __m64 cb = _mm_packs_pu16(cbLow, cbHigh), cr = _mm_packs_pu16(crLow, crHigh);
  Store64(destination, _mm_unpacklo_pi8(cb, cr));
  Store64(destination + 8, _mm_unpackhi_pi8(cb, cr));
}

}  // namespace

// The row helper is shared with LoadBlockOffset; an offset of 0 leaves the pixels as they are.
// CMBCoreXMM calls the same helper with true, the setting that it also gives PrefetchAhead.
void CMBCoreMMX::LoadBlock(int16_t* block, const uint8_t* source, int stride) {
  LoadBlockRows<false>(block, source, stride, 0);
  // The MMX registers overlay the x87 stack, so the state must be cleared before returning;
  // without this, later x87 floating-point code could give wrong results.
  _mm_empty();
}

void CMBCoreMMX::LoadBlockOffset(int16_t* block, const uint8_t* source, int stride, int offset) {
  LoadBlockRows<false>(block, source, stride, offset);
  _mm_empty();
}

void CMBCoreMMX::LoadChromaPair(int16_t* blocks, const uint8_t* source, int stride) {
  LoadChromaRows<false>(blocks, source, stride, 0);
  _mm_empty();
}

void CMBCoreMMX::LoadChromaPairOffset(int16_t* blocks, const uint8_t* source, int stride,
                                      int offset) {
  LoadChromaRows<false>(blocks, source, stride, offset);
  _mm_empty();
}

// The threshold argument is ignored and no difference sum is formed, so the answer does not depend
// on the pixels.
int CMBCoreMMX::SubtractBlock(int16_t* block, const uint8_t* current, const uint8_t* prediction,
                              int currentStride, int predictionStride, int) {
  for (int r = 0; r < 8; ++r, current += currentStride, prediction += predictionStride) {
    StoreResidualRow(block + 8 * r, Load64(current), Load64(prediction));
  }
  _mm_empty();
  return 1;
}

int CMBCoreMMX::SubtractChromaPair(int16_t* blocks, const uint8_t* current,
                                   const uint8_t* prediction, int currentStride,
                                   int predictionStride, int) {
  SubtractChromaRows<false>(blocks, current, prediction, currentStride, predictionStride);
  _mm_empty();
  return 3;
}

void CMBCoreMMX::StoreBlockPair(uint8_t* destination, const int16_t* blocks, int stride) {
  // With a zero base and an all-ones mask, AddAndClip reduces to clipping the block values
  // themselves.
  const __m64 all = _mm_set1_pi16(-1), zero = _mm_setzero_si64();
  for (int r = 0; r < 8; ++r, destination += stride) {
    Store64(destination, AddAndClip(blocks + 8 * r, all, zero, zero));
    Store64(destination + 8, AddAndClip(blocks + 64 + 8 * r, all, zero, zero));
  }
  _mm_empty();
}

void CMBCoreMMX::AddBlockPair(uint8_t* destination, const uint8_t* prediction,
                              const int16_t* blocks, int destinationStride, int predictionStride,
                              int codedFlags) {
  // The masks are built once from the flags, so the row loop needs no branch: bit 2 governs the
  // left block and bit 1 the right. An uncoded block is still read from memory but masked to zero,
  // so the pointer must cover all 128 values whatever the flags say.
  const __m64 leftMask = _mm_set1_pi16((codedFlags & 2) ? -1 : 0);
  const __m64 rightMask = _mm_set1_pi16((codedFlags & 1) ? -1 : 0);
  for (int r = 0; r < 8; ++r, destination += destinationStride, prediction += predictionStride) {
    // Each register holds eight prediction pixels, which are widened to two groups of four 16-bit
    // lanes to match the block values.
    const __m64 left = Load64(prediction), right = Load64(prediction + 8);
    Store64(destination,
            AddAndClip(blocks + 8 * r, leftMask, LowBytesToLanes(left), HighBytesToLanes(left)));
    Store64(destination + 8, AddAndClip(blocks + 64 + 8 * r, rightMask, LowBytesToLanes(right),
                                        HighBytesToLanes(right)));
  }
  _mm_empty();
}

void CMBCoreMMX::StoreChromaPair(uint8_t* destination, const int16_t* blocks, int stride) {
  for (int r = 0; r < 8; ++r, destination += stride) {
    const int16_t* cb = blocks + 8 * r;
    const int16_t* cr = blocks + 64 + 8 * r;
    // No add is needed here, since the unsigned-saturating pack in StoreInterleaved already clips
    // signed 16-bit values to 0..255.
    StoreInterleaved(destination, Load64(cb), Load64(cb + 4), Load64(cr), Load64(cr + 4));
  }
  _mm_empty();
}

void CMBCoreMMX::AddChromaPair(uint8_t* destination, const uint8_t* prediction,
                               const int16_t* blocks, int destinationStride, int predictionStride,
                               int codedFlags) {
  const __m64 cbMask = _mm_set1_pi16((codedFlags & 2) ? -1 : 0);
  const __m64 crMask = _mm_set1_pi16((codedFlags & 1) ? -1 : 0);
  for (int r = 0; r < 8; ++r, destination += destinationStride, prediction += predictionStride) {
    // Index 0 holds columns 0..3 and index 1 columns 4..7 of each component, because eight
    // interleaved bytes carry only four Cb/Cr pairs.
    __m64 pCb[2], pCr[2];
    SplitChroma(Load64(prediction), pCb[0], pCr[0]);
    SplitChroma(Load64(prediction + 8), pCb[1], pCr[1]);
    const int16_t* cb = blocks + 8 * r;
    const int16_t* cr = blocks + 64 + 8 * r;
    // The residual is added while the components are apart in 16-bit lanes; StoreInterleaved then
    // clips and restores the Cb, Cr byte order.
    StoreInterleaved(destination, _mm_adds_pi16(pCb[0], _mm_and_si64(Load64(cb), cbMask)),
                     _mm_adds_pi16(pCb[1], _mm_and_si64(Load64(cb + 4), cbMask)),
                     _mm_adds_pi16(pCr[0], _mm_and_si64(Load64(cr), crMask)),
                     _mm_adds_pi16(pCr[1], _mm_and_si64(Load64(cr + 4), crMask)));
  }
  _mm_empty();
}

void CMBCoreMMX::StoreBlockPairOffset(uint8_t* destination, const int16_t* left,
                                      const int16_t* right, int stride, int offset, int rows) {
  // The outer loop handles rows in twos, so an odd count would write one row too many: rows = 3
  // would store four.
  assert(rows >= 2 && rows % 2 == 0);
  // Only the low 16 bits of the offset survive, so 65664 acts as 128 here, while the plain class
  // adds the full int.
  const __m64 level = _mm_set1_pi16(static_cast<int16_t>(offset)), all = _mm_set1_pi16(-1);
  for (int r = 0; r < rows; r += 2) {
    // The destination advances in this inner loop, one stride per row, and the outer loop only
    // moves the block row index.
    for (int row = r; row < r + 2; ++row, destination += stride) {
      Store64(destination, AddAndClip(left + 8 * row, all, level, level));
      Store64(destination + 8, AddAndClip(right + 8 * row, all, level, level));
    }
  }
  _mm_empty();
}

void CMBCoreMMX::StoreChromaPairOffset(uint8_t* destination, const int16_t* cb, const int16_t* cr,
                                       int stride, int offset, int rows) {
  // As in StoreBlockPairOffset, an odd count would run one row past the end of both the blocks and
  // the destination.
  assert(rows >= 2 && rows % 2 == 0);
  const __m64 level = _mm_set1_pi16(static_cast<int16_t>(offset));
  for (int r = 0; r < rows; r += 2) {
    for (int row = r; row < r + 2; ++row, destination += stride) {
      const int16_t* b = cb + 8 * row;
      const int16_t* c = cr + 8 * row;
      // The level is added to each group of four values before the pack, so negative values are
      // lifted into range before they are clipped.
      StoreInterleaved(destination, _mm_adds_pi16(Load64(b), level),
                       _mm_adds_pi16(Load64(b + 4), level), _mm_adds_pi16(Load64(c), level),
                       _mm_adds_pi16(Load64(c + 4), level));
    }
  }
  _mm_empty();
}

}  // namespace orx::dsp
