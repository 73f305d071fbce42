#pragma once
// The twelve frame rates that MPEG-1, MPEG-2, MPEG-4 Part 2 and VC-1 streams are coded at, in
// the order of the video encoder's frame-rate index. H.264 states any rate in its timing. The
// encoders code from this table; the plug-in asks it to refuse a rate the others cannot state.
#include <cmath>
#include <cstdint>

// The rate as a double and its nominal whole number x 1000 (30000 for 29.97).
struct FrameRateEntry {
  double rate;
  int32_t rateX1000;
};

inline constexpr FrameRateEntry kFrameRateTable[12] = {
    {12.0, 12000},          {12.5, 12500}, {15000.0 / 1001.0, 15000}, {15.0, 15000},
    {24000.0 / 1001.0, 24000}, {24.0, 24000}, {25.0, 25000},        {30000.0 / 1001.0, 30000},
    {30.0, 30000},          {50.0, 50000}, {60000.0 / 1001.0, 60000}, {60.0, 60000},
};

// A table rate in frames per 1000 s, rounded to nearest (29970 for 29.97).
inline long long FramesPer1000sOfTableRate(const FrameRateEntry& entry) {
  return std::llround(entry.rate * 1000.0);
}

// Whether a rate in frames per 1000 s is that table rate: one frame per 1000 s either way is a
// host's rounding of its tick duration (24.999 and 25.001 are 25).
inline bool IsTableRate(long long framesPer1000s, const FrameRateEntry& entry) {
  const long long table = FramesPer1000sOfTableRate(entry);
  return framesPer1000s + 1 >= table && framesPer1000s <= table + 1;
}
