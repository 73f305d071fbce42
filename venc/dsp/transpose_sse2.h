/*
 * Rows are loaded from 64 contiguous 16-bit values, transposed in place in registers and stored
 * back in the same layout.
 */
#pragma once
// 8x8 transposition of 16-bit lanes in eight SSE2 registers, shared by the SSE2 transforms.
#include <emmintrin.h>

#include <cstdint>

namespace orx::dsp {

inline void Transpose8x8(__m128i r[8]) {
  // Writing rc for row r, lane c, a0 becomes 00 10 01 11 02 12 03 13.
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  // b0 becomes 00 10 20 30 01 11 21 31: two columns of the upper four rows.
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  // r is overwritten only here, after every row has been read.
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// block must be 16-byte aligned, because the aligned load faults otherwise; StoreBlockRows needs
// the same.
inline void LoadBlockRows(const int16_t* block, __m128i r[8]) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    r[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
}

inline void StoreBlockRows(int16_t* block, const __m128i r[8]) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * i), r[i]);
}

}  // namespace orx::dsp
