// The VC-1 interlaced-frame picture loop: the macroblocks with their field or frame transform,
// overlap smoothing of the vertical edges between intra blocks, the in-loop deblocking filter
// within each field one macroblock row behind the coding, and border padding in line pairs;
// progressive frames of the sequence go to the progressive loop.
#include <algorithm>
#include <cstring>

#include "venc/mbenc/mb_encoder_vc1_interlaced.h"

namespace orx::venc {

void CMBEncoder_WMVAI::SetContext(uint8_t* context) {
  CMBEncoder_WMV9::SetContext(context);
  for (auto& row : bMvPredRows_) row.assign(static_cast<size_t>(settings_->mbCols), PackedMV{});
}

void CMBEncoder_WMVAI::EncodePictureBody(CPicture* picture) {
  if (interlacedFrame_) {
    EncodeInterlacedFrame(picture);
  } else {
    CMBEncoder_WMV9::EncodePictureBody(picture);
  }
}

void CMBEncoder_WMVAI::DeblockRowInterlaced(CPicture* picture, int row) {
  const int pq = pqindex_;
  const bool last = row == mbh_ - 1;
  const int fieldStride = 2 * stride_;
  const uint8_t* patterns = CbpRow(row) + 1;
  const MBInfo* mbs = picture->mbInfo + static_cast<size_t>(row) * mbw_;
  for (int field = 0; field < 2; ++field) {
    uint8_t* luma = picture->reconLuma + static_cast<ptrdiff_t>(16 * row + field) * stride_;
    uint8_t* chroma = picture->reconChroma + static_cast<ptrdiff_t>(8 * row + field) * stride_;
    // Horizontal edges: the one inside each macroblock (field line 4), which a field
    // macroblock with a field transform does not have (an inter one without coded blocks
    // carries no transform and counts as a frame macroblock), then the bottom edge.
    for (int mbX = 0; mbX < mbw_; ++mbX) {
      const bool fieldTransform =
          (mbs[mbX].flags & MBINFO_FIELD) && ((mbs[mbX].flags & MBINFO_INTRA) || patterns[mbX] != 0);
      if (!fieldTransform) core_->DeblockHorzEdgeVc1(luma + 8 * stride_ + 16 * mbX, fieldStride, pq, 4);
    }
    if (!last) core_->DeblockHorzEdgeVc1(luma + 16 * stride_, fieldStride, pq, codedWidth_ / 4);
    // Vertical edges, eight lines of the field each.
    for (int mbX = 0; mbX < mbw_; ++mbX) {
      if (mbX > 0) core_->DeblockVertEdgeVc1(luma + 16 * mbX - 4, fieldStride, pq, 2);
      core_->DeblockVertEdgeVc1(luma + 16 * mbX + 4, fieldStride, pq, 2);
    }
    // Chroma: the bottom edge, then the left edge of every macroblock but the first, four
    // lines of the field each.
    if (!last) core_->DeblockHorzEdgeMaskedVc1(chroma + 8 * stride_, fieldStride, pq, 3, codedWidth_ / 8);
    for (int mbX = 1; mbX < mbw_; ++mbX) {
      core_->DeblockVertEdgeMaskedVc1(chroma + 16 * mbX - 8, fieldStride, pq, 3, 1);
    }
  }
}

void CMBEncoder_WMVAI::PadInterlacedRow(CPicture* picture, int row) {
  PadVc1Row(picture, row);
  if (row != 0 && row != mbh_ - 1) return;
  // The vertical borders again, each field repeating its own first and last line: above the
  // picture, and below the height the sequence header gives (decoders predict from that size,
  // so the coded lines under it repeat the last line pair too).
  const EncoderSettings& s = *settings_;
  const int length = codedWidth_ + 2 * s.padX;
  const int visibleHeight = std::min(HeaderHeight(), codedHeight_);
  const auto padPlane = [&](uint8_t* plane, int visibleRows, int rowsBelow, int padRows) {
    uint8_t* first = plane - s.padX;
    for (int parity = 0; parity < 2; ++parity) {
      // Lines of this parity among the padRows above the picture and the rowsBelow under it.
      const int above = (padRows + 1 - parity) / 2;
      const int below = (rowsBelow + 1 - parity) / 2;
      const uint8_t* top = first + static_cast<ptrdiff_t>(parity) * stride_;
      const uint8_t* bottom = first + static_cast<ptrdiff_t>(visibleRows - 2 + parity) * stride_;
      if (row == 0 && above > 0) {
        core_->PadBordersVertical(first + static_cast<ptrdiff_t>(parity - 2 * above) * stride_, top, length, above,
                                  2 * stride_ - length);
      }
      if (row == mbh_ - 1 && below > 0) {
        core_->PadBordersVertical(first + static_cast<ptrdiff_t>(visibleRows + parity) * stride_, bottom, length,
                                  below, 2 * stride_ - length);
      }
    }
  };
  padPlane(picture->reconLuma, visibleHeight, codedHeight_ - visibleHeight + s.padY, s.padY);
  padPlane(picture->reconChroma, visibleHeight / 2, (codedHeight_ - visibleHeight + s.padY) / 2, s.padY / 2);
}

void CMBEncoder_WMVAI::EncodeInterlacedFrame(CPicture* picture) {
  blockOrderedPicture_ = false;
  const EncoderSettings& s = *settings_;
  const bool code = picture->copyMode == COPY_NONE;
  const bool statistics = s.pictureCallback != nullptr || s.statisticsPass != 0;
  const bool reconstruct = KeepsReconstruction(code, statistics);
  // B pictures are filtered too (as I and P pictures): they are not references, but decoders
  // show them filtered.
  const bool loopFilter = reconstruct && s.loopFilter != 0;
  currentPredLuma_ = predictionLuma_;
  currentPredChroma_ = predictionChroma_;
  std::memset(cbpRows_, 0, static_cast<size_t>(mbw_) + 2);
  state_.mbQuant = pquant_;

  const auto finishRow = [&](int row) {
    if (reconstruct) PadInterlacedRow(picture, row);
    if (rowListener_ != nullptr) rowListener_->DecimateRow(picture, row);
  };

  for (int row = 0; row < mbh_; ++row) {
    BeginMbRow(picture, row);
    state_.mbQuant = state_.lastQuant;
    const size_t lumaRow = static_cast<size_t>(16 * row) * stride_;
    const size_t chromaRow = static_cast<size_t>(8 * row) * stride_;
    for (int mbX = 0; mbX < mbw_; ++mbX) {
      MBInfo* mb = BeginMacroblock(picture, mbX);
      mb->flags &= ~(MBINFO_PATTERN | MBINFO_QUANT | MBINFO_SKIPPED | MBINFO_DIRECT | MBINFO_AC_PRED);
      if (!code) mb->flags &= ~(MBINFO_INTRA | MBINFO_FIELD);
      if (pictureType_ == PICTURE_I) mb->flags |= MBINFO_INTRA;
      if (mb->flags & MBINFO_INTRA) mb->flags &= ~MBINFO_BIDIRECTIONAL;
      if (pictureType_ == PICTURE_P) mb->flags &= ~MBINFO_BACKWARD;
      const bool intra = (mb->flags & MBINFO_INTRA) != 0;

      // The chroma vector feeds only the progressive loop filter's masks.
      PackedMV chromaMv{};
      const int cbp = CodeAndWriteMacroblock(mbX, mb, intra, code, reconstruct, &chromaMv);

      if (reconstruct) {
        // Only a picture that is reconstructed has the planes these point into.
        ReconstructMB(picture->reconLuma + lumaRow + 16 * mbX, picture->reconChroma + chromaRow + 16 * mbX, mb,
                      intra, cbp);
        CbpRow(row)[mbX + 1] = static_cast<uint8_t>(cbp);
      }
      rateControl_->AccumulateMb(mb);
    }

    if (reconstruct && overlapOn_) {
      SmoothOverlapRow(picture, row);
      StoreOverlapRows(picture, row);
    }
    const bool lastRow = row == mbh_ - 1;
    if (loopFilter) {
      if (row > 0) DeblockRowInterlaced(picture, row - 1);
      if (lastRow) DeblockRowInterlaced(picture, row);
    }
    if (row > 0) finishRow(row - 1);
    if (lastRow) finishRow(row);
  }
  FinishPictureBits();
  if (statistics && reconstruct) AccumulatePictureReconStats(picture);
}

}  // namespace orx::venc
