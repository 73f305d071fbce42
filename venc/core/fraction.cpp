/*
 * Reduces a ratio in place, the int overload by way of the 64-bit one.
 */
#include "venc/core/fraction.h"

#include <numeric>

namespace orx::venc {

void ReduceFraction(int64_t* a, int64_t* b) {
  // std::gcd is never negative, so signs stay: -6 : 4 gives -3 : 2.
  const int64_t divisor = std::gcd(*a, *b);
  if (divisor == 0) return;
  *a /= divisor;
  *b /= divisor;
}

void ReduceFraction(int* a, int* b) {
  int64_t x = *a, y = *b;
  ReduceFraction(&x, &y);
  *a = static_cast<int>(x);
  *b = static_cast<int>(y);
}

}  // namespace orx::venc
