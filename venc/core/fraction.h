#pragma once
#include <cstdint>

namespace orx::venc {

// Divides a and b by the greatest common divisor of |a| and |b|. With a = 0 the result is
// 0 : +-1; both 0 stay as they are.
void ReduceFraction(int* a, int* b);
void ReduceFraction(int64_t* a, int64_t* b);

}  // namespace orx::venc
