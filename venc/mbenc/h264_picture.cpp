// The H.264 slice layer and picture loop: slices by count or by byte size, slice headers and
// ends, the walk over the macroblocks with the rate controller's quantisers, the choice between
// intra and inter coding, luma decimation, vector prediction with the skip and direct
// decisions, the macroblock layer, QP bookkeeping, border padding of the reconstruction and the
// row notifications of the motion estimator.
//
// Pictures of progressive sequences are frame-coded here; those of interlaced sequences are
// coded as macroblock pairs (h264_pairs.cpp). In-loop deblocking (h264_deblocking.cpp) runs one row behind the coding, and the
// padding and the row notifications follow the rows it has made final.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "venc/mbenc/h264_encoder.h"
#include "venc/mbenc/h264_mb_tables.h"

namespace orx::venc {
namespace {

constexpr uint32_t kPartitionSearchBits = 0xE;  // bits 1..3 of the motion-search word
constexpr uint32_t kLoopWrittenBits = MBINFO_PATTERN | MBINFO_QUANT | MBINFO_SKIPPED | MBINFO_DIRECT |
                                      (0xFFu << MBINFO_QP_SHIFT);
// Horizontal border of the reconstructed planes, bytes on each side.
constexpr int kBorderBytes = 32;

}  // namespace

void CMBEncoder_H264::EncodePictureBody(CPicture* picture) {
  // Every picture of an interlaced sequence is coded as macroblock pairs, so that the sequence
  // parameter set's adaptive frame/field flag holds for all of them.
  pairs_ = settings_->progressiveSequence == 0;
  fieldMb_ = false;
  bottomMb_ = false;
  mbStride_ = stride_;
  const int type = picture->pictureType;
  intraMbTypeOffset_ = type == PICTURE_I ? 0 : type == PICTURE_P ? 5 : 23;
  noPartition_ = (static_cast<uint32_t>(settings_->estimatorFlags) & kPartitionSearchBits) == 0;
  // Mode penalties from the picture's average quantiser (1.1 as a single-precision constant).
  const double qAvg = picture->stats.quantiser;
  intra4x4Penalty_ = static_cast<uint32_t>(std::nearbyint(static_cast<double>(1.1f) * qAvg + 4.0)) << 16;
  chromaPenalty_ = static_cast<int>(std::nearbyint(0.75 * qAvg + 3.0));
  colocated_ = type == PICTURE_B && picture->backwardRef != nullptr ? picture->backwardRef->mbInfo : nullptr;
  skipRun_ = 0;
  sliceOpen_ = false;
  deblockPicture_ = DecideDeblocking(picture);
  paddedLumaLines_ = 0;
  paddedChromaLines_ = 0;
  notifiedRows_ = 0;
  topSkipped_ = false;
  if (pairs_) {
    EncodePairRows(picture);
  } else {
    EncodeFrameRows(picture);
  }
}

void CMBEncoder_H264::StartSlice(CPicture* picture, int row, MBInfo* record, int qp) {
  if (sliceOpen_) WriteSliceEnd();
  // A slice of a pair picture starts at a pair: its address counts pairs.
  WriteSliceHeader(picture, pairs_ ? row / 2 : row, qp);
  sliceOpen_ = true;
  sliceStartRow_ = row;
  sliceStartAddress_ = row * mbw_ + state_.mbX;
  sliceStartPair_ = (row / 2) * mbw_ + state_.mbX;
  sliceStartRecord_ = record;
  state_.sliceStartColumn = state_.mbX;
  leftBoundary_ = 4 * state_.mbX;
  previousQp_ = sliceQp_;
  skipRun_ = 0;
  sliceHasMacroblock_ = false;
}

CMBEncoder_H264::BandPass CMBEncoder_H264::StartBandPass(int rowsPerStep) {
  BandPass pass{0, mbh_, true, true};
  if (modeFlags_ & MB_MODE_H264_BAND) {
    pass.first = std::min(static_cast<int>(modeFlags_ & 0xFF), mbh_);
    pass.end = std::min(pass.first + static_cast<int>(modeFlags_ >> 24), mbh_);
  }
  // Two passes: the first codes and writes, the second deblocks and pads, later ones do neither.
  if (modeFlags_ & MB_MODE_H264_TWO_PASSES) {
    pass.code = bandPass_ == 0;
    pass.finish = bandPass_ == 1;
  }
  ++bandPass_;
  // A band takes over where the band above stopped: its deblocking starts at the step above
  // the band, its padding and row reports where that band's ended.
  if (pass.first > 0) {
    const int above = pass.first - rowsPerStep;
    paddedLumaLines_ = deblockPicture_ ? std::max(0, 16 * above - 4) : 16 * pass.first;
    paddedChromaLines_ = deblockPicture_ ? std::max(0, 8 * above - 2) : 8 * pass.first;
    notifiedRows_ = deblockPicture_ ? std::max(0, above - 1) : pass.first;
  }
  return pass;
}

void CMBEncoder_H264::StartCodedRow(CPicture* picture, int row, bool layoutStart, bool bandStart, int byteLimit) {
  const int rowQp = std::clamp(rateControl_->GetRowQuant(&state_), 0, dsp::kH264MaxInternalQp);
  if (byteLimit != 0) limiterEstimate_ = 4 * rateControl_->GetRowBitTarget() / mbw_;
  if (layoutStart || bandStart) {
    // A picture's first slice counts from the picture's start, a later band's from its own.
    if (bandStart) sliceStartBits_ = row == 0 ? 0 : GetPictureBits();
    StartSlice(picture, row, state_.mbRow, rowQp);
  }
}

void CMBEncoder_H264::SliceBySize(CPicture* picture, int row, MBInfo* mb, int byteLimit) {
  if (sliceHasMacroblock_ &&
      GetPictureBits() - sliceStartBits_ + limiterEstimate_ >= 8 * static_cast<int64_t>(byteLimit)) {
    sliceStartBits_ = GetPictureBits();
    StartSlice(picture, row, mb, currentQp_);
  }
}

void CMBEncoder_H264::EncodeFrameRows(CPicture* picture) {
  const H264SliceLayout& layout = sliceLayout_;
  const bool byCount = layout.mode == kSlicesByCount;
  const int rowsPerSlice = byCount && layout.slices > 0 ? layout.rowsPerSlice : mbh_;
  remainderLeft_ = byCount && layout.slices > 0 ? layout.remainderRows : 0;
  sliceLength_ = rowsPerSlice + (remainderLeft_ > 0 ? 1 : 0);
  const bool repeat = picture->copyMode != COPY_NONE;
  const bool statistics = settings_->statisticsPass != 0;
  const int byteLimit = layout.mode == kSlicesBySize ? layout.byteLimit : 0;
  const BandPass band = StartBandPass(1);

  int layoutStartRow = 0;
  for (int row = 0; row < mbh_; ++row) {
    // The slice layout is walked over every row, so that a band's slices start where the
    // layout puts them; a band's first row always starts a slice.
    const bool layoutStart = row == 0 || (byCount && row == layoutStartRow + sliceLength_);
    if (layoutStart) {
      layoutStartRow = row;
      if (remainderLeft_ > 0) {
        --remainderLeft_;
        sliceLength_ = rowsPerSlice + 1;
      } else {
        sliceLength_ = rowsPerSlice;
      }
    }
    if (row < band.first || row >= band.end) continue;
    state_.mbY = row;
    state_.mbX = 0;
    state_.pixelRow = 16 * row;
    state_.mbRow = picture->mbInfo + static_cast<size_t>(row) * mbw_;
    leftBoundary_ = 0;
    state_.sliceStartColumn = 0;
    if (band.code) {
      StartCodedRow(picture, row, layoutStart, row == band.first, byteLimit);
      currentQp_ = previousQp_;
      for (int column = 0; column < mbw_; ++column) {
        state_.mbX = column;
        MBInfo* mb = state_.mbRow + column;
        rateControl_->UpdateMbQuant(mb, &state_);
        currentQp_ = std::clamp(state_.mbQuant, 0, dsp::kH264MaxInternalQp);
        if (byteLimit != 0) SliceBySize(picture, row, mb, byteLimit);
        CodeMacroblock(picture, mb, row, column);
      }
    }
    if (!band.finish) continue;
    // A repeat picture is coded like any other, so its reconstruction (which its reference
    // shares) changes and its borders must follow; only the estimator does not hear of it.
    if (deblockPicture_) {
      DeblockAndPadAfterRow(picture, row);
    } else {
      PadRow(picture, row);
    }
    // The listener hears of the rows that are final: all rows up to this one without
    // deblocking; with it, the rows the next row's filtering no longer reaches.
    const int finalRows = !deblockPicture_ || row == mbh_ - 1 ? row + 1 : row - 1;
    AnnounceFinalRows(picture, finalRows, repeat);
  }
  FinishPictureRows(picture, band, statistics);
}

void CMBEncoder_H264::AnnounceFinalRows(CPicture* picture, int finalRows, bool repeat) {
  for (; notifiedRows_ < finalRows; ++notifiedRows_) {
    if (!repeat && rowListener_ != nullptr) rowListener_->DecimateRow(picture, notifiedRows_);
  }
}

void CMBEncoder_H264::FinishPictureRows(CPicture* picture, const BandPass& band, bool statistics) {
  if (sliceOpen_) WriteSliceEnd();
  if (statistics && band.finish) {
    for (int row = band.first; row < band.end; ++row) {
      for (int column = 0; column < mbw_; ++column) AccumulateReconStats(picture, column, row);
    }
  }
}

void CMBEncoder_H264::CodeMacroblock(CPicture* picture, MBInfo* mb, int row, int column) {
  const int address = row * mbw_ + column;
  aboveAvailable_ = address >= sliceStartAddress_ + mbw_;
  aboveRightAvailable_ = address > sliceStartAddress_ + mbw_ - 2 && column + 1 < mbw_;
  aboveLeftAvailable_ = address > sliceStartAddress_ + mbw_ && column > state_.sliceStartColumn;
  leftAvailable_ = 4 * column > leftBoundary_;

  mb->flags &= ~kLoopWrittenBits;
  // Every inter macroblock of a P picture predicts from list 0; a B macroblock without a list
  // predicts forward.
  if (!(mb->flags & MBINFO_INTRA)) {
    if (pictureType_ == PICTURE_P) {
      mb->flags = (mb->flags & ~MBINFO_BACKWARD) | MBINFO_FORWARD;
    } else if (!(mb->flags & MBINFO_BIDIRECTIONAL)) {
      mb->flags |= MBINFO_FORWARD;
    }
  }

  const ptrdiff_t lumaOffset = static_cast<ptrdiff_t>(16 * row) * stride_ + 16 * column;
  const ptrdiff_t chromaOffset = static_cast<ptrdiff_t>(8 * row) * stride_ + 16 * column;
  state_.srcLuma = picture->srcLuma + lumaOffset;
  state_.srcChroma = picture->srcChroma + chromaOffset;
  uint8_t* reconLuma = picture->reconLuma + lumaOffset;
  uint8_t* reconChroma = picture->reconChroma + chromaOffset;
  uint8_t* lumaGrid = lumaGrid_ + 2 * (16 * static_cast<ptrdiff_t>(row) * mbw_ + 4 * column);
  uint8_t* chromaGrid = chromaGrid_ + 2 * (8 * static_cast<ptrdiff_t>(row) * mbw_ + 4 * column);
  const H264BlockEntry* lumaBlocks = lumaBlocks_[0];
  const H264BlockEntry* chromaBlocks = chromaBlocks_[0];

  if (mb->flags & MBINFO_INTRA) {
    CodeIntraMacroblock(mb, kH264IntraQpTable[currentQp_], reconLuma, reconChroma, lumaGrid, chromaGrid, lumaBlocks,
                        chromaBlocks);
  } else {
    // Past the panic level no residual is coded: the macroblock takes the skip or direct
    // vectors, so that it costs a skip run rather than its vectors and type.
    if (state_.overflow) TakeSkipVectors(mb);
    CodeInterLuma(reconLuma, mb, lumaGrid, lumaBlocks);
    decimationScore_ = 9999;
    const bool lumaCoded = (luma8x8Count_[0] | luma8x8Count_[1] | luma8x8Count_[2] | luma8x8Count_[3]) != 0;
    if (!settings_->decimationOff && lumaCoded) {
      uint32_t mask = 0;
      decimationScore_ = DecimateBlocks(mb, lumaGrid, lumaBlocks, &mask);
      if (decimationScore_ <= 5) mask = 0xF;
      if (mask != 0) DropLumaQuadrants(reconLuma, mb, lumaGrid, lumaBlocks, 0, mask);
    }
    CodeInterChroma(reconChroma, mb, chromaGrid, chromaBlocks);
    if (pictureType_ == PICTURE_B) {
      PredictMvB(mb);
    } else if (noPartition_) {
      PredictMvP16x16(mb);
    } else {
      PredictMvPartitions(mb);
    }
  }
  PutMacroblock(mb, lumaGrid, chromaGrid, 1, lumaBlocks, chromaBlocks);
}

void CMBEncoder_H264::PadRow(CPicture* picture, int row) {
  PadLines(picture, 16 * row, 16 * row + 16, 8 * row, 8 * row + 8);
}

void CMBEncoder_H264::DeblockAndPadAfterRow(CPicture* picture, int row) {
  // A step is a macroblock row, or a pair row in pair pictures.
  const int rowsPerStep = pairs_ ? 2 : 1;
  const int steps = (mbh_ + rowsPerStep - 1) / rowsPerStep;
  const auto deblock = [&](int r) {
    const int mbRow = rowsPerStep * r;
    const MBInfo* first = picture->mbInfo + static_cast<size_t>(mbRow) * mbw_;
    uint8_t* luma = picture->reconLuma + static_cast<ptrdiff_t>(16 * mbRow) * stride_;
    uint8_t* chroma = picture->reconChroma + static_cast<ptrdiff_t>(8 * mbRow) * stride_;
    if (pairs_) {
      DeblockPairRow(r, first, luma, chroma);
    } else {
      DeblockRow(r, first, luma, chroma);
    }
  };
  if (row > 0) deblock(row - 1);
  const bool last = row == steps - 1;
  if (last) deblock(row);
  // The top edges of the next row still move up to three luma lines (one chroma line) above
  // it, field edges up to four luma and two chroma lines: padding stays four luma and two
  // chroma lines behind the filtered rows.
  const int line = 16 * rowsPerStep * row;
  const int lumaTo = last ? 16 * mbh_ : std::max(0, line - 4);
  const int chromaTo = last ? 8 * mbh_ : std::max(0, line / 2 - 2);
  if (lumaTo > paddedLumaLines_) {
    PadLines(picture, paddedLumaLines_, lumaTo, paddedChromaLines_, chromaTo);
    paddedLumaLines_ = lumaTo;
    paddedChromaLines_ = chromaTo;
  }
}

void CMBEncoder_H264::PadLines(CPicture* picture, int lumaFrom, int lumaTo, int chromaFrom, int chromaTo) {
  const int width = 16 * mbw_;
  core_->PadBordersHorizontal(picture->reconLuma + static_cast<ptrdiff_t>(lumaFrom) * stride_, width, stride_,
                              lumaTo - lumaFrom);
  core_->PadChromaBordersHorizontal(picture->reconChroma + static_cast<ptrdiff_t>(chromaFrom) * stride_, width,
                                    stride_, chromaTo - chromaFrom);
  const int padRows = settings_->padY;
  if (padRows <= 0) return;
  const int length = width + 2 * kBorderBytes;
  if (lumaFrom == 0) {
    uint8_t* top = picture->reconLuma - kBorderBytes;
    core_->PadBordersVertical(top - static_cast<ptrdiff_t>(padRows) * stride_, top, length, padRows,
                              stride_ - length);
    uint8_t* chromaTop = picture->reconChroma - kBorderBytes;
    core_->PadBordersVertical(chromaTop - static_cast<ptrdiff_t>(padRows / 2) * stride_, chromaTop, length,
                              padRows / 2, stride_ - length);
  }
  if (lumaTo == 16 * mbh_) {
    uint8_t* last = picture->reconLuma + static_cast<ptrdiff_t>(lumaTo - 1) * stride_ - kBorderBytes;
    core_->PadBordersVertical(last + stride_, last, length, padRows, stride_ - length);
    uint8_t* chromaLast = picture->reconChroma + static_cast<ptrdiff_t>(chromaTo - 1) * stride_ - kBorderBytes;
    core_->PadBordersVertical(chromaLast + stride_, chromaLast, length, padRows / 2, stride_ - length);
  }
}

void CMBEncoder_H264::WriteSliceHeader(CPicture* picture, int firstRow, int sliceQp) {
  const int type = picture->pictureType;
  const bool idr = type == PICTURE_I && picture->gopStart && picture->closedGop;
  const bool progressive = settings_->progressiveSequence != 0;
  WriteNalHeader(idr ? 3 : type == PICTURE_B ? 0 : 2, idr ? 5 : 1);
  PutUe(static_cast<uint32_t>(mbw_ * firstRow + state_.mbX));
  static constexpr uint32_t kSliceType[4] = {2, 2, 0, 1};
  PutUe(kSliceType[type & 3] + (settings_->h264SliceTypeOption ? 0 : 5));
  PutUe(0);  // pic_parameter_set_id
  PutBits((frameNumber_ + (type == PICTURE_B ? 1 : 0)) & 15, 4);
  if (!progressive) PutBits(0, 1);  // field_pic_flag
  // Two IDR pictures in a row must differ in idr_pic_id, else a decoder takes the second for
  // more slices of the first. The parity of the frame's number in the whole sequence tells
  // them apart: display numbers count from the batch's restart, whose frame number
  // startFrameNumber is, so a batch ending in a lone I picture and the next batch's first
  // picture (both even within their own batches) still differ.
  if (idr) {
    PutUe(static_cast<uint32_t>((int64_t{settings_->startFrameNumber} + picture->displayNumber) & 1));
  }
  PutBits(static_cast<uint32_t>(2 * picture->temporalReference) & 63, 6);
  if (!progressive) {
    // delta_pic_order_cnt_bottom: a frame of two fields puts the second field one step later.
    PutSe(picture->progressiveFrame ? 0 : picture->topFieldFirst ? 1 : -1);
  }
  if (type == PICTURE_B) PutBits(1, 1);  // direct_spatial_mv_pred_flag
  if (type != PICTURE_I) PutBits(0, 1);  // num_ref_idx_active_override_flag
  if (type != PICTURE_I) PutBits(0, 1);  // ref_pic_list_reordering_flag_l0
  if (type == PICTURE_B) PutBits(0, 1);  // ref_pic_list_reordering_flag_l1
  if (idr) {
    PutBits(0, 1);  // no_output_of_prior_pics_flag
    PutBits(0, 1);  // long_term_reference_flag
  } else if (type != PICTURE_B) {
    PutBits(0, 1);  // adaptive_ref_pic_marking_mode_flag
  }
  sliceQp_ = sliceQp;
  PutSe(sliceQp - kH264InitialQpBase);
  if (!settings_->loopFilter) PutUe(1);  // disable_deblocking_filter_idc
}

void CMBEncoder_H264::WriteSliceEnd() {
  if (pictureType_ != PICTURE_I && skipRun_ > 0) PutUe(static_cast<uint32_t>(skipRun_));
  skipRun_ = 0;
  WriteTrailingBits();
  sliceOpen_ = false;
}

}  // namespace orx::venc
