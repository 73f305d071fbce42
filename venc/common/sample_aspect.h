#pragma once
// The sample aspect ratios that MPEG-4 Part 2, H.264 and VC-1 name by the codes 1..13 (MPEG-4
// Part 2 names only 1..5); the aspect code choice and the VC-1 display extension share them.
#include <cstdint>

namespace orx::venc {

struct NamedSampleAspect {
  int w;
  int h;
};
// Code n names kNamedSampleAspects[n - 1].
inline constexpr NamedSampleAspect kNamedSampleAspects[13] = {
    {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},  {20, 11},
    {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99},
};

// The code 1..lastCode that names w:h (already reduced), or 0.
inline int NamedSampleAspectCode(int64_t w, int64_t h, int lastCode) {
  for (int code = 1; code <= lastCode && code <= 13; ++code) {
    if (kNamedSampleAspects[code - 1].w == w && kNamedSampleAspects[code - 1].h == h) return code;
  }
  return 0;
}

}  // namespace orx::venc
