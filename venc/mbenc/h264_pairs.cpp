// Pictures of interlaced sequences coded as macroblock pairs: the walk over the pairs (top
// then bottom macroblock, each pair a frame pair or a field pair), the neighbouring locations
// of a macroblock among frame and field pairs, nC and the intra mode prediction through them,
// and the motion-compensated prediction of field macroblocks from one field of a reference.
//
// The reconstruction stays in picture layout: a field macroblock is its pair's lines of one
// parity, addressed with twice the stride. The neighbouring samples a decoder predicts from
// are then where the intra coders read them: to the left on the same picture line, above on
// the line above (a frame macroblock) or two lines above (a field macroblock: the line of its
// own parity).
#include <algorithm>
#include <cstring>

#include "venc/mbenc/h264_encoder.h"
#include "venc/mbenc/h264_mb_tables.h"

namespace orx::venc {
namespace {

constexpr uint32_t kLoopWrittenBits = MBINFO_PATTERN | MBINFO_QUANT | MBINFO_SKIPPED | MBINFO_DIRECT |
                                      (0xFFu << MBINFO_QP_SHIFT);
constexpr uint32_t kPartitionBits = MBINFO_PART_16X8 | MBINFO_PART_8X16 | MBINFO_PART_8X8;
enum PairNeighbour { kPairA = 0, kPairB, kPairC, kPairD, kPairCurrent };
constexpr int kScratchStride = 32;

}  // namespace

CMBEncoder_H264::Located CMBEncoder_H264::LocatePairNeighbour(int xN, int yN, bool chroma) const {
  const int maxW = chroma ? 8 : 16;
  const int maxH = chroma ? 8 : 16;
  const bool top = !bottomMb_;
  const bool frame = !fieldMb_;
  Located r;
  int which = kPairCurrent;
  bool bottomN = false;
  int yM = yN;
  if (xN < 0 && yN < 0) {
    if (frame && top) {
      which = kPairD;
      bottomN = true;
    } else if (frame) {
      // The bottom frame macroblock's corner is line 15 of the left pair: the last line of its
      // top macroblock in a frame pair, line 7 of its bottom macroblock in a field pair.
      which = kPairA;
      bottomN = pairField_[kPairA];
      if (pairField_[kPairA]) yM = (yN + maxH) >> 1;
    } else {
      which = kPairD;
      if (top && !pairField_[kPairD]) {
        bottomN = true;
        yM = 2 * yN;
      } else {
        bottomN = !top;
      }
    }
  } else if (xN < 0 && yN < maxH) {
    which = kPairA;
    const bool leftField = pairField_[kPairA];
    if (frame) {
      if (!leftField) {
        bottomN = !top;
      } else {
        bottomN = (yN & 1) != 0;
        yM = (yN + (top ? 0 : maxH)) >> 1;
      }
    } else if (!leftField) {
      const int line = 2 * yN + (top ? 0 : 1);
      bottomN = line >= maxH;
      yM = line - (bottomN ? maxH : 0);
    } else {
      bottomN = !top;
    }
  } else if (xN < maxW && yN < 0) {
    if (frame && !top) {
      which = kPairCurrent;  // the top macroblock of the same pair
      bottomN = false;
    } else if (frame) {
      which = kPairB;
      bottomN = true;
    } else {
      which = kPairB;
      if (top && !pairField_[kPairB]) {
        bottomN = true;
        yM = 2 * yN;
      } else {
        bottomN = !top;
      }
    }
  } else if (xN < maxW && yN < maxH) {
    which = kPairCurrent;
    bottomN = bottomMb_;
  } else if (yN < 0) {
    if (frame && !top) return r;  // the pair to the right is not coded yet
    which = kPairC;
    if (frame) {
      bottomN = true;
    } else if (top && !pairField_[kPairC]) {
      bottomN = true;
      yM = 2 * yN;
    } else {
      bottomN = !top;
    }
  } else {
    return r;
  }
  if (which != kPairCurrent && !pairAvailable_[which]) return r;
  static constexpr int kColumnStep[5] = {-1, 0, 1, -1, 0};
  static constexpr int kRowStep[5] = {0, -1, -1, -1, 0};
  r.available = true;
  r.column = pairColumn_ + kColumnStep[which];
  r.row = 2 * (pairRow_ + kRowStep[which]) + (bottomN ? 1 : 0);
  r.x = (xN + maxW) % maxW;
  r.y = (yM + maxH) % maxH;
  return r;
}

bool CMBEncoder_H264::InferredPairField() const {
  if (pairAvailable_[kPairA]) return pairField_[kPairA];
  if (pairAvailable_[kPairB]) return pairField_[kPairB];
  return false;
}

PackedMV CMBEncoder_H264::CodedVector(const MBInfo* mb, int list) const {
  PackedMV v = list == 0 ? mb->mv[0].forward : mb->mv[0].backward;
  if (pairs_ && (mb->flags & MBINFO_FIELD)) v.y = static_cast<int16_t>(v.y >> 1);
  return v;
}

int CMBEncoder_H264::CodedReference(const MBInfo* mb, int list) const {
  if (!pairs_ || !(mb->flags & MBINFO_FIELD)) return 0;
  return (mb->flags & (list == 0 ? MBINFO_FIELD_REF_FORWARD : MBINFO_FIELD_REF_BACKWARD)) != 0 ? 1 : 0;
}

int CMBEncoder_H264::PairNc(bool chromaBlock, int blockX, int blockY, int plane) const {
  const auto count = [&](const Located& n) {
    if (chromaBlock) {
      const int entry = (2 * n.row + n.y / 4) * 4 * mbw_ + 4 * n.column + 2 * (n.x / 4) + plane;
      return static_cast<int>(chromaGrid_[2 * entry + 1]);
    }
    const int entry = (4 * n.row + n.y / 4) * 4 * mbw_ + 4 * n.column + n.x / 4;
    return static_cast<int>(lumaGrid_[2 * entry + 1]);
  };
  const Located a = LocatePairNeighbour(4 * blockX - 1, 4 * blockY, chromaBlock);
  const Located b = LocatePairNeighbour(4 * blockX, 4 * blockY - 1, chromaBlock);
  if (a.available && b.available) return (count(a) + count(b) + 1) >> 1;
  if (a.available) return count(a);
  if (b.available) return count(b);
  return 0;
}

int CMBEncoder_H264::PairPredictedIntraMode(int rasterBlock) const {
  const int x = 4 * (rasterBlock & 3);
  const int y = 4 * (rasterBlock >> 2);
  const Located a = LocatePairNeighbour(x - 1, y, false);
  const Located b = LocatePairNeighbour(x, y - 1, false);
  if (!a.available || !b.available) return 2;
  const auto mode = [&](const Located& n) {
    const int entry = (4 * n.row + n.y / 4) * 4 * mbw_ + 4 * n.column + n.x / 4;
    return lumaGrid_[2 * entry] & 15;
  };
  return std::min(mode(a), mode(b));
}

void CMBEncoder_H264::PredictFieldLumaQuadrant(uint8_t* destination, const CPicture* reference, int parity,
                                               PackedMV mv, int quadrant) {
  const int fieldHeight = 8 * mbh_;
  const int fieldStride = 2 * stride_;
  const int x = 16 * pairColumn_ + 8 * (quadrant & 1) + (mv.x >> 2);
  const int y = 16 * pairRow_ + 8 * (quadrant >> 1) + (mv.y >> 2);
  const uint8_t* field = reference->reconLuma + static_cast<ptrdiff_t>(parity) * stride_;
  const int fraction = (mv.x & 3) + 4 * (mv.y & 3);
  // The six-tap filter reads two rows above and three below the block.
  if (y - 2 >= 0 && y + 10 < fieldHeight) {
    core_->InterpolateLumaQpel8x8(destination, field + static_cast<ptrdiff_t>(y) * fieldStride + x, fieldStride,
                                  fraction);
    return;
  }
  // Beyond the top or bottom of the field its edge rows repeat.
  constexpr int kAbove = 3;
  constexpr int kLeft = 4;
  for (int r = 0; r < 16; ++r) {
    const int line = std::clamp(y - kAbove + r, 0, fieldHeight - 1);
    std::memcpy(fieldScratch_ + r * kScratchStride, field + static_cast<ptrdiff_t>(line) * fieldStride + x - kLeft,
                kScratchStride);
  }
  core_->InterpolateLumaQpel8x8(destination, fieldScratch_ + kAbove * kScratchStride + kLeft, kScratchStride,
                                fraction);
}

void CMBEncoder_H264::PredictFieldChromaPair(uint8_t* destination, const CPicture* reference, int parity,
                                             PackedMV mv, int pair) {
  const int fieldHeight = 4 * mbh_;
  const int fieldStride = 2 * stride_;
  // Between fields of different parity the chroma rows sit a quarter chroma sample apart.
  const int own = bottomMb_ ? 1 : 0;
  const int vertical = mv.y + (own == parity ? 0 : own == 0 ? -2 : 2);
  const int x = 16 * pairColumn_ + 8 * (pair & 1) + 2 * (mv.x >> 3);
  const int y = 8 * pairRow_ + 4 * (pair >> 1) + (vertical >> 3);
  const uint8_t* field = reference->reconChroma + static_cast<ptrdiff_t>(parity) * stride_;
  const uint32_t fraction = (static_cast<uint32_t>(vertical & 7) << 16) | static_cast<uint32_t>(mv.x & 7);
  if (y >= 0 && y + 4 < fieldHeight) {
    core_->McChromaEighthPel(destination, field + static_cast<ptrdiff_t>(y) * fieldStride + x, fieldStride, fraction);
    return;
  }
  constexpr int kLeft = 8;
  for (int r = 0; r < 8; ++r) {
    const int line = std::clamp(y + r, 0, fieldHeight - 1);
    std::memcpy(fieldScratch_ + r * kScratchStride, field + static_cast<ptrdiff_t>(line) * fieldStride + x - kLeft,
                kScratchStride);
  }
  core_->McChromaEighthPel(destination, fieldScratch_ + kLeft, kScratchStride, fraction);
}

void CMBEncoder_H264::EncodePairRows(CPicture* picture) {
  const H264SliceLayout& layout = sliceLayout_;
  const bool byCount = layout.mode == kSlicesByCount;
  const int rowsPerSlice = byCount && layout.slices > 0 ? layout.rowsPerSlice : mbh_;
  remainderLeft_ = byCount && layout.slices > 0 ? layout.remainderRows : 0;
  const bool repeat = picture->copyMode != COPY_NONE;
  const bool statistics = settings_->statisticsPass != 0;
  const int byteLimit = layout.mode == kSlicesBySize ? layout.byteLimit : 0;
  const bool fieldPairs = !picture->progressiveFrame;
  const BandPass band = StartBandPass(2);

  int layoutStartRow = 0;
  for (int pairRow = 0; 2 * pairRow < mbh_; ++pairRow) {
    const int row = 2 * pairRow;
    // The slice layout is walked over every pair row, so that a band's slices start where the
    // layout puts them; a band's first pair row always starts a slice.
    const bool layoutStart = row == 0 || (byCount && row == layoutStartRow + sliceLength_);
    if (layoutStart) {
      layoutStartRow = row;
      // The slices that take the remainder take a pair row more.
      const int extra = std::min(2, remainderLeft_);
      remainderLeft_ -= extra;
      sliceLength_ = rowsPerSlice + extra;
    }
    if (row < band.first || row >= band.end) continue;
    state_.mbY = row;
    state_.mbX = 0;
    state_.pixelRow = 16 * row;
    state_.mbRow = picture->mbInfo + static_cast<size_t>(row) * mbw_;
    state_.sliceStartColumn = 0;
    if (band.code) {
      StartCodedRow(picture, row, layoutStart, row == band.first, byteLimit);
      currentQp_ = previousQp_;
      for (int column = 0; column < mbw_; ++column) {
        state_.mbX = column;
        state_.mbY = row;
        MBInfo* top = state_.mbRow + column;
        rateControl_->UpdateMbQuant(top, &state_);
        currentQp_ = std::clamp(state_.mbQuant, 0, dsp::kH264MaxInternalQp);
        if (byteLimit != 0) SliceBySize(picture, row, top, byteLimit);
        pairRow_ = pairRow;
        pairColumn_ = column;
        const int address = pairRow * mbw_ + column;
        pairAvailable_[kPairA] = column > 0 && address - 1 >= sliceStartPair_;
        pairAvailable_[kPairB] = address - mbw_ >= sliceStartPair_;
        pairAvailable_[kPairC] = column + 1 < mbw_ && address - mbw_ + 1 >= sliceStartPair_;
        pairAvailable_[kPairD] = column > 0 && address - mbw_ - 1 >= sliceStartPair_;
        static constexpr int kOffsetColumn[4] = {-1, 0, 1, -1};
        static constexpr int kOffsetRow[4] = {0, -2, -2, -2};
        for (int n = 0; n < 4; ++n) {
          const MBInfo* other = top + kOffsetRow[n] * mbw_ + kOffsetColumn[n];
          pairField_[n] = pairAvailable_[n] && (other->flags & MBINFO_FIELD) != 0;
        }
        // A pair is a field pair by the mark of its top record; progressive-marked pictures
        // code frame pairs only.
        fieldMb_ = fieldPairs && (top->flags & MBINFO_FIELD) != 0;
        CodePairMacroblock(picture, top, pairRow, column, false);
        state_.mbY = row + 1;
        MBInfo* bottom = top + mbw_;
        rateControl_->UpdateMbQuant(bottom, &state_);
        currentQp_ = std::clamp(state_.mbQuant, 0, dsp::kH264MaxInternalQp);
        CodePairMacroblock(picture, bottom, pairRow, column, true);
      }
    }
    if (!band.finish) continue;
    state_.mbY = row;
    // Without in-loop deblocking the pair row is final: padded and announced. With it, the
    // listener hears of the rows the next pair row's filtering no longer reaches.
    const bool last = row + 2 >= mbh_;
    if (deblockPicture_) {
      DeblockAndPadAfterRow(picture, pairRow);
    } else {
      PadLines(picture, 32 * pairRow, 32 * pairRow + 32, 16 * pairRow, 16 * pairRow + 16);
    }
    const int finalRows = !deblockPicture_ || last ? row + 2 : row - 1;
    AnnounceFinalRows(picture, finalRows, repeat);
  }
  FinishPictureRows(picture, band, statistics);
}

void CMBEncoder_H264::CodePairMacroblock(CPicture* picture, MBInfo* mb, int pairRow, int column, bool bottom) {
  const int row = 2 * pairRow + (bottom ? 1 : 0);
  bottomMb_ = bottom;
  leftAvailable_ = pairAvailable_[kPairA];
  if (!bottom || fieldMb_) {
    aboveAvailable_ = pairAvailable_[kPairB];
    aboveRightAvailable_ = pairAvailable_[kPairC];
    aboveLeftAvailable_ = pairAvailable_[kPairD];
  } else {
    // The bottom frame macroblock lies below its top partner; its above-left neighbour is in
    // the left pair and the pair to the right is not coded yet.
    aboveAvailable_ = true;
    aboveRightAvailable_ = false;
    aboveLeftAvailable_ = pairAvailable_[kPairA];
  }

  // Pair pictures are coded with 16x16 macroblocks only.
  mb->flags &= ~(kLoopWrittenBits | kPartitionBits | MBINFO_FIELD);
  if (fieldMb_) mb->flags |= MBINFO_FIELD;
  if (!(mb->flags & MBINFO_INTRA)) {
    if (pictureType_ == PICTURE_P) {
      mb->flags = (mb->flags & ~MBINFO_BACKWARD) | MBINFO_FORWARD;
    } else if (!(mb->flags & MBINFO_BIDIRECTIONAL)) {
      mb->flags |= MBINFO_FORWARD;
    }
  }

  const int line = 32 * pairRow + (fieldMb_ ? (bottom ? 1 : 0) : (bottom ? 16 : 0));
  const int chromaLine = 16 * pairRow + (fieldMb_ ? (bottom ? 1 : 0) : (bottom ? 8 : 0));
  const ptrdiff_t lumaOffset = static_cast<ptrdiff_t>(line) * stride_ + 16 * column;
  const ptrdiff_t chromaOffset = static_cast<ptrdiff_t>(chromaLine) * stride_ + 16 * column;
  mbStride_ = fieldMb_ ? 2 * stride_ : stride_;
  state_.srcLuma = picture->srcLuma + lumaOffset;
  state_.srcChroma = picture->srcChroma + chromaOffset;
  uint8_t* reconLuma = picture->reconLuma + lumaOffset;
  uint8_t* reconChroma = picture->reconChroma + chromaOffset;
  uint8_t* lumaGrid = lumaGrid_ + 2 * (16 * static_cast<ptrdiff_t>(row) * mbw_ + 4 * column);
  uint8_t* chromaGrid = chromaGrid_ + 2 * (8 * static_cast<ptrdiff_t>(row) * mbw_ + 4 * column);
  const H264BlockEntry* lumaBlocks = lumaBlocks_[fieldMb_ ? 1 : 0];
  const H264BlockEntry* chromaBlocks = chromaBlocks_[fieldMb_ ? 1 : 0];

  if (mb->flags & MBINFO_INTRA) {
    // Pairs compare against a threshold of the QP itself.
    CodeIntraMacroblock(mb, currentQp_, reconLuma, reconChroma, lumaGrid, chromaGrid, lumaBlocks, chromaBlocks);
  } else {
    CodeInterLuma(reconLuma, mb, lumaGrid, lumaBlocks);
    decimationScore_ = 9999;
    CodeInterChroma(reconChroma, mb, chromaGrid, chromaBlocks);
    if (pictureType_ == PICTURE_B) {
      mvPredictors_[0] = PredictPairVector(mb, 0, false);
      mvPredictors_[1] = PredictPairVector(mb, 1, false);
    } else {
      mvPredictors_[0] = PredictPairVector(mb, 0, true);
      if (HasNoCoefficients() && CodedReference(mb, 0) == 0 && CodedVector(mb, 0) == skipVector_) {
        mb->flags |= MBINFO_SKIPPED;
      }
      // A pair whose two macroblocks are skipped takes the field state a decoder infers; where
      // that is not this pair's, the bottom macroblock is written.
      if (bottom && topSkipped_ && (mb->flags & MBINFO_SKIPPED) && InferredPairField() != fieldMb_) {
        mb->flags &= ~MBINFO_SKIPPED;
      }
    }
  }
  if (!bottom) topSkipped_ = (mb->flags & MBINFO_SKIPPED) != 0;
  PutMacroblock(mb, lumaGrid, chromaGrid, bottom ? 0 : 1, lumaBlocks, chromaBlocks);
}

}  // namespace orx::venc
