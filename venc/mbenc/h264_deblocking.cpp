// In-loop deblocking of the H.264 reconstruction: the boundary strengths of every edge from the
// macroblocks' intra flags, coefficient counts and vectors, the edge quantisers, and the
// kernel calls in a decoder's order (macroblocks in raster order; in each the left edge, the
// inner vertical edges, the top edge, the inner horizontal edges; luma and chroma are
// independent planes). The loop filters each row one row behind the coding, so intra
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
  if (!settings_->loopFilter || picture->copyMode != COPY_NONE) return false;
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

}  // namespace orx::venc
