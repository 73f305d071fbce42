#pragma once
// The samples of an 8x8 block whose only coefficient is the DC x, after the mismatch control
// of MPEG-2 and of the MPEG quantisation of MPEG-4 Part 2: an even x also sets the last
// coefficient to 1, which moves each sample by less than a quarter, up where the sample's row
// and column have an even sum and down elsewhere. The rounded samples are (x + 4) >> 3 at even
// positions and (x + 2 (x & 1) + 2) >> 3 at odd ones: equal for odd x and for x mod 8 other
// than 4, a checkerboard one apart for x mod 8 = 4 (x / 8 lies half-way).
#include <cstdint>

namespace orx::dsp {

inline void FillDcOnlyBlockWithMismatchControl(int16_t* block, int x) {
  for (int k = 0; k < 64; ++k) {
    const bool evenPosition = ((k >> 3) + (k & 7)) % 2 == 0;
    block[k] = static_cast<int16_t>(evenPosition ? (x + 4) >> 3 : (x + 2 * (x & 1) + 2) >> 3);
  }
}

}  // namespace orx::dsp
