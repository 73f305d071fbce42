#pragma once
// The CPU forms of the 24 dataflow kernels: each computes one output element (at the position
// (X + 0.5, Y + 0.5)) from the texture slots of its inputs, i0 first, and its constant holders,
// with the operations and the order of the kernel's text, so that both give the same bits.
// Sad4x4Of16x16B fills two consecutive float4s; TweakAllSelect may set the discard flag.
#include <cstdint>

#include "venc/gpu/dataflow/emu/il_math.h"

namespace orx::dataflow::emu {

// The search half-ranges MvSelect4x4 covers: 7 columns and 4 rows each way unless the GPU
// set-up rewrote the kernel text's range, which it records here too so that both agree.
struct MvSelect4x4Range {
  int32_t halfWidth;
  int32_t halfHeight;
};
extern MvSelect4x4Range g_mvSelect4x4Range;

// Transfers between the CPU's formats and the search's float records.
void Emu_MemCpy(int i0, float4* out, float x, float y);
void Emu_MvCpy2Gpu(int i0, float4* out, float x, float y);
void Emu_MvCpy2Cpu(int i0, float4* out, float x, float y);
void Emu_MvbCpy2Cpu(int i0, int i1, float4* out, float x, float y);

// Decimation and half-sample interpolation of 8-bit pictures.
void Emu_Decimate(int i0, float4* out, float x, float y);
void Emu_InterpolateBiH(int i0, float4* out, float x, float y);
void Emu_InterpolateBiV(int i0, float4* out, float x, float y);
void Emu_InterpolateBiHV(int i0, float4* out, float x, float y);

// Block costs and their aggregation.
void Emu_Sad4x4Of8x8S(int i0, int i1, int i2, float4* out, float x, float y);
void Emu_Sad4x4Of16x16D(int i0, int i1, int i2, float4* out, float x, float y);
void Emu_Sad4x4Of16x16B(int i0, int i1, int i2, float4* out, float x, float y);
void Emu_Sad4x4Of16x16H(int i0, int i1, int i2, float4* out, float x, float y);
void Emu_Sad4x4Of16x16V(int i0, int i1, int i2, float4* out, float x, float y);
void Emu_Sad4x4Of16x16S(int i0, int i1, int i2, float4* out, float x, float y);
void Emu_Sad4x4Of16x16BD(int i0, int i1, int i2, int i3, int i4, float4* out, float x, float y);
void Emu_Sum2x2(int i0, float4* out, float x, float y);

// Vector selection, one motion record per macroblock.
void Emu_MvSelect4x4(int i0, int i1, float4* out, float x, float y);
void Emu_MvSelect8x8(int i0, int i1, int i2, int i3, int i4, float4* out, float x, float y);
void Emu_MvSelect16x16D(int i0, int i1, float4* out, float x, float y);
void Emu_MvSelect16x16B(int i0, int i1, int i2, float4* out, float x, float y);
void Emu_MvSelect16x16Half(int i0, int i1, int i2, int i3, float4* out, float x, float y);

// Merging the vectors of horizontally paired macroblocks.
void Emu_TweakAllCreate(int i0, float4* out, float x, float y);
void Emu_TweakAllSad(int i0, int i1, int i2, float4* out, float x, float y);
void Emu_TweakAllSelect(int i0, int i1, float4* out, float x, float y);

}  // namespace orx::dataflow::emu
