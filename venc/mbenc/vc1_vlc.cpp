// VC-1 entropy coding: run/level coding of a block with the three escape modes, the DC
// differential, the progressive motion-vector differential, the intra marker of P and B
// pictures and the predicted coded-block pattern of I pictures.
#include <bit>
#include <cassert>
#include <cstdlib>

#include "venc/mbenc/mb_encoder_vc1.h"

namespace orx::venc {

void CMBEncoder_WMV9::PutBlockCoefficients(const int16_t* block, const uint8_t* scan, int first,
                                           int last, int set) {
  // A mask of the non-zero levels in scan order, made without branches.
  uint64_t coded = 0;
  for (int p = first; p <= last; ++p) coded |= uint64_t{block[scan[p]] != 0} << p;
  PutBlockLevels(block, scan, first, coded, last, set);
}

void CMBEncoder_WMV9::PutBlockLevels(const int16_t* block, const uint8_t* scan, int first, uint64_t coded,
                                     int last, int set) {
  const AcCodeTable* tables = Tables().ac[set];  // [0]: not last, [1]: last
  // The loop visits only the levels to code and counts each run as the distance between two
  // bits, where a branch on every scan position is taken or not at random. The codes gather in
  // a register with the bits of the writer's current word: `pending` ends with `pendingBits`
  // bits not yet in a whole word (at most 32 between two codes). After each code the upper 32 of
  // them are stored into the current word whether or not they fill it, and the word pointer
  // moves on only when they do, so no branch depends on the code lengths. The writer's state is
  // restored around an escape (which its own writes code) and at the end: the current word
  // holds the bits left-aligned with zeros after them, the word after it is zero.
  uint32_t* word = wordPtr_;
  uint64_t pending = static_cast<uint64_t>(*word) >> freeBits_;
  int pendingBits = 32 - freeBits_;
  const auto restore = [&] {
    *word = static_cast<uint32_t>(pending << (32 - pendingBits));
    word[1] = 0;
    wordPtr_ = word;
    freeBits_ = 32 - pendingBits;
  };
  int next = first;  // the scan position after the previous level
  while (coded != 0) {
    const int p = std::countr_zero(coded);
    coded &= coded - 1;
    const int run = p - next;
    next = p + 1;
    const int level = block[scan[p]];
    const bool isLast = p == last;
    const AcCodeTable& table = tables[isLast ? 1 : 0];
    if (run < kVc1AcTableRuns && level >= -kVc1AcTableLevelBias && level < kVc1AcTableLevelBias) {
      const uint32_t entry = table.codes[run][level + kVc1AcTableLevelBias];
      if (entry != 0) {
        // The macroblock's writer checks the flush threshold once the blocks are written.
        const int length = static_cast<int>(entry & 31);
        pending = (pending << length) | (entry >> (32 - length));
        pendingBits += length;  // at most 32 + 31
        const int whole = pendingBits >> 5;
        *word = static_cast<uint32_t>(pending >> (pendingBits & 31 & -whole));
        word += whole;
        pendingBits -= 32 * whole;
        continue;
      }
    }
    restore();
    PutEscapedLevel(table, run, level, isLast);
    word = wordPtr_;
    pending = static_cast<uint64_t>(*word) >> freeBits_;
    pendingBits = 32 - freeBits_;
  }
  restore();
}

void CMBEncoder_WMV9::PutEscapedLevel(const AcCodeTable& table, int run, int level, bool isLast) {
  const Vc1LongCode escape = Vc1EscapeCode(table, run, level);
  if (escape.length != 0) {
    // Escape modes 1 and 2 (the codes above 27 bits or outside the table's extent).
    if (escape.length > 32) PutBits(static_cast<uint32_t>(escape.code >> 32), escape.length - 32);
    PutBits(static_cast<uint32_t>(escape.code), escape.length > 32 ? 32 : escape.length);
    return;
  }
  // Escape mode 3: fixed-length fields, the sizes once per picture.
  const Vc1Tables& tables = Tables();
  PutBits(table.escape.code, table.escape.length);
  PutBits(0, 2);
  PutBits(isLast ? 1 : 0, 1);
  if (!escSizesSent_) {
    escSizesSent_ = 1;
    const Vc1Code size = (pquant_ < 8 || dquantFrame_ != 0) ? tables.escLevelSizeFirst[escLevelSize_]
                                                            : tables.escLevelSizeSecond[escLevelSize_];
    PutBits(size.code, size.length);                     // ESCLVLSZ
    PutBits(static_cast<uint32_t>(escRunSize_ - 3), 2);  // ESCRUNSZ
  }
  const int magnitude = std::abs(level);
  assert(magnitude < (1 << escLevelSize_));
  PutBits(static_cast<uint32_t>(run), escRunSize_);
  PutBits(level < 0 ? 1 : 0, 1);
  PutBits(static_cast<uint32_t>(magnitude), escLevelSize_);
}

void CMBEncoder_WMV9::PutDcDifferential(int difference, int quantiser, bool chroma) {
  const Vc1Code* table = Tables().dc[transDcTab_][chroma ? 1 : 0];
  const int m = quantiser == 1 ? 2 : quantiser == 2 ? 1 : 0;
  const int magnitude = std::abs(difference);
  if (magnitude == 0) {
    PutBits(table[0].code, table[0].length);
    return;
  }
  const int index = (magnitude + (1 << m) - 1) >> m;
  if (index < 119) {
    PutBits(table[index].code, table[index].length);
    if (m != 0) PutBits(static_cast<uint32_t>((magnitude - 1) & ((1 << m) - 1)), m);
  } else {
    PutBits(table[119].code, table[119].length);
    assert(magnitude < (1 << (8 + m)));
    PutBits(static_cast<uint32_t>(magnitude), 8 + m);
  }
  PutBits(difference < 0 ? 1 : 0, 1);
}

namespace {

struct MvComponent {
  int sizeClass = 0;
  uint32_t bits = 0;
  int length = 0;
};

MvComponent ClassOf(int v, bool quarterPel) {
  MvComponent c;
  const int magnitude = std::abs(v);
  if (magnitude == 0) return c;
  static constexpr int kSizes[6] = {0, 2, 3, 4, 5, 8};
  int k = 1;
  while (k < 5 && magnitude > (1 << (k + 1)) - 2) ++k;
  c.sizeClass = k;
  c.length = kSizes[k] - (k == 5 && !quarterPel ? 1 : 0);
  c.bits = (static_cast<uint32_t>(magnitude - (1 << k) + 1) << 1) | (v < 0 ? 1u : 0u);
  return c;
}

}  // namespace

void CMBEncoder_WMV9::PutMvDifferential(PackedMV vector, PackedMV predictor, bool more) {
  const bool quarter = QuarterPel();
  const int limit = quarter ? 158 : 94;
  const int dx = vector.x - predictor.x;
  const int dy = vector.y - predictor.y;
  const Vc1Code* table = Tables().mvData[mvTab_];
  const MvComponent x = ClassOf(dx, quarter);
  const MvComponent y = ClassOf(dy, quarter);
  int index;
  bool escape = dx < -limit || dx >= limit || dy < -limit || dy >= limit;
  if (escape) {
    index = 35;
  } else {
    index = x.sizeClass + 6 * y.sizeClass;
    escape = index == 35;
  }
  assert(index != 0 || more);
  const int symbol = index - 1 + (more ? 37 : 0);
  PutBits(table[symbol].code, table[symbol].length);
  if (escape) {
    PutBits(static_cast<uint32_t>(dx) & ((1u << mvEscBitsX_) - 1), mvEscBitsX_);
    PutBits(static_cast<uint32_t>(dy) & ((1u << mvEscBitsY_) - 1), mvEscBitsY_);
    return;
  }
  if (x.length != 0) PutBits(x.bits, x.length);
  if (y.length != 0) PutBits(y.bits, y.length);
}

void CMBEncoder_WMV9::PutIntraMvMarker(bool coded) {
  const Vc1Code& c = Tables().mvData[mvTab_][coded ? 72 : 35];
  PutBits(c.code, c.length);
}

int CMBEncoder_WMV9::PredictIntraCbp(int cbp, int mbX) {
  const int row = state_.mbY;
  const uint8_t* current = CbpRow(row) + 1;
  const uint8_t* above = row > 0 ? CbpRow(row - 1) + 1 : nullptr;
  // Bit of block b (0..3) of a macroblock's pattern byte; 0 outside the picture.
  const auto bit = [](int pattern, int b) { return (pattern >> (5 - b)) & 1; };
  const int left = mbX > 0 ? current[mbX - 1] : 0;
  const int up = above != nullptr ? above[mbX] : 0;
  const int upLeft = above != nullptr && mbX > 0 ? above[mbX - 1] : 0;
  const auto predict = [](int a, int b, int c) { return b == c ? a : c; };
  int out = cbp & 3;
  const int p0 = predict(bit(left, 1), bit(upLeft, 3), bit(up, 2));
  const int p1 = predict(bit(cbp, 0), bit(up, 2), bit(up, 3));
  const int p2 = predict(bit(left, 3), bit(left, 1), bit(cbp, 0));
  const int p3 = predict(bit(cbp, 2), bit(cbp, 0), bit(cbp, 1));
  out |= (bit(cbp, 0) ^ p0) << 5;
  out |= (bit(cbp, 1) ^ p1) << 4;
  out |= (bit(cbp, 2) ^ p2) << 3;
  out |= (bit(cbp, 3) ^ p3) << 2;
  return out;
}

}  // namespace orx::venc
