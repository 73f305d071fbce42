#pragma once
// The code tables of the WMA-style coder: the six coefficient run/level tables (three table
// sets, each with a main table for mono, left, right and mid channels and a side table) and the
// exponent difference code. wma_tables.cpp is generated from the tables kept as CSV
// (scripts/generate-wma-tables.py). The coefficient tables' values are those of FFmpeg's WMA
// data, under the LGPL 2.1 (COPYING.LGPL-2.1 in this folder).
#include <cstdint>

namespace orx::aenc {

constexpr int kWmaCoefTableCount = 6;
constexpr int kWmaExponentCodeCount = 121;  // differences -60 .. 60

struct WmaCode {
  uint32_t code;
  uint32_t length;
};

// Entry 0 is the escape code, entry 1 the end-of-block code; the code of (level L >= 1, run r)
// is entry 2 + (runs of the levels below L) + r, for r below runsPerLevel[L - 1].
struct WmaCoefTable {
  const WmaCode* codes;
  int count;
  const uint16_t* runsPerLevel;  // level 1 first
  int levels;
};

// Index 2 (set - 1) + (side ? 1 : 0).
extern const WmaCoefTable kWmaCoefTables[kWmaCoefTableCount];
// Index = difference + 60.
extern const WmaCode kWmaExponentCodes[kWmaExponentCodeCount];

}  // namespace orx::aenc
