#pragma once
// Code tables of the VC-1 progressive macroblock layer: the eight AC coding sets with their
// escape shortcuts, the DC differential tables, the progressive MVDATA tables, the CBPCY tables
// of I and P pictures, BFRACTION and the four progressive 8x8 scans. The source rows are the
// generated vc1_*.inc files beside this file (one per code table); the lookup tables are built
// from them once per process.
#include <cstdint>
#include <span>

namespace orx::venc {

// A code word, right-aligned, and its length in bits.
struct Vc1Code {
  uint32_t code = 0;
  int length = 0;
};

// Source rows.
struct Vc1AcRow {
  int last;  // -1: the escape code
  int run;
  int level;
  int length;
  uint32_t code;
};
struct Vc1SymbolRow {
  int symbol;
  int length;
  uint32_t code;
};
struct Vc1BFractionRow {
  int numerator;
  int denominator;
  int scaleFactor;  // 256 x the fraction
  int length;
  uint32_t code;
};

// The AC coding sets, in this order: 0 high motion intra, 1 high motion inter, 2 low motion
// intra, 3 low motion inter, 4 mid rate intra, 5 mid rate inter, 6 high rate intra, 7 high
// rate inter.
inline constexpr int kVc1AcSets = 8;
std::span<const Vc1AcRow> Vc1AcRows(int set);
// DC differential rows of TRANSDCTAB table (0 low motion, 1 high motion), luma or chroma.
std::span<const Vc1SymbolRow> Vc1DcRows(int table, bool chroma);
std::span<const Vc1SymbolRow> Vc1MvDataRows(int table);  // MVTAB 0..3
std::span<const Vc1SymbolRow> Vc1CbpcyIRows();
std::span<const Vc1SymbolRow> Vc1CbpcyPRows(int table);  // CBPTAB 0..3
std::span<const Vc1BFractionRow> Vc1BFractionRows();
// Raster positions in scan order: 0 inter, 1 intra normal, 2 intra with AC prediction from the
// left, 3 intra with AC prediction from the top.
const uint8_t* Vc1ScanRaster(int scan);

// Extents of the built AC tables.
inline constexpr int kVc1AcTableRuns = 48;      // runs 0..47
inline constexpr int kVc1AcTableLevelBias = 64;  // signed levels -64..63
inline constexpr int kVc1ShortcutLimit = 27;     // longest code the table holds, sign included

// One coding set for one LAST value, built once: the escape code, the escape limits and a
// lookup of complete codes by run and signed level.
struct AcCodeTable {
  Vc1Code escape;
  int last = 0;
  int maxRun = 0;    // largest run with a direct code
  int maxLevel = 0;  // largest level with a direct code
  int lmax[64] = {};  // largest level of each run (0: the run has no code)
  int rmax[64] = {};  // largest run of each level (-1: the level has no code)
  Vc1Code direct[64][64];  // direct code without the sign by (run, level), length 0 if none
  // By run and level + 64: the code left-aligned in the upper bits, its length in the low five
  // bits (direct code with sign, or an escape-mode-1/2 code of at most 27 bits); 0: run time.
  uint32_t codes[kVc1AcTableRuns][2 * kVc1AcTableLevelBias];
};

struct Vc1Tables {
  AcCodeTable ac[kVc1AcSets][2];  // [set][last]
  Vc1Code dc[2][2][120];          // [TRANSDCTAB][chroma][index], index 119 the escape
  Vc1Code mvData[4][73];          // [MVTAB][symbol]
  Vc1Code cbpcyI[64];
  Vc1Code cbpcyP[4][64];
  Vc1Code escLevelSizeFirst[12];  // sizes 1..11: pquant below 8 or DQUANT in the picture
  Vc1Code escLevelSizeSecond[9];  // sizes 2..8
};

// The tables, built on the first call (thread-safe).
const Vc1Tables& GetVc1Tables();

// The BFRACTION code of numerator / denominator (the fraction need not be reduced); false when
// the fraction has no code. scaleFactor is 256 x the fraction as the code defines it.
bool Vc1BFractionCode(int numerator, int denominator, Vc1Code* code, int* scaleFactor);

// Complete code for (run, level) through escape mode 1 or 2 (ESCAPE, mode bits, code of the
// reduced pair and the sign bit, 1 for a negative level), or a zero length when neither mode
// reaches the pair. Up to 35 bits long.
struct Vc1LongCode {
  uint64_t code = 0;
  int length = 0;
};
Vc1LongCode Vc1EscapeCode(const AcCodeTable& table, int run, int level);

}  // namespace orx::venc
