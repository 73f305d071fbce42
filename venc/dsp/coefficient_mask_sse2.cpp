// The non-zero coefficients of a block as a bit word in coefficient order (16 at a time:
// packed to bytes with saturation, which keeps every non-zero value non-zero, compared with
// zero, the byte signs gathered), then each set bit moved to its scan position (coded blocks
// hold few non-zero coefficients, so that loop is short), or every byte of bits moved at once
// through a table of the scan.
#include <emmintrin.h>

#include "venc/dsp/coefficient_mask.h"

namespace orx::dsp {

namespace {

// Bit i set for a non-zero coefficient i.
uint64_t CoefficientMask(const int16_t* block) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t coefficients = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 64; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
    const __m128i zeros = _mm_cmpeq_epi8(_mm_packs_epi16(low, high), zero);
    const uint32_t nonzero = static_cast<uint32_t>(_mm_movemask_epi8(zeros)) ^ 0xFFFFu;
    coefficients |= static_cast<uint64_t>(nonzero) << i;
  }
  return coefficients;
}

}  // namespace

uint64_t NonzeroScanMaskByTableSse2(const int16_t* block, const ScanMaskTable& table) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
    const __m128i zeros = _mm_cmpeq_epi8(_mm_packs_epi16(low, high), zero);
    const uint32_t nonzero = static_cast<uint32_t>(_mm_movemask_epi8(zeros)) ^ 0xFFFFu;
    mask |= table.bits[2 * i][nonzero & 0xFF] | table.bits[2 * i + 1][nonzero >> 8];
  }
  return mask;
}

uint64_t NonzeroScanMaskSse2(const int16_t* block, const uint8_t* positionToScan) {
  uint64_t coefficients = CoefficientMask(block);
  uint64_t mask = 0;
  while (coefficients != 0) {
    mask |= uint64_t{1} << positionToScan[__builtin_ctzll(coefficients)];
    coefficients &= coefficients - 1;
  }
  return mask;
}

}  // namespace orx::dsp
