// In-loop deblocking of the H.264 reconstruction: the boundary strengths of every edge from the
// macroblocks' intra flags, coefficient counts and vectors, the edge quantisers, and the
// kernel calls in a decoder's order (macroblocks in raster order; in each the left edge, the
// inner vertical edges, the top edge, the inner horizontal edges; luma and chroma are
// independent planes), for frame-coded pictures and for pictures of frame and field
// macroblock pairs. The loop filters each row (pair row) one row behind the coding, so intra
// prediction of the next row still sees unfiltered samples.
#include <cassert>
#include <cstdlib>

#include "venc/mbenc/h264_encoder.h"
#include "venc/mbenc/h264_mb_tables.h"

namespace orx::venc {
namespace {

constexpr uint32_t kAllStrong = 0x04040404;
constexpr uint32_t kAllThree = 0x03030303;

inline int MbQp(const MBInfo* mb) { return static_cast<int>(mb->flags >> MBINFO_QP_SHIFT); }

// The coefficient count of 4x4 block (bx, by) of the macroblock at (row, column).
inline int Count(const uint8_t* grid, int mbw, int row, int column, int bx, int by) {
  return grid[2 * ((4 * row + by) * 4 * mbw + 4 * column + bx) + 1];
}

inline bool FarApart(PackedMV a, PackedMV b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// The kernels decide the strong filter from the whole word: bS 4 comes only as 0x04040404.
inline bool KernelWord(uint32_t word) {
  const bool hasStrong = ((word & 0xFF) == 4) || (((word >> 8) & 0xFF) == 4) || (((word >> 16) & 0xFF) == 4) ||
                         ((word >> 24) == 4);
  return !hasStrong || word == kAllStrong;
}

}  // namespace

bool CMBEncoder_H264::DecideDeblocking(const CPicture* picture) const {
  // A repeat anchor is coded as usual and the decoder filters it like any other reference, so
  // its copy mode does not exempt it.
  if (!settings_->loopFilter) return false;
  const int type = picture->pictureType;
  if (type == PICTURE_B) return false;  // never a reference: the decoder's filtering suffices
  if (settings_->statisticsPass) return true;
  const int n = settings_->gopLength;
  return (type == PICTURE_I && n > 1) || (type == PICTURE_P && n > 2);
}

uint32_t CMBEncoder_H264::MotionStrengths(const MBInfo* p, const MBInfo* q, int pa, int qa, int pb,
                                          int qb) const {
  const uint32_t lists = MBINFO_FORWARD | MBINFO_BACKWARD;
  const uint32_t pLists = p->flags & lists, qLists = q->flags & lists;
  if (pLists != qLists) return 0x01010101;
  if (pLists == lists) {
    const bool apart = FarApart(p->mv[0].forward, q->mv[0].forward) || FarApart(p->mv[0].backward, q->mv[0].backward);
    return apart ? 0x01010101 : 0;
  }
  if (pLists == MBINFO_BACKWARD) return FarApart(p->mv[0].backward, q->mv[0].backward) ? 0x01010101 : 0;
  // List 0 only (every inter macroblock of a P picture): the quadrants that face each other,
  // through the vector of the partition covering each (the one vector without partitions).
  uint32_t word = 0;
  if (FarApart(QuadrantVector(p, 0, pa), QuadrantVector(q, 0, qa))) word |= 0x00000101;
  if (FarApart(QuadrantVector(p, 0, pb), QuadrantVector(q, 0, qb))) word |= 0x01010000;
  return word;
}

void CMBEncoder_H264::DeblockStrengths(int row, int column, const MBInfo* mb, uint32_t words[8]) const {
  const uint8_t* grid = lumaGrid_;
  const bool intra = (mb->flags & MBINFO_INTRA) != 0;
  const auto coefficients = [&](int r, int c, int bx, int by) { return Count(grid, mbw_, r, c, bx, by) != 0; };
  // Outer edges: P the neighbour; segment k faces P's block (3, k) or (k, 3) and Q's (0, k) or (k, 0).
  for (int direction = 0; direction < 2; ++direction) {
    const bool vertical = direction == 0;
    uint32_t& word = words[vertical ? 0 : 4];
    word = 0;
    if (vertical ? column == 0 : row == 0) continue;
    const int pr = vertical ? row : row - 1, pc = vertical ? column - 1 : column;
    const MBInfo* p = vertical ? mb - 1 : mb - mbw_;
    if (intra || (p->flags & MBINFO_INTRA)) {
      word = kAllStrong;
      continue;
    }
    uint32_t levels = 0;
    for (int k = 0; k < 4; ++k) {
      const bool pc3 = vertical ? coefficients(pr, pc, 3, k) : coefficients(pr, pc, k, 3);
      const bool qc0 = vertical ? coefficients(row, column, 0, k) : coefficients(row, column, k, 0);
      if (pc3 || qc0) levels |= 0xFFu << (8 * k);
    }
    const uint32_t motion = vertical ? MotionStrengths(p, mb, 1, 0, 3, 2) : MotionStrengths(p, mb, 2, 0, 3, 1);
    word = (0x02020202 & levels) | (motion & ~levels);
  }
  // Inner edges at 4, 8, 12.
  for (int direction = 0; direction < 2; ++direction) {
    const bool vertical = direction == 0;
    for (int e = 1; e < 4; ++e) {
      uint32_t& word = words[(vertical ? 0 : 4) + e];
      if (intra) {
        word = kAllThree;
        continue;
      }
      uint32_t levels = 0;
      for (int k = 0; k < 4; ++k) {
        const bool a = vertical ? coefficients(row, column, e - 1, k) : coefficients(row, column, k, e - 1);
        const bool b = vertical ? coefficients(row, column, e, k) : coefficients(row, column, k, e);
        if (a || b) levels |= 0xFFu << (8 * k);
      }
      uint32_t motion = 0;
      if (e == 2 && !(mb->flags & MBINFO_BACKWARD)) {
        // Only partitions of a P macroblock move the halves apart.
        motion = vertical ? MotionStrengths(mb, mb, 0, 1, 2, 3) : MotionStrengths(mb, mb, 0, 2, 1, 3);
      }
      word = (0x02020202 & levels) | (motion & ~levels);
    }
  }
}

void CMBEncoder_H264::DeblockRow(int row, const MBInfo* first, uint8_t* luma, uint8_t* chroma) {
  const int stride = stride_;
  for (int column = 0; column < mbw_; ++column) {
    const MBInfo* q = first + column;
    uint8_t* y = luma + 16 * column;
    uint8_t* c = chroma + 16 * column;
    uint32_t words[8];
    DeblockStrengths(row, column, q, words);
    const int qp = MbQp(q);
    const int chromaQp = H264ChromaQp(qp);
    for (int e = 0; e < 8; ++e) {
      const uint32_t word = words[e];
      if (word == 0) continue;
      assert(KernelWord(word));
      const bool vertical = e < 4;
      const int position = e & 3;
      int lumaQp = qp, edgeChromaQp = chromaQp;
      if (position == 0) {
        const MBInfo* p = vertical ? q - 1 : q - mbw_;
        lumaQp = (MbQp(p) + qp + 1) >> 1;
        edgeChromaQp = (H264ChromaQp(MbQp(p)) + chromaQp + 1) >> 1;
      }
      const uint8_t* lumaRow = kH264DeblockParams[lumaQp];
      if (vertical) {
        uint8_t* q0 = y + 4 * position;
        core_->DeblockLumaVertEdge(q0 - 1, q0, stride, word, lumaRow, 16);
      } else {
        uint8_t* q0 = y + static_cast<std::ptrdiff_t>(4 * position) * stride;
        core_->DeblockLumaHorzEdge(q0 - stride, q0, stride, word, lumaRow);
      }
      // Chroma has the outer edge and the one at 8 luma samples (4 chroma samples).
      if (position == 1 || position == 3) continue;
      const uint8_t* chromaRow = kH264DeblockParams[edgeChromaQp];
      if (vertical) {
        uint8_t* q0 = c + 4 * position;  // 2 bytes a Cb/Cr pair: 4 bytes per chroma step of 2
        core_->DeblockChromaVertEdge(q0 - 2, q0, stride, word, chromaRow, 8);
      } else {
        uint8_t* q0 = c + static_cast<std::ptrdiff_t>(2 * position) * stride;
        core_->DeblockChromaHorzEdge(q0 - stride, q0, stride, word, chromaRow);
      }
    }
  }
}

// ---- macroblock pairs ----
//
// In a pair picture a field macroblock is its pair's lines of one parity: its edges are
// filtered on those lines, with twice the stride. Edges between a frame and a field macroblock
// (mixed edges) meet lines of two macroblocks on the other side, so they are filtered in two
// passes, each against one of them with its own quantiser and strengths. Every macroblock of a
// pair picture is 16x16 with one vector per list, so the motion test compares those vectors
// and the reference (field) each macroblock codes; inner edges depend on intra and levels only.

namespace {

// A macroblock of a pair picture as the strengths need it: its record and grid position.
struct PairMb {
  const MBInfo* mb;
  int row;  // record row: 2 x pair row, + 1 for the bottom macroblock
  int column;
  bool Field() const { return (mb->flags & MBINFO_FIELD) != 0; }
  bool Intra() const { return (mb->flags & MBINFO_INTRA) != 0; }
};

}  // namespace

uint32_t CMBEncoder_H264::PairMotionStrengths(const MBInfo* p, const MBInfo* q) const {
  const uint32_t lists = MBINFO_FORWARD | MBINFO_BACKWARD;
  if ((p->flags & lists) != (q->flags & lists)) return 0x01010101;
  // Field macroblocks code their vectors in field lines: 4 quarter frame lines are 2 of them.
  const int verticalLimit = (q->flags & MBINFO_FIELD) ? 2 : 4;
  for (int list = 0; list < 2; ++list) {
    if (!(q->flags & (list == 0 ? MBINFO_FORWARD : MBINFO_BACKWARD))) continue;
    const PackedMV a = CodedVector(p, list), b = CodedVector(q, list);
    if (CodedReference(p, list) != CodedReference(q, list) || std::abs(a.x - b.x) >= 4 ||
        std::abs(a.y - b.y) >= verticalLimit) {
      return 0x01010101;
    }
  }
  return 0;
}

int CMBEncoder_H264::PairEdges(int pairRow, int column, bool bottom, const MBInfo* first, uint8_t* luma,
                               uint8_t* chroma, PairEdge edges[kMaxPairEdges]) const {
  const int s = stride_;
  const PairMb top{first + column, 2 * pairRow, column};
  const PairMb q = bottom ? PairMb{top.mb + mbw_, top.row + 1, column} : top;
  const bool field = q.Field();
  // The macroblock's first luma and chroma samples and the stride of its lines.
  const int line = field ? (bottom ? 1 : 0) : (bottom ? 16 : 0);
  const int chromaLine = field ? (bottom ? 1 : 0) : (bottom ? 8 : 0);
  const int qs = field ? 2 * s : s;
  uint8_t* y = luma + static_cast<ptrdiff_t>(line) * s + 16 * column;
  uint8_t* c = chroma + static_cast<ptrdiff_t>(chromaLine) * s + 16 * column;
  const auto levels = [&](const PairMb& m, int block) {
    return Count(lumaGrid_, mbw_, m.row, m.column, block & 3, block >> 2) != 0;
  };
  // The word of an edge whose segment k faces P's block pBlock(k) and Q's block qBlock(k)
  // (blocks numbered x + 4 y).
  const auto word = [&](const PairMb& p, auto pBlock, auto qBlock, bool vertical, bool mixed) -> uint32_t {
    if (p.Intra() || q.Intra()) {
      // Horizontal edges with a field macroblock on either side take bS 3.
      return vertical || (!p.Field() && !field) ? kAllStrong : kAllThree;
    }
    uint32_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      if (levels(p, pBlock(k)) || levels(q, qBlock(k))) mask |= 0xFFu << (8 * k);
    }
    // Across a mixed edge every segment without levels takes bS 1.
    const uint32_t motion = mixed ? 0x01010101 : p.mb == q.mb ? 0 : PairMotionStrengths(p.mb, q.mb);
    return (0x02020202 & mask) | (motion & ~mask);
  };
  int count = 0;
  const auto add = [&](const PairMb& p, uint32_t w, bool vertical, uint8_t* lumaQ0, uint8_t* chromaQ0, int stride,
                       int rows) { edges[count++] = PairEdge{p.mb, q.mb, w, vertical, lumaQ0, chromaQ0, stride, rows}; };
  const auto inner = [&](bool vertical) {
    for (int e = 1; e < 4; ++e) {
      const auto pBlock = [&](int k) { return vertical ? e - 1 + 4 * k : k + 4 * (e - 1); };
      const auto qBlock = [&](int k) { return vertical ? e + 4 * k : k + 4 * e; };
      const uint32_t w = q.Intra() ? kAllThree : word(q, pBlock, qBlock, vertical, false);
      // Chroma has the edge at 8 luma samples (4 chroma samples, 8 interleaved bytes) only.
      uint8_t* chromaQ0 = e != 2 ? nullptr : vertical ? c + 8 : c + 4 * static_cast<ptrdiff_t>(qs);
      add(q, w, vertical, vertical ? y + 4 * e : y + 4 * e * static_cast<ptrdiff_t>(qs), chromaQ0, qs, 16);
    }
  };

  // Left edge.
  if (column > 0) {
    const PairMb leftTop{top.mb - 1, top.row, column - 1};
    const PairMb leftBottom{top.mb + mbw_ - 1, top.row + 1, column - 1};
    const auto pRight = [](int k) { return 3 + 4 * k; };
    const auto qLeft = [](int k) { return 4 * k; };
    if (leftTop.Field() == field) {
      const PairMb& p = bottom ? leftBottom : leftTop;
      add(p, word(p, pRight, qLeft, true, false), true, y, c, qs, 16);
    } else if (field) {
      // Field lines 0-7 meet the left top frame macroblock, lines 8-15 the bottom one; a
      // segment is two lines.
      for (int pass = 0; pass < 2; ++pass) {
        const PairMb& p = pass == 0 ? leftTop : leftBottom;
        const auto qBlock = [pass](int k) { return 4 * (2 * pass + k / 2); };
        add(p, word(p, pRight, qBlock, true, true), true, y + 8 * pass * static_cast<ptrdiff_t>(qs),
            c + 4 * pass * static_cast<ptrdiff_t>(qs), qs, 8);
      }
    } else {
      // Even lines meet the left top field macroblock, odd lines the bottom one.
      const int half = bottom ? 2 : 0;
      const auto pBlock = [half](int k) { return 3 + 4 * (half + k / 2); };
      for (int pass = 0; pass < 2; ++pass) {
        const PairMb& p = pass == 0 ? leftTop : leftBottom;
        add(p, word(p, pBlock, qLeft, true, true), true, y + pass * s, c + pass * s, 2 * s, 8);
      }
    }
  }
  inner(true);
  // Top edge.
  const PairMb aboveTop{top.mb - 2 * mbw_, top.row - 2, column};
  const PairMb aboveBottom{top.mb - mbw_, top.row - 1, column};
  const auto pBottom = [](int k) { return 12 + k; };
  const auto qTop = [](int k) { return k; };
  if (!field && bottom) {
    add(top, word(top, pBottom, qTop, false, false), false, y, c, s, 16);
  } else if (pairRow > 0) {
    const bool aboveField = aboveTop.Field();
    if (!field && !aboveField) {
      add(aboveBottom, word(aboveBottom, pBottom, qTop, false, false), false, y, c, s, 16);
    } else if (!field) {
      // A frame macroblock under a field pair: its even lines against the top field
      // macroblock, its odd lines against the bottom one.
      add(aboveTop, word(aboveTop, pBottom, qTop, false, true), false, y, c, 2 * s, 16);
      add(aboveBottom, word(aboveBottom, pBottom, qTop, false, true), false, y + s, c + s, 2 * s, 16);
    } else {
      // A field macroblock meets the lines of its parity above: in the field macroblock of
      // that parity, or in the bottom frame macroblock.
      const PairMb& p = aboveField && !bottom ? aboveTop : aboveBottom;
      add(p, word(p, pBottom, qTop, false, !aboveField), false, y, c, qs, 16);
    }
  }
  inner(false);
  return count;
}

void CMBEncoder_H264::FilterPairEdge(const PairEdge& edge) {
  if (edge.word == 0) return;
  assert(KernelWord(edge.word));
  const int pQp = MbQp(edge.p), qQp = MbQp(edge.q);
  const uint8_t* lumaRow = kH264DeblockParams[(pQp + qQp + 1) >> 1];
  const uint8_t* chromaRow = kH264DeblockParams[(H264ChromaQp(pQp) + H264ChromaQp(qQp) + 1) >> 1];
  const int stride = edge.stride;
  if (edge.vertical) {
    core_->DeblockLumaVertEdge(edge.luma - 1, edge.luma, stride, edge.word, lumaRow, edge.rows);
    if (edge.chroma != nullptr) {
      core_->DeblockChromaVertEdge(edge.chroma - 2, edge.chroma, stride, edge.word, chromaRow, edge.rows / 2);
    }
  } else {
    core_->DeblockLumaHorzEdge(edge.luma - stride, edge.luma, stride, edge.word, lumaRow);
    if (edge.chroma != nullptr) {
      core_->DeblockChromaHorzEdge(edge.chroma - stride, edge.chroma, stride, edge.word, chromaRow);
    }
  }
}

void CMBEncoder_H264::DeblockPairRow(int pairRow, const MBInfo* first, uint8_t* luma, uint8_t* chroma) {
  // Pairs left to right, in each the top macroblock and then the bottom one.
  for (int column = 0; column < mbw_; ++column) {
    for (int bottom = 0; bottom < 2; ++bottom) {
      PairEdge edges[kMaxPairEdges];
      const int count = PairEdges(pairRow, column, bottom != 0, first, luma, chroma, edges);
      for (int k = 0; k < count; ++k) FilterPairEdge(edges[k]);
    }
  }
}

}  // namespace orx::venc
