#pragma once
// The constants and the discard flag of the CPU forms. Every form that has constants reads
// cb0[k] from a float4 holder of its own, registered in constant list k when the library
// loads; constdb_set broadcasts a value to every holder of a list, so setting constant k for
// the kernel about to run reaches its form (and overwrites cb0[k] of every other form, which
// sets its own before it runs). Process-wide and unlocked, like the texture slots.
#include <cstdint>

#include "venc/gpu/dataflow/emu/il_math.h"

namespace orx::dataflow::emu {

inline constexpr int kConstantLists = 8;
inline constexpr int kHoldersPerList = 64;

// Appends a holder to list 0..7 and answers it. A list number of 8 or more or a 65th holder in
// one list is a programming error: the message and exit status 1.
float4* constdb_register(float4* holder, int32_t list);
// Writes (x, y, z, w) into every holder of the list, in registration order (exit status 1 for
// a list number of 8 or more).
void constdb_set(int32_t list, float x, float y, float z, float w);
// The holders registered in a list, in order, and their count (tests).
int32_t constdb_count(int32_t list);
const float4* constdb_holder(int32_t list, int32_t index);

// The discard flag of the element being computed.
void texkill_reset();
uint8_t texkill_state();
// Sets the flag when any value is below zero (-0.0 and NaN are not).
void texkill(float x, float y, float z, float w);

// The holders of the forms, registered in this order at load: list 0 the cb0[0] of
// MvSelect16x16B, TweakAllSelect, TweakAllSad, TweakAllCreate, MvSelect16x16Half,
// Sad4x4Of16x16S, Sad4x4Of16x16V, Sad4x4Of16x16H, MvSelect16x16D, MvSelect8x8, Sad4x4Of8x8S,
// MvSelect4x4, InterpolateBiHV, InterpolateBiV, InterpolateBiH and MemCpy (whose offset the
// kernel text applies, so its form reads it too); list 1 the cb0[1] of TweakAllSad and
// MvSelect16x16Half; lists 2 and 3 the cb0[2] and cb0[3] of MvSelect16x16Half.
struct FormConstants {
  float4 mvSelect16x16B;
  float4 tweakAllSelect;
  float4 tweakAllSad[2];
  float4 tweakAllCreate;
  float4 mvSelect16x16Half[4];
  float4 sad4x4Of16x16S;
  float4 sad4x4Of16x16V;
  float4 sad4x4Of16x16H;
  float4 mvSelect16x16D;
  float4 mvSelect8x8;
  float4 sad4x4Of8x8S;
  float4 mvSelect4x4;
  float4 interpolateBiHV;
  float4 interpolateBiV;
  float4 interpolateBiH;
  float4 memCpy;
};
extern FormConstants g_formConstants;

}  // namespace orx::dataflow::emu
