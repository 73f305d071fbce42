#pragma once
// Loads, stores and lane helpers of the MMX bodies, on the 64-bit multimedia registers: eight
// bytes or four 16-bit lanes a register, any alignment (loads and stores go through memcpy).
// Only instructions of the MMX set itself are used here, so the MMX class may call every
// helper; the integer-SSE instructions (_mm_max_pi16, _mm_avg_pu8, _mm_sad_pu8 ...) appear only
// in the integer-SSE class's files. Every body that uses these registers ends with _mm_empty().
// Everything lives in an unnamed namespace: each translation unit has its own copies.
#include <mmintrin.h>

#include <cstdint>
#include <cstring>

namespace orx::dsp {
namespace {

inline __m64 Load64(const void* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return _mm_cvtsi64_m64(v);
}
inline void Store64(void* p, __m64 v) {
  const int64_t bits = _mm_cvtm64_si64(v);
  std::memcpy(p, &bits, 8);
}
inline __m64 Load32(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si64(v);
}
inline void Store32(void* p, __m64 v) {
  const int32_t bits = _mm_cvtsi64_si32(v);
  std::memcpy(p, &bits, 4);
}
inline int64_t Bits64(__m64 v) { return _mm_cvtm64_si64(v); }
// Pins a value taken out of the multimedia registers in a general register ahead of the
// _mm_empty() that follows: clang otherwise sinks the MMX arithmetic behind a value that is
// read only after the emms past it, which leaves the MMX state set for the x87 code after the
// body. The empty asm statement needs the value first and keeps its place before the emms.
inline void SettleBeforeEmpty(int& value) { __asm__ volatile("" : "+r"(value)); }

// Per-lane choice: a where the mask is all ones, else b.
inline __m64 Select16(__m64 mask, __m64 a, __m64 b) {
  return _mm_or_si64(_mm_and_si64(mask, a), _mm_andnot_si64(mask, b));
}
inline __m64 Max16(__m64 a, __m64 b) { return Select16(_mm_cmpgt_pi16(a, b), a, b); }
inline __m64 Min16(__m64 a, __m64 b) { return Select16(_mm_cmpgt_pi16(a, b), b, a); }
// |v|, with -32768 staying -32768 as in 16-bit lanes.
inline __m64 Abs16(__m64 v) {
  const __m64 sign = _mm_srai_pi16(v, 15);
  return _mm_sub_pi16(_mm_xor_si64(v, sign), sign);
}
inline __m64 Limit16(__m64 v, int16_t limit) {
  return Max16(Min16(v, _mm_set1_pi16(limit)), _mm_set1_pi16(static_cast<int16_t>(-limit)));
}
// The largest of the four signed lanes.
inline int HorizontalMax16(__m64 v) {
  v = Max16(v, _mm_srli_si64(v, 32));
  v = Max16(v, _mm_srli_si64(v, 16));
  return static_cast<int16_t>(_mm_cvtsi64_si32(v));
}
// 4x4 transposition of 16-bit lanes in place: register k lane j becomes register j lane k.
inline void Transpose4x4(__m64 x[4]) {
  const __m64 b0 = _mm_unpacklo_pi16(x[0], x[1]), b1 = _mm_unpackhi_pi16(x[0], x[1]);
  const __m64 b2 = _mm_unpacklo_pi16(x[2], x[3]), b3 = _mm_unpackhi_pi16(x[2], x[3]);
  x[0] = _mm_unpacklo_pi32(b0, b2);
  x[1] = _mm_unpackhi_pi32(b0, b2);
  x[2] = _mm_unpacklo_pi32(b1, b3);
  x[3] = _mm_unpackhi_pi32(b1, b3);
}
// Bytes 0-3 as four 16-bit lanes, and bytes 4-7.
inline __m64 LowBytesToLanes(__m64 v) { return _mm_unpacklo_pi8(v, _mm_setzero_si64()); }
inline __m64 HighBytesToLanes(__m64 v) { return _mm_unpackhi_pi8(v, _mm_setzero_si64()); }

}  // namespace
}  // namespace orx::dsp
