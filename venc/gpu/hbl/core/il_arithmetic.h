#pragma once
// The constants the generated compute programs index with: shift counts and multiply-high
// divisors (the GPU programs have no integer division).
#include <cstdint>

namespace orx::hbl {

// The smallest n with 1 << n >= value.
inline int32_t IlLog2Up(int64_t value) {
  int32_t n = 0;
  while ((int64_t{1} << n) < value && n < 62) ++n;
  return n;
}

// ceil(2^32 / divisor) in 32 bits (0 for a divisor of 1): umul_high(x, m) is x / divisor, and
// umul_high(low 32 bits of x * m, divisor) is x mod divisor.
inline uint32_t IlMagicMultiplier(uint32_t divisor) {
  uint64_t m = (uint64_t{1} << 32) / divisor;
  while (m * divisor < (uint64_t{1} << 32)) ++m;
  return static_cast<uint32_t>(m);
}

}  // namespace orx::hbl
