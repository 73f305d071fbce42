#pragma once
// The bit rate MPEG-1, MPEG-2 and MPEG-4 Part 2 headers declare, in units of 400 bit/s.
#include <algorithm>
#include <cstdint>

namespace orx::venc {

// The rate rounded down to whole units, as every sequence has always declared it; a rate below
// one unit declares one, since a bit_rate of 0 is forbidden in all three syntaxes.
inline uint32_t BitRateIn400BitUnits(int32_t bitRate) {
  return std::max<uint32_t>(static_cast<uint32_t>(std::max(bitRate, 0)) / 400, 1);
}

}  // namespace orx::venc
