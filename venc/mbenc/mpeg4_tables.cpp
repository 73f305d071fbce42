/*
 * Turns included rows of bit strings into lookup tables for DC, coefficient and macroblock codes,
 * and computes escapes for coefficients that have no code of their own. GetMpeg4Tables builds
 * everything on its first call and returns the same object from then on. A packed coefficient
 * entry keeps its code at the top of 32 bits and its length at the bottom; 0 means there is no
 * code, which Mpeg4Escape tests when it tries its two short modes on the same entries.
 */
#include "venc/mbenc/mpeg4_tables.h"

#include <cassert>
#include <cstdlib>
#include <iterator>

namespace orx::venc {
namespace {

constexpr Mpeg4TcoefRow kTcoefRows[] = {
#include "venc/mbenc/mpeg4_tcoef_rows.inc"
};
constexpr Mpeg4DcSizeRow kDcSizeRows[] = {
#include "venc/mbenc/mpeg4_dc_size_rows.inc"
};
constexpr Mpeg4MbCodeRow kMbCodeRows[] = {
#include "venc/mbenc/mpeg4_mb_code_rows.inc"
};
// One row per Mpeg4Scan value, in the order of the enum, because Mpeg4ScanRaster uses the value as
// the index.
constexpr uint8_t kScans[3][64] = {
#include "venc/mbenc/mpeg4_scans.inc"
};
constexpr uint8_t kDefaultMatrices[2][64] = {
#include "venc/mbenc/mpeg4_default_matrices.inc"
};
// A row lost from or added to the included lists stops the build here. The 26 DC rows are 13 sizes
// for each of two components.
static_assert(std::size(kTcoefRows) == 102);
static_assert(std::size(kDcSizeRows) == 26);

// Code 101 of length 3 becomes 0xA0000003. The length must be at least 1, since a shift by 32 is
// undefined, and the code must not reach down into the length bits.
uint32_t Packed(uint32_t code, int length) {
  return (code << (32 - length)) | static_cast<uint32_t>(length);
}

// 5 gives 3 and 0 gives 0. The value must not be negative: shifting right would stay at -1 and the
// loop would not end.
int BitLength(int v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Stores both signs of a level, with the sign as the last code bit. Rows are levels offset by
// levelLimit and columns are runs: at limit 27 and stride 16, level -2 with run 3 lands at 25 * 16
// + 3 = 403.
void StoreTcoef(uint32_t* entries, int levelLimit, int runStride, int run, int level, uint32_t code,
                int length) {
  entries[(level + levelLimit) * runStride + run] = Packed(code << 1, length + 1);
  entries[(-level + levelLimit) * runStride + run] = Packed((code << 1) | 1, length + 1);
}

void BuildTables(Mpeg4Tables& t) {
  // DC: size code, then the differential (ones' complement when negative), then a marker bit
  // above size 8.
  VlcCode sizeCode[2][13] = {};
  for (const Mpeg4DcSizeRow& row : kDcSizeRows) {
    int length = 0;
    ParseBitString(row.code, &sizeCode[row.component][row.size].code, &length);
    sizeCode[row.component][row.size].length = static_cast<uint8_t>(length);
  }
  for (int d = -kMpeg4DcLimit; d <= kMpeg4DcLimit; ++d) {
    const int size = BitLength(std::abs(d));
    // For d = -5 the size is 3 and extra is -5 + 8 - 1 = 2, bits 010, the inverse of 101.
    const uint32_t extra = d >= 0 ? static_cast<uint32_t>(d) : static_cast<uint32_t>(d + (1 << size) - 1);
    for (int c = 0; c < 2; ++c) {
      const VlcCode& s = sizeCode[c][size];
      uint32_t code = (s.code << size) | extra;
      int length = s.length + size;
      if (size > 8) {
        code = (code << 1) | 1;
        ++length;
      }
      VlcCode& entry = (c == 0 ? t.dcLuma : t.dcChroma)[d + kMpeg4DcLimit];
      entry.code = code;
      entry.length = static_cast<uint8_t>(length);
    }
  }

  // These descriptors point into t and must be set before the coefficient loop, which writes
  // through them. lmax is indexed by run from 0 and rmax by level less one, hence 15 and 27
  // entries for runs 0 to 14 and levels 1 to 27.
  t.intra[0] = {t.intraNotLast, 27, 14, 16, kLmaxIntra, 15, kRmaxIntra, 27, 0};
  t.intra[1] = {t.intraLast, 8, 20, 32, kLmaxIntraLast, 21, kRmaxIntraLast, 8, 1};
  t.inter[0] = {t.interNotLast, 12, 26, 32, kLmaxInter, 27, kRmaxInter, 12, 0};
  t.inter[1] = {t.interLast, 3, 40, 64, kLmaxInterLast, 41, kRmaxInterLast, 3, 1};
  // Each row's code serves twice, with one last/run/level meaning for intra blocks and another for
  // inter blocks.
  for (const Mpeg4TcoefRow& row : kTcoefRows) {
    uint32_t code = 0;
    int length = 0;
    ParseBitString(row.code, &code, &length);
    const Mpeg4TcoefTable& intra = t.intra[row.intraLast];
    // The cast is valid because the entries belong to t, which is not const.
    StoreTcoef(const_cast<uint32_t*>(intra.entries), intra.levelLimit, intra.runStride, row.intraRun,
               row.intraLevel, code, length);
    const Mpeg4TcoefTable& inter = t.inter[row.interLast];
    StoreTcoef(const_cast<uint32_t*>(inter.entries), inter.levelLimit, inter.runStride, row.interRun,
               row.interLevel, code, length);
  }

  for (const Mpeg4MbCodeRow& row : kMbCodeRows) {
    VlcCode code;
    int length = 0;
    ParseBitString(row.code, &code.code, &length);
    code.length = static_cast<uint8_t>(length);
    if (row.table == 0) {
      t.mcbpcIntra[row.cbpc + (row.type == 4 ? 4 : 0)] = code;
    } else if (row.table == 1) {
      t.mcbpcP[row.type][row.cbpc] = code;
    } else {
      // These rows carry the table index in their type field.
      t.cbpy[row.type] = code;
    }
  }
}

}  // namespace

std::span<const Mpeg4TcoefRow> Mpeg4TcoefRows() { return kTcoefRows; }
std::span<const Mpeg4DcSizeRow> Mpeg4DcSizeRows() { return kDcSizeRows; }
std::span<const Mpeg4MbCodeRow> Mpeg4MbCodeRows() { return kMbCodeRows; }

const uint8_t* Mpeg4ScanRaster(Mpeg4Scan scan) { return kScans[scan]; }
const uint8_t* Mpeg4DefaultIntraMatrix() { return kDefaultMatrices[0]; }
const uint8_t* Mpeg4DefaultNonIntraMatrix() { return kDefaultMatrices[1]; }

// Characters other than 0 and 1 are passed over, so "0011 01" gives value 13 and length 6. An
// empty string gives 0 and 0.
void ParseBitString(const char* text, uint32_t* value, int* length) {
  uint32_t v = 0;
  int n = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c != '0' && *c != '1') continue;
    v = (v << 1) | static_cast<uint32_t>(*c - '0');
    ++n;
  }
  *value = v;
  *length = n;
}

const Mpeg4Tables& GetMpeg4Tables() {
  // Built in place by the first call (the tables point into themselves). The block coders ask
  // for them on every block and macroblock: a guarded local static costs one load then, where a
  // once flag also sets thread-local state on every call.
  static Mpeg4Tables tables;
  // The comma expression runs BuildTables while this static is initialised, which the language
  // does once, with other threads waiting for it.
  static const bool built = (BuildTables(tables), true);
  static_cast<void>(built);
  return tables;
}

// Returns the code at the top of the word and its length separately: the longest form takes 30
// bits and leaves no room for a packed length.
uint32_t Mpeg4Escape(const Mpeg4TcoefTable& table, int level, int run, int* length) {
  const int magnitude = std::abs(level);
  const uint32_t sign = level < 0 ? 1 : 0;
  constexpr int kMissing = kMpeg4EscapeMode3Bits;
  // Mode 1: the level less the largest level coded at this run.
  uint32_t mode1 = 0;
  int length1 = kMissing;
  // The reduced level must itself be in the table, hence the limit of twice lmax: with lmax 27,
  // level 30 is looked up as 3 and keeps its sign.
  if (run < table.lmaxCount && magnitude <= 2 * table.lmax[run]) {
    const int reduced = magnitude - table.lmax[run];
    const uint32_t entry = reduced >= 1 ? table.Entry(sign ? -reduced : reduced, run) : 0;
    if (entry != 0) {
      mode1 = entry;
      length1 = static_cast<int>(PackedLength(entry)) + 8;
    }
  }
  // Mode 2: the run less the largest run coded at this level, less one.
  uint32_t mode2 = 0;
  int length2 = kMissing;
  // With rmax 5, run 9 is looked up as 9 - 5 - 1 = 3, and run 11 is the last that can fit, as 5.
  if (magnitude >= 1 && magnitude <= table.rmaxCount && run <= 2 * table.rmax[magnitude - 1] + 1) {
    const int reduced = run - table.rmax[magnitude - 1] - 1;
    const uint32_t entry = reduced >= 0 ? table.Entry(level, reduced) : 0;
    if (entry != 0) {
      mode2 = entry;
      length2 = static_cast<int>(PackedLength(entry)) + 9;
    }
  }
  const uint32_t escape = kMpeg4Escape.code;
  // A tie goes to mode 2, and mode 3 is left for when neither short form beats its fixed length.
  if (length1 < length2 && length1 < kMissing) {
    *length = length1;
    const uint32_t code = (escape << 1 << (length1 - 8)) | PackedBits(mode1);
    return code << (32 - length1);
  }
  if (length2 < kMissing) {
    *length = length2;
    const uint32_t code = (((escape << 2) | 2) << (length2 - 9)) | PackedBits(mode2);
    return code << (32 - length2);
  }
  // Mode 3: last, run (6 bits), marker, level (12 bits, two's complement), marker.
  assert(run < 64 && level >= -2047 && level <= 2047 && level != 0);
  uint32_t code = (escape << 2) | 3;
  code = (code << 1) | static_cast<uint32_t>(table.last);
  code = (code << 6) | static_cast<uint32_t>(run & 63);
  code = (code << 1) | 1;
  // Level -5 becomes 0xFFB.
  code = (code << 12) | (static_cast<uint32_t>(level) & 0xFFF);
  code = (code << 1) | 1;
  *length = kMpeg4EscapeMode3Bits;
  return code << (32 - kMpeg4EscapeMode3Bits);
}

// This and the next three functions bind the escape to one table; index 1 is for the last
// coefficient of a block.
uint32_t Mpeg4EscapeIntra(int level, int run, int* length) {
  return Mpeg4Escape(GetMpeg4Tables().intra[0], level, run, length);
}
uint32_t Mpeg4EscapeIntraLast(int level, int run, int* length) {
  return Mpeg4Escape(GetMpeg4Tables().intra[1], level, run, length);
}
uint32_t Mpeg4EscapeInter(int level, int run, int* length) {
  return Mpeg4Escape(GetMpeg4Tables().inter[0], level, run, length);
}
uint32_t Mpeg4EscapeInterLast(int level, int run, int* length) {
  return Mpeg4Escape(GetMpeg4Tables().inter[1], level, run, length);
}

}  // namespace orx::venc
