#pragma once
// The step the SIMD DC-only intra block pairs share: the forward transforms' DC equals the sum of
// the 64 inputs, so each block's quantised DC comes straight from its pixel sum (less 64 times
// the level offset's low 16 bits for the VC-1 form); the pair is written as two blocks of zeros
// with those DCs.
#include <cstdint>
#include <cstring>

namespace orx::dsp {

inline void StoreDcPairFromSums(int16_t* destination, const int sums[2], int dcQuant,
                                int levelOffset) {
  const int shift = 64 * static_cast<int16_t>(levelOffset);
  std::memset(destination, 0, 128 * sizeof(int16_t));
  destination[0] = static_cast<int16_t>(((sums[0] - shift) * dcQuant + 32768) >> 16);
  destination[64] = static_cast<int16_t>(((sums[1] - shift) * dcQuant + 32768) >> 16);
}

}  // namespace orx::dsp
