// The VC-1 progressive picture loop: quantisers of the two-level scheme, intra and inter
// macroblocks, overlap smoothing of the edges between intra blocks, the in-loop deblocking
// filter one macroblock row behind the coding, border padding and the row listener after the
// row is final; with the coding context and the scans.
#include <algorithm>
#include <array>
#include <cstring>

#include "venc/mbenc/mb_encoder_vc1.h"
#include "venc/mbenc/vc1_display_extension.h"
#include "venc/mbenc/vc1_interlaced_tables.h"

namespace orx::venc {
namespace {

constexpr int Bit(int b) { return 0x20 >> b; }

}  // namespace

void CMBEncoder_WMV9::InitTables() {
  CMBEncoder_MPEG4_H263::InitTables();
  vc1Tables_ = &GetVc1Tables();
  for (int s = 0; s < 4; ++s) TransposeScan(Vc1ScanRaster(s), vc1Scans_[s], vc1ScanPositions_[s]);
  GetVc1InterlacedTables();
  TransposeScan(Vc1InterlacedScanRaster(), vc1Scans_[4], vc1ScanPositions_[4]);
}

uint32_t CMBEncoder_WMV9::GetContextSize() {
  const uint32_t mbw = static_cast<uint32_t>(settings_->mbCols);
  return CMBEncoder_MPEG4_H263::GetContextSize() + 2 * (mbw + 1) + 4 * mbw + 8 * mbw + 64;
}

void CMBEncoder_WMV9::SetContext(uint8_t* context) {
  CMBEncoder_MPEG4_H263::SetContext(context);
  const size_t mbw = static_cast<size_t>(settings_->mbCols);
  cbpRows_ = contextEnd_;
  hEdgeMasks_ = cbpRows_ + 2 * (mbw + 1);
  vEdgeMasks_ = hEdgeMasks_ + 2 * mbw;
  uintptr_t vectors = reinterpret_cast<uintptr_t>(vEdgeMasks_ + 2 * mbw);
  vectors = (vectors + 3) & ~uintptr_t{3};
  chromaMvRows_ = reinterpret_cast<PackedMV*>(vectors);
  const size_t width = static_cast<size_t>(settings_->codedWidth);
  for (auto& rows : overlapRows_) rows.assign(16 * width + 2 * 8 * (width / 2), 0);
}

void CMBEncoder_WMV9::SetupScanTables(CPicture*) {
  defaultScan_ = interlacedFrame_ ? 4 : pictureType_ == PICTURE_I ? 1 : 0;
  std::memcpy(scan_, vc1Scans_[defaultScan_], 64);
  std::memcpy(positionToScan_, vc1ScanPositions_[defaultScan_], 64);
}

// ---- overlap smoothing ----

void CMBEncoder_WMV9::SmoothOverlapRow(CPicture* picture, int row) {
  const int width = codedWidth_;
  const int chromaWidth = width / 2;
  int16_t* current = overlapRows_[row & 1].data();
  int16_t* previous = overlapRows_[(row + 1) & 1].data();
  const MBInfo* mbs = picture->mbInfo + static_cast<size_t>(row) * mbw_;
  const auto intra = [](const MBInfo& mb) { return (mb.flags & MBINFO_INTRA) != 0; };
  // Planes of a row buffer: luma (16 rows), Cb and Cr (8 rows each).
  struct Plane {
    int16_t* samples;
    int width;
    int rows;
  };
  const auto planes = [&](int16_t* base) {
    return std::array<Plane, 3>{Plane{base, width, 16}, Plane{base + 16 * width, chromaWidth, 8},
                                Plane{base + 16 * width + 8 * chromaWidth, chromaWidth, 8}};
  };
  const auto verticalEdge = [&](const Plane& p, int x) {
    // Rows alternate the rounding, 1 on the first row of each block.
    const int bytes = 2 * p.width * 2;
    for (int phase = 0; phase < 2; ++phase) {
      int16_t* right = p.samples + static_cast<size_t>(phase) * p.width + x;
      core_->OverlapSmoothVertEdgeRows(right - 8, right, bytes, bytes, p.rows / 2, 1 - phase);
    }
  };
  const auto horizontalEdge = [&](int16_t* upper, int upperWidth, int16_t* lower, int lowerWidth, int x) {
    // upper: the row above the edge's two rows (row 6 of an 8-row block); lower: the first row
    // below the edge.
    alignas(16) int16_t above[16];
    alignas(16) int16_t below[16];
    for (int c = 0; c < 8; ++c) {
      above[c] = upper[x + c];
      above[8 + c] = upper[upperWidth + x + c];
      below[c] = lower[x + c];
      below[8 + c] = lower[lowerWidth + x + c];
    }
    core_->OverlapSmoothHorzEdge(above, below);
    for (int c = 0; c < 8; ++c) {
      upper[x + c] = above[c];
      upper[upperWidth + x + c] = above[8 + c];
      lower[x + c] = below[c];
      lower[lowerWidth + x + c] = below[8 + c];
    }
  };
  const auto cur = planes(current);
  const auto prev = planes(previous);
  // Every vertical edge of the row before any horizontal one. The samples of a field
  // macroblock lie in frame order here, so each line of an edge pairs lines of one field and
  // rounds by its frame row as a frame macroblock does.
  for (int mbX = 0; mbX < mbw_; ++mbX) {
    if (!intra(mbs[mbX])) continue;
    const bool left = mbX > 0 && intra(mbs[mbX - 1]);
    if (left) verticalEdge(cur[0], 16 * mbX);
    verticalEdge(cur[0], 16 * mbX + 8);
    if (left) {
      verticalEdge(cur[1], 8 * mbX);
      verticalEdge(cur[2], 8 * mbX);
    }
  }
  // An interlaced frame smooths no horizontal edge.
  if (interlacedFrame_) return;
  for (int mbX = 0; mbX < mbw_; ++mbX) {
    if (!intra(mbs[mbX])) continue;
    const bool up = row > 0 && intra(mbs[mbX - mbw_]);
    for (int half = 0; half < 2; ++half) {
      const int x = 16 * mbX + 8 * half;
      horizontalEdge(cur[0].samples + 6 * width, width, cur[0].samples + 8 * width, width, x);
      if (up) horizontalEdge(prev[0].samples + 14 * width, width, cur[0].samples, width, x);
    }
    if (up) {
      for (int p = 1; p < 3; ++p) {
        horizontalEdge(prev[p].samples + 6 * chromaWidth, chromaWidth, cur[p].samples, chromaWidth, 8 * mbX);
      }
    }
  }
}

void CMBEncoder_WMV9::StoreOverlapRows(CPicture* picture, int row) {
  const int width = codedWidth_;
  const int chromaWidth = width / 2;
  // The current row whole, and the last two lines of the row above (smoothed again by the edge
  // between the rows, which interlaced frames do not smooth).
  for (int r = interlacedFrame_ ? row : std::max(row - 1, 0); r <= row; ++r) {
    const int16_t* base = overlapRows_[r & 1].data();
    const MBInfo* mbs = picture->mbInfo + static_cast<size_t>(r) * mbw_;
    const int firstLuma = r < row ? 14 : 0;
    const int firstChroma = r < row ? 6 : 0;
    for (int mbX = 0; mbX < mbw_; ++mbX) {
      if (!(mbs[mbX].flags & MBINFO_INTRA)) continue;
      for (int y = firstLuma; y < 16; ++y) {
        const int16_t* from = base + static_cast<size_t>(y) * width + 16 * mbX;
        uint8_t* to = picture->reconLuma + static_cast<ptrdiff_t>(16 * r + y) * stride_ + 16 * mbX;
        for (int x = 0; x < 16; ++x) to[x] = static_cast<uint8_t>(std::clamp(from[x] + intraOffset_, 0, 255));
      }
      for (int y = firstChroma; y < 8; ++y) {
        const int16_t* cb = base + 16 * static_cast<size_t>(width) + static_cast<size_t>(y) * chromaWidth + 8 * mbX;
        const int16_t* cr = cb + 8 * static_cast<size_t>(chromaWidth);
        uint8_t* to = picture->reconChroma + static_cast<ptrdiff_t>(8 * r + y) * stride_ + 16 * mbX;
        for (int x = 0; x < 8; ++x) {
          to[2 * x] = static_cast<uint8_t>(std::clamp(cb[x] + intraOffset_, 0, 255));
          to[2 * x + 1] = static_cast<uint8_t>(std::clamp(cr[x] + intraOffset_, 0, 255));
        }
      }
    }
  }
}

// ---- loop filter ----

void CMBEncoder_WMV9::ComputeDeblockMasks(int mbX, int cbp, PackedMV chromaMv, bool intra) {
  const int row = state_.mbY;
  uint8_t* h = hEdgeMasks_ + (row & 1) * mbw_;
  uint8_t* v = vEdgeMasks_ + (row & 1) * mbw_;
  PackedMV* chroma = chromaMvRows_ + (row & 1) * mbw_;
  chroma[mbX] = chromaMv;
  if (intra) return;
  const MBInfo* mb = state_.mbRow + mbX;
  const auto forwardOf = [](const MBInfo& m) {
    return (m.flags & MBINFO_FORWARD) ? m.mv[0].forward : PackedMV{};
  };
  const auto coded = [](int pattern, int b) { return (pattern & Bit(b)) != 0; };
  if (row > 0) {
    const MBInfo& above = mb[-mbw_];
    if (!(above.flags & MBINFO_INTRA)) {
      const int a = CbpRow(row - 1)[mbX + 1];
      uint8_t& aboveH = hEdgeMasks_[((row - 1) & 1) * mbw_ + mbX];
      if (forwardOf(*mb) == forwardOf(above)) {
        if (!coded(a, 2) && !coded(cbp, 0)) aboveH &= ~0x20;
        if (!coded(a, 3) && !coded(cbp, 1)) aboveH &= ~0x10;
      }
      if (chromaMv == chromaMvRows_[((row - 1) & 1) * mbw_ + mbX]) {
        if (!coded(a, 4) && !coded(cbp, 4)) aboveH &= ~0x02;
        if (!coded(a, 5) && !coded(cbp, 5)) aboveH &= ~0x01;
      }
    }
  }
  if (!coded(cbp, 0) && !coded(cbp, 2)) h[mbX] &= ~0x08;
  if (!coded(cbp, 1) && !coded(cbp, 3)) h[mbX] &= ~0x04;
  if (mbX > 0 && !(mb[-1].flags & MBINFO_INTRA)) {
    const int l = CbpRow(row)[mbX];
    if (forwardOf(*mb) == forwardOf(mb[-1])) {
      if (!coded(l, 1) && !coded(cbp, 0)) v[mbX] &= ~0x20;
      if (!coded(l, 3) && !coded(cbp, 2)) v[mbX] &= ~0x10;
    }
    if (chromaMv == chroma[mbX - 1]) {
      if (!coded(l, 4) && !coded(cbp, 4)) v[mbX] &= ~0x02;
      if (!coded(l, 5) && !coded(cbp, 5)) v[mbX] &= ~0x01;
    }
  }
  if (!coded(cbp, 0) && !coded(cbp, 1)) v[mbX] &= ~0x08;
  if (!coded(cbp, 2) && !coded(cbp, 3)) v[mbX] &= ~0x04;
}

void CMBEncoder_WMV9::DeblockRowIntra(CPicture* picture, int row) {
  const int pq = pqindex_;
  const bool last = row == mbh_ - 1;
  uint8_t* luma = picture->reconLuma + static_cast<ptrdiff_t>(16 * row) * stride_;
  uint8_t* chroma = picture->reconChroma + static_cast<ptrdiff_t>(8 * row) * stride_;
  const int lumaSegments = codedWidth_ / 4;
  core_->DeblockHorzEdgeVc1(luma + 8 * stride_, stride_, pq, lumaSegments);
  if (!last) core_->DeblockHorzEdgeVc1(luma + 16 * stride_, stride_, pq, lumaSegments);
  for (int mbX = 0; mbX < mbw_; ++mbX) {
    if (mbX > 0) core_->DeblockVertEdgeVc1(luma + 16 * mbX - 4, stride_, pq, 4);
    core_->DeblockVertEdgeVc1(luma + 16 * mbX + 4, stride_, pq, 4);
  }
  if (!last) core_->DeblockHorzEdgeMaskedVc1(chroma + 8 * stride_, stride_, pq, 3, codedWidth_ / 8);
  for (int mbX = 1; mbX < mbw_; ++mbX) {
    core_->DeblockVertEdgeMaskedVc1(chroma + 16 * mbX - 8, stride_, pq, 3, 2);
  }
}

void CMBEncoder_WMV9::DeblockRowInter(CPicture* picture, int row) {
  const int pq = pqindex_;
  const bool last = row == mbh_ - 1;
  const uint8_t* h = hEdgeMasks_ + (row & 1) * mbw_;
  const uint8_t* v = vEdgeMasks_ + (row & 1) * mbw_;
  uint8_t* luma = picture->reconLuma + static_cast<ptrdiff_t>(16 * row) * stride_;
  uint8_t* chroma = picture->reconChroma + static_cast<ptrdiff_t>(8 * row) * stride_;
  const auto horizontal = [&](uint8_t* edge, int bits) {
    if ((bits & 3) == 3) {
      core_->DeblockHorzEdgeVc1(edge, stride_, pq, 4);
    } else if (bits & 2) {
      core_->DeblockHorzEdgeVc1(edge, stride_, pq, 2);
    } else if (bits & 1) {
      core_->DeblockHorzEdgeVc1(edge + 8, stride_, pq, 2);
    }
  };
  for (int mbX = 0; mbX < mbw_; ++mbX) {
    horizontal(luma + 8 * stride_ + 16 * mbX, h[mbX] >> 2);
    if (!last) {
      horizontal(luma + 16 * stride_ + 16 * mbX, h[mbX] >> 4);
      if (h[mbX] & 3) core_->DeblockHorzEdgeMaskedVc1(chroma + 8 * stride_ + 16 * mbX, stride_, pq, h[mbX] & 3, 2);
    }
  }
  for (int mbX = 0; mbX < mbw_; ++mbX) {
    uint8_t* x = luma + 16 * mbX;
    if (mbX > 0) {
      if (v[mbX] & 0x20) core_->DeblockVertEdgeVc1(x - 4, stride_, pq, 2);
      if (v[mbX] & 0x10) core_->DeblockVertEdgeVc1(x + 8 * stride_ - 4, stride_, pq, 2);
    }
    if (v[mbX] & 0x08) core_->DeblockVertEdgeVc1(x + 4, stride_, pq, 2);
    if (v[mbX] & 0x04) core_->DeblockVertEdgeVc1(x + 8 * stride_ + 4, stride_, pq, 2);
    if (mbX > 0 && (v[mbX] & 3)) {
      core_->DeblockVertEdgeMaskedVc1(chroma + 16 * mbX - 8, stride_, pq, v[mbX] & 3, 2);
    }
  }
}

// ---- border padding ----

void CMBEncoder_WMV9::PadVc1Row(CPicture* picture, int row) {
  // Advanced profile decoders predict from the picture's size in the sequence header: samples
  // right of its width and below its height repeat its last column and row, also inside the
  // last partial macroblocks (simple and main profile pictures extend from whole macroblocks).
  if (!Advanced()) {
    PadRow(picture, row);
    return;
  }
  const int width = std::min(Vc1HeaderSizeOf(*settings_).width, codedWidth_);
  const int height = std::min(HeaderHeight(), codedHeight_);
  uint8_t* luma = picture->reconLuma + static_cast<ptrdiff_t>(16 * row) * stride_;
  uint8_t* chroma = picture->reconChroma + static_cast<ptrdiff_t>(8 * row) * stride_;
  if (width < codedWidth_) {
    for (int y = 0; y < 16; ++y) {
      uint8_t* line = luma + static_cast<ptrdiff_t>(y) * stride_;
      std::memset(line + width, line[width - 1], static_cast<size_t>(codedWidth_ - width));
    }
    const int pairs = width / 2;
    for (int y = 0; y < 8; ++y) {
      uint8_t* line = chroma + static_cast<ptrdiff_t>(y) * stride_;
      for (int x = 2 * pairs; x < codedWidth_; x += 2) {
        line[x] = line[2 * pairs - 2];
        line[x + 1] = line[2 * pairs - 1];
      }
    }
  }
  if (row == mbh_ - 1 && height < codedHeight_) {
    const uint8_t* lastLuma = picture->reconLuma + static_cast<ptrdiff_t>(height - 1) * stride_;
    for (int y = height; y < codedHeight_; ++y) {
      std::memcpy(picture->reconLuma + static_cast<ptrdiff_t>(y) * stride_, lastLuma, static_cast<size_t>(codedWidth_));
    }
    const uint8_t* lastChroma = picture->reconChroma + static_cast<ptrdiff_t>(height / 2 - 1) * stride_;
    for (int y = height / 2; y < codedHeight_ / 2; ++y) {
      std::memcpy(picture->reconChroma + static_cast<ptrdiff_t>(y) * stride_, lastChroma, static_cast<size_t>(codedWidth_));
    }
  }
  PadRow(picture, row);
}

// ---- the picture ----

void CMBEncoder_WMV9::EncodePictureBody(CPicture* picture) {
  blockOrderedPicture_ = false;
  const EncoderSettings& s = *settings_;
  const bool code = picture->copyMode == COPY_NONE;
  const bool statistics = s.pictureCallback != nullptr || s.statisticsPass != 0;
  const bool reconstruct = KeepsReconstruction(code, statistics);
  // B pictures are filtered too (every block edge, as in I pictures): they are not references,
  // but decoders show them filtered.
  const bool loopFilter = reconstruct && s.loopFilter != 0;
  const bool pLoopFilter = loopFilter && pictureType_ == PICTURE_P;
  // Simple and main profile pictures carry no rounding bit: decoders set it at an I picture and
  // flip it at every P picture, and B pictures take it from their backward reference, so one
  // whose backward reference is an I picture is predicted with the rounding turned down.
  if (!Advanced() && pictureType_ == PICTURE_B && picture->backwardRef != nullptr &&
      picture->backwardRef->pictureType == PICTURE_I) {
    core_->roundingControl = 1;
  }
  currentPredLuma_ = predictionLuma_;
  currentPredChroma_ = predictionChroma_;
  std::memset(cbpRows_, 0, static_cast<size_t>(mbw_) + 2);
  state_.mbQuant = pquant_;

  const auto finishRow = [&](int row) {
    // Row `row` can no longer change: filtered, padded, and announced.
    if (reconstruct) PadVc1Row(picture, row);
    if (rowListener_ != nullptr) rowListener_->DecimateRow(picture, row);
  };

  for (int row = 0; row < mbh_; ++row) {
    BeginMbRow(picture, row);
    state_.mbQuant = state_.lastQuant;
    if (pLoopFilter) {
      std::memset(hEdgeMasks_ + (row & 1) * mbw_, 63, static_cast<size_t>(mbw_));
      std::memset(vEdgeMasks_ + (row & 1) * mbw_, 63, static_cast<size_t>(mbw_));
    }
    const size_t lumaRow = static_cast<size_t>(16 * row) * stride_;
    const size_t chromaRow = static_cast<size_t>(8 * row) * stride_;
    for (int mbX = 0; mbX < mbw_; ++mbX) {
      MBInfo* mb = BeginMacroblock(picture, mbX);
      // A picture coded without reconstruction (a B picture) may hold no reconstruction buffer.
      uint8_t* reconLuma = reconstruct ? picture->reconLuma + lumaRow + 16 * mbX : nullptr;
      uint8_t* reconChroma = reconstruct ? picture->reconChroma + chromaRow + 16 * mbX : nullptr;
      mb->flags &= ~(MBINFO_PATTERN | MBINFO_QUANT | MBINFO_SKIPPED | MBINFO_DIRECT | MBINFO_AC_PRED |
                     MBINFO_FIELD);
      if (!code) mb->flags &= ~MBINFO_INTRA;
      if (pictureType_ == PICTURE_I) mb->flags |= MBINFO_INTRA;
      if (mb->flags & MBINFO_INTRA) mb->flags &= ~MBINFO_BIDIRECTIONAL;
      if (pictureType_ == PICTURE_P) mb->flags &= ~MBINFO_BACKWARD;
      const bool intra = (mb->flags & MBINFO_INTRA) != 0;

      PackedMV chromaMv{};
      const int cbp = CodeAndWriteMacroblock(mbX, mb, intra, code, reconstruct || pLoopFilter, &chromaMv);

      if (reconstruct) {
        ReconstructMB(reconLuma, reconChroma, mb, intra, cbp);
        if (pLoopFilter) {
          CbpRow(row)[mbX + 1] = static_cast<uint8_t>(cbp);
          ComputeDeblockMasks(mbX, cbp, chromaMv, intra);
        }
      }
      rateControl_->AccumulateMb(mb);
    }

    if (reconstruct && overlapOn_) {
      SmoothOverlapRow(picture, row);
      StoreOverlapRows(picture, row);
    }
    const bool lastRow = row == mbh_ - 1;
    if (loopFilter) {
      const auto deblock = [&](int r) {
        if (pictureType_ != PICTURE_P) {
          DeblockRowIntra(picture, r);
        } else {
          DeblockRowInter(picture, r);
        }
      };
      if (row > 0) deblock(row - 1);
      if (lastRow) deblock(row);
    }
    if (row > 0) finishRow(row - 1);
    if (lastRow) finishRow(row);
  }
  FinishPictureBits();
  if (statistics && reconstruct) AccumulatePictureReconStats(picture);
}

int CMBEncoder_WMV9::CodeAndWriteMacroblock(int mbX, MBInfo* mb, bool intra, bool code, bool predictUncoded,
                                            PackedMV* chromaMv) {
  int cbp = 0;
  if (code) {
    ChooseMbQuant(mb);
    if (intra) {
      cbp = CodeIntraMB(mb);
      cbp = PredictIntraDcAc(mbX, mb, cbp);
    } else {
      *chromaMv = MotionCompensate(mbX, mb);
      cbp = state_.overflow ? 0 : CodeInterMB(mb);
    }
  } else {
    state_.mbQuant = state_.lastQuant;
    mb->mv[0].forward = mb->mv[0].backward = PackedMV{};
    if (predictUncoded) *chromaMv = MotionCompensate(mbX, mb);
  }
  if (cbp != 0) mb->flags |= MBINFO_PATTERN;

  WriteMacroblock(mb, cbp, mbX);
  state_.lastQuant = state_.mbQuant;
  return cbp;
}

void CMBEncoder_WMV9::AccumulatePictureReconStats(CPicture* picture) {
  for (int row = 0; row < mbh_; ++row) {
    for (int mbX = 0; mbX < mbw_; ++mbX) AccumulateReconStats(picture, mbX, row);
  }
}

}  // namespace orx::venc
