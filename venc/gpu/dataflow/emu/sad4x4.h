#pragma once
// The 4x4 block cost of the CPU forms: d0..d3 are the 16 differences (current minus
// prediction) as four quads, the 2x2 sub-blocks at (0, 0), (2, 0), (0, 2) and (2, 2) of the
// block, each in quad-fetch order (+1, 0), (0, +1), (+1, +1), (0, 0).
#include "venc/gpu/dataflow/emu/il_math.h"

namespace orx::dataflow::emu {

inline constexpr int kSadAbsolute = 0;

// Mode 0: the absolute differences added quad by quad in argument order, then a dp4 with 255:
// the sum of absolute differences in sample units. Any other mode: 63.75 times the sum of the
// absolute 4x4 Walsh-Hadamard coefficients of the differences.
float Emu_Sad4x4(float4 d0, float4 d1, float4 d2, float4 d3, int mode);

}  // namespace orx::dataflow::emu
