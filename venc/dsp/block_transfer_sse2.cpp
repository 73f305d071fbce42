// SSE2 block load, residual and reconstruction of CMBCoreXMM2. The residual slots decide the
// coded flags by the sum of absolute differences against the threshold; sums with the
// prediction or the offset saturate in 16 bits and then to 0..255.
#include <emmintrin.h>

#include <cassert>
#include <cstdint>

#include "venc/dsp/alignment.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

// An aligned load, which faults on an address that is not a multiple of 16. The asserts in the
// methods state that requirement, but they vanish when NDEBUG is defined.
inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
// Reads exactly eight bytes at any alignment and zeroes the upper half of the register.
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
// Interleaving with zero makes unsigned 16-bit lanes, from the low eight bytes here and from the
// high eight in WidenHigh.
inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
inline __m128i WidenHigh(__m128i bytes) { return _mm_unpackhi_epi8(bytes, _mm_setzero_si128()); }
// Only a hint to the cache: an address beyond the picture does not fault, so the callers need no
// bounds check for the last rows.
inline void Prefetch(const uint8_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// Interleaved chroma: the even (Cb) and odd (Cr) bytes of 16 as two rows of eight 16-bit values.
inline void SplitChroma(__m128i bytes, __m128i& cb, __m128i& cr) {
  // In a little-endian 16-bit lane the even byte is the low one, so the mask keeps Cb and the
  // logical shift brings Cr down with zeros above it. For bytes 0x10, 0x20 the lane is 0x2010,
  // giving 0x10 and 0x20.
  const __m128i even = _mm_set1_epi16(0x00FF);
  cb = _mm_and_si128(bytes, even);
  cr = _mm_srli_epi16(bytes, 8);
}
// The SAD instruction leaves one sum in each 64-bit half of the register; this adds the two.
inline int Sum64(__m128i sads) {
  return _mm_cvtsi128_si32(sads) + _mm_cvtsi128_si32(_mm_srli_si128(sads, 8));
}

}  // namespace

void CMBCoreXMM2::LoadBlock(int16_t* block, const uint8_t* source, int stride) {
  assert(IsAligned16(block));
  for (int r = 0; r < 8; ++r, source += stride) {
    Prefetch(source + 128 + 3 * stride);
    Store(block + 8 * r, Widen(Load8(source)));
  }
}

// The residual is written in full even when the answer is 0, so the return value alone tells
// whether the block counts as coded.
int CMBCoreXMM2::SubtractBlock(int16_t* block, const uint8_t* current, const uint8_t* prediction,
                               int currentStride, int predictionStride, int threshold) {
  assert(IsAligned16(block));
  __m128i sad = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r, current += currentStride, prediction += predictionStride) {
    Prefetch(current + 128 + 3 * currentStride);
    __m128i c = Load8(current), p = Load8(prediction);
    // Load8 zeroes the upper halves, so the whole sum sits in the lower one and needs no Sum64. It
    // is at most 64 * 255 = 16320, well within the 32 bits read at the end.
    sad = _mm_add_epi64(sad, _mm_sad_epu8(c, p));
    Store(block + 8 * r, _mm_sub_epi16(Widen(c), Widen(p)));
  }
  // The comparison is strict: a sum equal to the threshold leaves the block uncoded, and with
  // threshold 0 a block is coded as soon as one pixel differs.
  return _mm_cvtsi128_si32(sad) > threshold ? 1 : 0;
}

void CMBCoreXMM2::LoadChromaPair(int16_t* blocks, const uint8_t* source, int stride) {
  // With an aligned start, a stride that is a multiple of 16 keeps every later row aligned for
  // Load.
  assert(IsAligned16(blocks) && IsAligned16(source) && stride % 16 == 0);
  for (int r = 0; r < 8; ++r, source += stride) {
    Prefetch(source + 128 + 3 * stride);
    __m128i cb, cr;
    SplitChroma(Load(source), cb, cr);
    Store(blocks + 8 * r, cb);
    Store(blocks + 64 + 8 * r, cr);
  }
}

int CMBCoreXMM2::SubtractChromaPair(int16_t* blocks, const uint8_t* current,
                                    const uint8_t* prediction, int currentStride,
                                    int predictionStride, int threshold) {
  assert(IsAligned16(blocks) && IsAligned16(current) && IsAligned16(prediction));
  assert(currentStride % 16 == 0 && predictionStride % 16 == 0);
  __m128i sadCb = _mm_setzero_si128(), sadCr = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r, current += currentStride, prediction += predictionStride) {
    Prefetch(current + 128 + 3 * currentStride);
    __m128i cCb, cCr, pCb, pCr;
    SplitChroma(Load(current), cCb, cCr);
    SplitChroma(Load(prediction), pCb, pCr);
    // The byte-wise SAD works on these 16-bit lanes because the high byte of each lane is zero on
    // both sides and adds nothing. The eight pixels span both halves of the register, hence Sum64
    // below.
    sadCb = _mm_add_epi64(sadCb, _mm_sad_epu8(cCb, pCb));
    sadCr = _mm_add_epi64(sadCr, _mm_sad_epu8(cCr, pCr));
    Store(blocks + 8 * r, _mm_sub_epi16(cCb, pCb));
    Store(blocks + 64 + 8 * r, _mm_sub_epi16(cCr, pCr));
  }
  // Each component is judged on its own sum against the same threshold: with sums of 500 for Cb
  // and 90 for Cr and a threshold of 100, the answer is 2. AddChromaPair reads the same bit
  // layout.
  return (Sum64(sadCb) > threshold ? 2 : 0) | (Sum64(sadCr) > threshold ? 1 : 0);
}

void CMBCoreXMM2::StoreBlockPair(uint8_t* destination, const int16_t* blocks, int stride) {
  assert(IsAligned16(blocks) && IsAligned16(destination) && stride % 16 == 0);
  for (int r = 0; r < 8; ++r, destination += stride) {
    // One pack clips both rows and joins them, with the first block in the low eight bytes and the
    // second in the high eight.
    Store(destination, _mm_packus_epi16(Load(blocks + 8 * r), Load(blocks + 64 + 8 * r)));
  }
}

void CMBCoreXMM2::AddBlockPair(uint8_t* destination, const uint8_t* prediction,
                               const int16_t* blocks, int destinationStride, int predictionStride,
                               int codedFlags) {
  assert(IsAligned16(blocks) && IsAligned16(destination) && IsAligned16(prediction));
  assert(destinationStride % 16 == 0 && predictionStride % 16 == 0);
  // All-ones or all-zero lanes replace a branch per row. Both blocks are loaded whatever the flags
  // say, so an uncoded one must still be readable, aligned memory.
  const __m128i leftMask = _mm_set1_epi16((codedFlags & 2) ? -1 : 0);
  const __m128i rightMask = _mm_set1_epi16((codedFlags & 1) ? -1 : 0);
  for (int r = 0; r < 8; ++r, destination += destinationStride, prediction += predictionStride) {
    // One 16-byte load covers the prediction of both blocks: the low half widens for the left
    // block and the high half for the right.
    __m128i p = Load(prediction);
    __m128i left = _mm_adds_epi16(Widen(p), _mm_and_si128(Load(blocks + 8 * r), leftMask));
    __m128i right =
        _mm_adds_epi16(WidenHigh(p), _mm_and_si128(Load(blocks + 64 + 8 * r), rightMask));
    Store(destination, _mm_packus_epi16(left, right));
  }
}

void CMBCoreXMM2::StoreChromaPair(uint8_t* destination, const int16_t* blocks, int stride) {
  assert(IsAligned16(blocks) && IsAligned16(destination) && stride % 16 == 0);
  for (int r = 0; r < 8; ++r, destination += stride) {
    // Clip each component to 0..255 (as 16-bit lanes), then interleave Cb and Cr bytes.
    __m128i cb = _mm_packus_epi16(Load(blocks + 8 * r), _mm_setzero_si128());
    // The low unpack below uses only the low eight bytes of each register, which is where the pack
    // places the clipped values; its zero operand fills the unused half.
    __m128i cr = _mm_packus_epi16(Load(blocks + 64 + 8 * r), _mm_setzero_si128());
    Store(destination, _mm_unpacklo_epi8(cb, cr));
  }
}

void CMBCoreXMM2::AddChromaPair(uint8_t* destination, const uint8_t* prediction,
                                const int16_t* blocks, int destinationStride, int predictionStride,
                                int codedFlags) {
  assert(IsAligned16(blocks) && IsAligned16(destination) && IsAligned16(prediction));
  assert(destinationStride % 16 == 0 && predictionStride % 16 == 0);
  const __m128i cbMask = _mm_set1_epi16((codedFlags & 2) ? -1 : 0);
  const __m128i crMask = _mm_set1_epi16((codedFlags & 1) ? -1 : 0);
  for (int r = 0; r < 8; ++r, destination += destinationStride, prediction += predictionStride) {
    __m128i pCb, pCr;
    SplitChroma(Load(prediction), pCb, pCr);
    // Adding saturates at 16 bits, so an extreme residual cannot wrap round to the opposite sign
    // before the clip: 200 + 32700 stops at 32767 and ends as 255.
    __m128i cb = _mm_adds_epi16(pCb, _mm_and_si128(Load(blocks + 8 * r), cbMask));
    __m128i cr = _mm_adds_epi16(pCr, _mm_and_si128(Load(blocks + 64 + 8 * r), crMask));
    cb = _mm_packus_epi16(cb, _mm_setzero_si128());
    cr = _mm_packus_epi16(cr, _mm_setzero_si128());
    Store(destination, _mm_unpacklo_epi8(cb, cr));
  }
}

void CMBCoreXMM2::LoadBlockOffset(int16_t* block, const uint8_t* source, int stride, int offset) {
  assert(IsAligned16(block));
  // The offset is cut to 16 bits, and the subtraction wraps just as the plain class's narrowing
  // cast does, so both give the same block values.
  const __m128i level = _mm_set1_epi16(static_cast<int16_t>(offset));
  for (int r = 0; r < 8; ++r, source += stride) {
    Prefetch(source + 128 + 3 * stride);
    Store(block + 8 * r, _mm_sub_epi16(Widen(Load8(source)), level));
  }
}

void CMBCoreXMM2::StoreBlockPairOffset(uint8_t* destination, const int16_t* left,
                                       const int16_t* right, int stride, int offset, int rows) {
  assert(IsAligned16(left) && IsAligned16(right) && IsAligned16(destination) && stride % 16 == 0);
  // The loop steps one row at a time, yet the assert demands the even count that the two-row loop
  // of CMBCoreMMX relies on.
  assert(rows >= 2 && rows % 2 == 0);
  const __m128i level = _mm_set1_epi16(static_cast<int16_t>(offset));
  for (int r = 0; r < rows; ++r, destination += stride) {
    // Level and value are summed before the pack clips them: with an offset of 128, -200 gives -72
    // and is stored as 0, while 100 gives 228.
    __m128i l = _mm_adds_epi16(Load(left + 8 * r), level);
    __m128i rr = _mm_adds_epi16(Load(right + 8 * r), level);
    Store(destination, _mm_packus_epi16(l, rr));
  }
}

void CMBCoreXMM2::LoadChromaPairOffset(int16_t* blocks, const uint8_t* source, int stride,
                                       int offset) {
  assert(IsAligned16(blocks) && IsAligned16(source) && stride % 16 == 0);
  const __m128i level = _mm_set1_epi16(static_cast<int16_t>(offset));
  for (int r = 0; r < 8; ++r, source += stride) {
    Prefetch(source + 128 + 3 * stride);
    __m128i cb, cr;
    // Splitting first leaves each component in 0..255, so the level can be subtracted lane by lane
    // without a borrow crossing between Cb and Cr.
    SplitChroma(Load(source), cb, cr);
    Store(blocks + 8 * r, _mm_sub_epi16(cb, level));
    Store(blocks + 64 + 8 * r, _mm_sub_epi16(cr, level));
  }
}

void CMBCoreXMM2::StoreChromaPairOffset(uint8_t* destination, const int16_t* cb, const int16_t* cr,
                                        int stride, int offset, int rows) {
  // The two component blocks need their own alignment checks, because they come through separate
  // pointers rather than as one 128-value array.
  assert(IsAligned16(cb) && IsAligned16(cr) && IsAligned16(destination) && stride % 16 == 0);
  assert(rows >= 2 && rows % 2 == 0);
  const __m128i level = _mm_set1_epi16(static_cast<int16_t>(offset));
  for (int r = 0; r < rows; ++r, destination += stride) {
    // Each component is offset and clipped to eight bytes in the low half, ready for the byte
    // interleave that puts Cb on even and Cr on odd positions.
    __m128i b = _mm_packus_epi16(_mm_adds_epi16(Load(cb + 8 * r), level), _mm_setzero_si128());
    __m128i c = _mm_packus_epi16(_mm_adds_epi16(Load(cr + 8 * r), level), _mm_setzero_si128());
    Store(destination, _mm_unpacklo_epi8(b, c));
  }
}

}  // namespace orx::dsp
