// The VC-1 code tables built from their source rows (one generated data file per table).
#include "venc/mbenc/vc1_tables.h"

#include <cassert>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>

namespace orx::venc {
namespace {

// Holds the source rows of the code tables as constants and turns them into tables the block,
// vector and pattern coders index directly. The row accessors hand out spans over these constants.
// GetVc1Tables runs Build once, which fills the plain symbol tables and, through BuildAcTable, the
// AC lookups. BuildAcTable must gather the direct codes and the run and level limits first,
// because Vc1EscapeCode derives its shortcut codes from them; the same function serves the coder
// at run time for pairs the lookup leaves empty.
constexpr Vc1AcRow kAcSet0[] = {
#include "venc/mbenc/vc1_ac_set_0_high_motion_intra.inc"
};
constexpr Vc1AcRow kAcSet1[] = {
#include "venc/mbenc/vc1_ac_set_1_high_motion_inter.inc"
};
constexpr Vc1AcRow kAcSet2[] = {
#include "venc/mbenc/vc1_ac_set_2_low_motion_intra.inc"
};
constexpr Vc1AcRow kAcSet3[] = {
#include "venc/mbenc/vc1_ac_set_3_low_motion_inter.inc"
};
constexpr Vc1AcRow kAcSet4[] = {
#include "venc/mbenc/vc1_ac_set_4_mid_rate_intra.inc"
};
constexpr Vc1AcRow kAcSet5[] = {
#include "venc/mbenc/vc1_ac_set_5_mid_rate_inter.inc"
};
constexpr Vc1AcRow kAcSet6[] = {
#include "venc/mbenc/vc1_ac_set_6_high_rate_intra.inc"
};
constexpr Vc1AcRow kAcSet7[] = {
#include "venc/mbenc/vc1_ac_set_7_high_rate_inter.inc"
};
constexpr Vc1SymbolRow kDcLowLuma[] = {
#include "venc/mbenc/vc1_dc_low_motion_luma.inc"
};
constexpr Vc1SymbolRow kDcLowChroma[] = {
#include "venc/mbenc/vc1_dc_low_motion_chroma.inc"
};
constexpr Vc1SymbolRow kDcHighLuma[] = {
#include "venc/mbenc/vc1_dc_high_motion_luma.inc"
};
constexpr Vc1SymbolRow kDcHighChroma[] = {
#include "venc/mbenc/vc1_dc_high_motion_chroma.inc"
};
constexpr Vc1SymbolRow kMvData0[] = {
#include "venc/mbenc/vc1_mvdata_0.inc"
};
constexpr Vc1SymbolRow kMvData1[] = {
#include "venc/mbenc/vc1_mvdata_1.inc"
};
constexpr Vc1SymbolRow kMvData2[] = {
#include "venc/mbenc/vc1_mvdata_2.inc"
};
constexpr Vc1SymbolRow kMvData3[] = {
#include "venc/mbenc/vc1_mvdata_3.inc"
};
constexpr Vc1SymbolRow kCbpcyI[] = {
#include "venc/mbenc/vc1_cbpcy_i.inc"
};
constexpr Vc1SymbolRow kCbpcyP0[] = {
#include "venc/mbenc/vc1_cbpcy_p_0.inc"
};
constexpr Vc1SymbolRow kCbpcyP1[] = {
#include "venc/mbenc/vc1_cbpcy_p_1.inc"
};
constexpr Vc1SymbolRow kCbpcyP2[] = {
#include "venc/mbenc/vc1_cbpcy_p_2.inc"
};
constexpr Vc1SymbolRow kCbpcyP3[] = {
#include "venc/mbenc/vc1_cbpcy_p_3.inc"
};
constexpr Vc1BFractionRow kBFraction[] = {
#include "venc/mbenc/vc1_bfraction.inc"
};
constexpr uint8_t kScans[4][64] = {
#include "venc/mbenc/vc1_scans.inc"
};

Vc1Code Append(Vc1Code a, uint32_t bits, int length) {
  return {(a.code << length) | bits, a.length + length};
}

Vc1LongCode AppendLong(Vc1LongCode a, uint64_t bits, int length) {
  return {(a.code << length) | bits, a.length + length};
}

// Length must be 1 to 27: more would run into the five length bits, and 0 would shift by 32. Code
// 101 of length 3 becomes 0xA0000003.
uint32_t Packed(Vc1Code c) { return (c.code << (32 - c.length)) | static_cast<uint32_t>(c.length); }

// Symbols index the output unchecked, and one without a row keeps length 0.
void FillSymbols(std::span<const Vc1SymbolRow> rows, Vc1Code* out) {
  for (const Vc1SymbolRow& r : rows) out[r.symbol] = {r.code, r.length};
}

void BuildAcTable(int set, int last, AcCodeTable& t) {
  t.last = last;
  // Run 0 is a real largest run, so "no code" needs -1 here, while lmax can use 0 because coded
  // levels start at 1.
  for (int level = 0; level < 64; ++level) t.rmax[level] = -1;
  for (const Vc1AcRow& r : Vc1AcRows(set)) {
    // Tested before the LAST filter, so both tables of a set receive the escape code.
    if (r.last < 0) {
      t.escape = {r.code, r.length};
      continue;
    }
    if (r.last != last) continue;
    t.direct[r.run][r.level] = {r.code, r.length};
    t.lmax[r.run] = std::max(t.lmax[r.run], r.level);
    t.rmax[r.level] = std::max(t.rmax[r.level], r.run);
    t.maxRun = std::max(t.maxRun, r.run);
    t.maxLevel = std::max(t.maxLevel, r.level);
  }
  // Needs the finished limits and direct codes from the loop above.
  for (int run = 0; run < kVc1AcTableRuns; ++run) {
    for (int level = 1; level < kVc1AcTableLevelBias; ++level) {
      Vc1Code c;
      if (run < 64 && t.direct[run][level].length != 0) {
        c = t.direct[run][level];
        // The sign bit of a positive level. An escape code already ends with its own, so both
        // paths leave the sign in the lowest bit.
        c = Append(c, 0, 1);
      } else {
        const Vc1LongCode e = Vc1EscapeCode(t, run, level);
        // The entry stays 0, which sends PutBlockLevels to PutEscapedLevel for this pair.
        if (e.length == 0 || e.length > kVc1ShortcutLimit) continue;
        c = {static_cast<uint32_t>(e.code), e.length};
      }
      t.codes[run][kVc1AcTableLevelBias + level] = Packed(c);
      // Setting the last bit turns the positive code into the negative one at the same length.
      Vc1Code negative = {c.code | 1, c.length};
      t.codes[run][kVc1AcTableLevelBias - level] = Packed(negative);
    }
    // Level -64 has no positive twin in the table's range: it takes the run-time path.
  }
}

std::unique_ptr<Vc1Tables> Build() {
  // make_unique value-initialises the tables, so the codes array, which has no initialiser of its
  // own, starts at 0, the mark for "run time".
  auto t = std::make_unique<Vc1Tables>();
  for (int set = 0; set < kVc1AcSets; ++set) {
    for (int last = 0; last < 2; ++last) BuildAcTable(set, last, t->ac[set][last]);
  }
  for (int table = 0; table < 2; ++table) {
    for (int chroma = 0; chroma < 2; ++chroma) FillSymbols(Vc1DcRows(table, chroma != 0), t->dc[table][chroma]);
  }
  for (int table = 0; table < 4; ++table) {
    FillSymbols(Vc1MvDataRows(table), t->mvData[table]);
    FillSymbols(Vc1CbpcyPRows(table), t->cbpcyP[table]);
  }
  FillSymbols(Vc1CbpcyIRows(), t->cbpcyI);
  // ESCLVLSZ: sizes 1..7 as their 3-bit value, 8..11 as 000 and two bits (size - 8); or
  // sizes 2..8 as 1, 01, ..., 000001, 000000.
  for (int size = 1; size <= 11; ++size) {
    t->escLevelSizeFirst[size] = size <= 7 ? Vc1Code{static_cast<uint32_t>(size), 3}
                                           : Vc1Code{static_cast<uint32_t>(size - 8), 5};
  }
  for (int size = 2; size <= 8; ++size) {
    // Size 7 gives 000001; size 8 drops the closing 1 and stays at six bits.
    t->escLevelSizeSecond[size] = size < 8 ? Vc1Code{1, size - 1} : Vc1Code{0, 6};
  }
  return t;
}

}  // namespace

std::span<const Vc1AcRow> Vc1AcRows(int set) {
  switch (set) {
    case 0: return kAcSet0;
    case 1: return kAcSet1;
    case 2: return kAcSet2;
    case 3: return kAcSet3;
    case 4: return kAcSet4;
    case 5: return kAcSet5;
    case 6: return kAcSet6;
    default: return kAcSet7;
  }
}

std::span<const Vc1SymbolRow> Vc1DcRows(int table, bool chroma) {
  // The arrays are distinct types, so one branch is made a span to give the conditional a common
  // type.
  if (table == 0) return chroma ? std::span<const Vc1SymbolRow>(kDcLowChroma) : kDcLowLuma;
  return chroma ? std::span<const Vc1SymbolRow>(kDcHighChroma) : kDcHighLuma;
}

std::span<const Vc1SymbolRow> Vc1MvDataRows(int table) {
  switch (table) {
    case 0: return kMvData0;
    case 1: return kMvData1;
    case 2: return kMvData2;
    default: return kMvData3;
  }
}

std::span<const Vc1SymbolRow> Vc1CbpcyIRows() { return kCbpcyI; }

std::span<const Vc1SymbolRow> Vc1CbpcyPRows(int table) {
  switch (table) {
    case 0: return kCbpcyP0;
    case 1: return kCbpcyP1;
    case 2: return kCbpcyP2;
    default: return kCbpcyP3;
  }
}

std::span<const Vc1BFractionRow> Vc1BFractionRows() { return kBFraction; }

const uint8_t* Vc1ScanRaster(int scan) { return kScans[scan]; }

const Vc1Tables& GetVc1Tables() {
  static std::once_flag once;
  static std::unique_ptr<Vc1Tables> tables;
  // Concurrent first callers wait here until the build is complete; afterwards the tables are only
  // read.
  std::call_once(once, [] { tables = Build(); });
  return *tables;
}

bool Vc1BFractionCode(int numerator, int denominator, Vc1Code* code, int* scaleFactor) {
  // Only fractions strictly between 0 and 1 pass, which also keeps the divisor below non-zero. On
  // failure the outputs are untouched.
  if (numerator <= 0 || denominator <= numerator) return false;
  const int g = std::gcd(numerator, denominator);
  for (const Vc1BFractionRow& r : kBFraction) {
    // Both sides are divided by the common divisor, so 2/4 finds the row 1/2.
    if (r.numerator == numerator / g && r.denominator == denominator / g) {
      *code = {r.code, r.length};
      *scaleFactor = r.scaleFactor;
      return true;
    }
  }
  return false;
}

// Tries the level reduction first, then the run reduction. An empty result, also given for level
// 0, makes PutEscapedLevel use mode 3.
Vc1LongCode Vc1EscapeCode(const AcCodeTable& t, int run, int level) {
  const uint64_t sign = level < 0 ? 1 : 0;
  level = std::abs(level);
  const Vc1LongCode escape{t.escape.code, t.escape.length};
  // Mode 1, bit 1: with lmax 5, levels 6 to 10 qualify, and level 8 is sent as level 3 of the same
  // run.
  if (run < 64 && run <= t.maxRun && t.lmax[run] > 0 && level > t.lmax[run] && level <= 2 * t.lmax[run]) {
    const Vc1Code reduced = t.direct[run][level - t.lmax[run]];
    if (reduced.length == 0) return {};
    return AppendLong(AppendLong(AppendLong(escape, 1, 1), reduced.code, reduced.length), sign, 1);
  }
  // Mode 2, bits 01: with rmax 10, runs 11 to 21 qualify, and run 14 is sent as run 3. The
  // maxLevel test comes first to keep the rmax index in range.
  if (level >= 1 && level <= t.maxLevel && t.rmax[level] >= 0 && run > t.rmax[level] &&
      run <= 2 * t.rmax[level] + 1) {
    const Vc1Code reduced = t.direct[run - t.rmax[level] - 1][level];
    if (reduced.length == 0) return {};
    return AppendLong(AppendLong(AppendLong(escape, 1, 2), reduced.code, reduced.length), sign, 1);
  }
  return {};
}

}  // namespace orx::venc
