// Integer-SSE H.264 residual and reconstruction of CMBCoreXMM: the 4x4 residual (slot 71) and
// the reconstruction of a luma pair (slot 69) and of the interleaved chroma pair (slot 70), on
// the 64-bit multimedia registers with any alignment. The pairs are split into 4x4 blocks with
// 4-byte prediction rows and reconstructed by the class's own 4x4 body (slot 68: its arithmetic
// and its DC-only path), the chroma results interleaved back. Every body ends with _mm_empty().
#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {

void CMBCoreXMM::Subtract4x4(int16_t* residual, const uint8_t* prediction, const uint8_t* current,
                             int stride) {
  for (int y = 0; y < 4; ++y) {
    Store64(residual + 4 * y, _mm_sub_pi16(LowBytesToLanes(Load32(current + y * stride)),
                                           LowBytesToLanes(Load32(prediction + 4 * y))));
  }
  _mm_empty();
}

// The 8x4 prediction (8-byte rows) holds the left block in bytes 0-3 and the right in 4-7.
void CMBCoreXMM::Reconstruct4x4Pair(uint8_t* destination, const uint8_t* prediction,
                                    const int16_t* levels, int stride, int coded) {
  uint8_t halves[2][16];
  for (int y = 0; y < 4; ++y) {
    const __m64 row = Load64(prediction + 8 * y);
    Store32(halves[0] + 4 * y, row);
    Store32(halves[1] + 4 * y, _mm_srli_si64(row, 32));
  }
  _mm_empty();
  CMBCoreXMM::Reconstruct4x4(destination, halves[0], levels, stride, 0, coded);
  CMBCoreXMM::Reconstruct4x4(destination + 4, halves[1], levels + 16, stride, 0, coded);
}

// Cb at even and Cr at odd bytes; the levels interleaved (word 2n + p), each block's DC taken
// from the DC pair.
void CMBCoreXMM::ReconstructChroma(uint8_t* destination, const uint8_t* prediction,
                                   const int16_t* levels, const int16_t* dcPair, int stride,
                                   int coded) {
  uint8_t predicted[2][16], out[2][16];
  alignas(16) int16_t blocks[2][16];
  const __m64 evenBytes = _mm_set1_pi16(0x00FF);
  for (int y = 0; y < 4; ++y) {
    const __m64 row = Load64(prediction + 8 * y);
    const __m64 cb = _mm_and_si64(row, evenBytes), cr = _mm_srli_pi16(row, 8);
    Store32(predicted[0] + 4 * y, _mm_packs_pu16(cb, cb));
    Store32(predicted[1] + 4 * y, _mm_packs_pu16(cr, cr));
  }
  for (int n = 0; n < 16; n += 2) {
    // Words 2n .. 2n + 3 are (Cb n, Cr n, Cb n+1, Cr n+1).
    const __m64 words = Load64(levels + 2 * n);
    const __m64 shuffled = _mm_unpacklo_pi16(words, _mm_srli_si64(words, 32));
    Store32(blocks[0] + n, shuffled);
    Store32(blocks[1] + n, _mm_srli_si64(shuffled, 32));
  }
  _mm_empty();
  for (int p = 0; p < 2; ++p) {
    blocks[p][0] = dcPair[p];
    CMBCoreXMM::Reconstruct4x4(out[p], predicted[p], blocks[p], 4, 1, coded);
  }
  for (int y = 0; y < 4; ++y) {
    Store64(destination + y * stride,
            _mm_unpacklo_pi8(Load32(out[0] + 4 * y), Load32(out[1] + 4 * y)));
  }
  _mm_empty();
}

}  // namespace orx::dsp
