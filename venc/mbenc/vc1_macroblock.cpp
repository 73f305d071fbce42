// The VC-1 progressive macroblock layer: coded-block patterns, AC prediction and quantiser
// flags, skipped macroblocks, the vector differential against the median predictor with
// pull-back and hybrid prediction, and the blocks.
#include <algorithm>
#include <cstdlib>

#include "venc/mbenc/mb_encoder_vc1.h"

namespace orx::venc {
namespace {

constexpr int Bit(int b) { return 0x20 >> b; }

int Median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

int Distance(PackedMV a, PackedMV b) { return std::abs(a.x - b.x) + std::abs(a.y - b.y); }

// The forward vector a neighbour offers a P-picture predictor: zero for an intra macroblock
// and for one without a forward vector.
PackedMV ForwardOf(const MBInfo& mb) {
  if ((mb.flags & MBINFO_INTRA) || !(mb.flags & MBINFO_FORWARD)) return {};
  return mb.mv[0].forward;
}

}  // namespace

int CMBEncoder_WMV9::PredictMvProgressive(const MBInfo* mb, int mbX, PackedMV* predictor) const {
  const bool firstRow = state_.mbY == 0;
  const PackedMV left = mbX > 0 ? ForwardOf(mb[-1]) : PackedMV{};
  PackedMV p;
  PackedMV above{};
  if (firstRow) {
    p = left;
  } else {
    const MBInfo* up = mb - mbw_;
    above = ForwardOf(*up);
    // The third candidate: above-right, above-left on the last column, and in a picture one
    // macroblock wide the one above (the median then takes the vector above).
    PackedMV third = above;
    if (mbw_ > 1) third = mbX < mbw_ - 1 ? ForwardOf(up[1]) : ForwardOf(up[-1]);
    p = {static_cast<int16_t>(Median3(left.x, above.x, third.x)),
         static_cast<int16_t>(Median3(left.y, above.y, third.y))};
  }
  // Pull-back: the predicted block stays within reach of the picture.
  const int unit = QuarterPel() ? 64 : 32;
  const int x = unit * mbX + p.x;
  const int y = unit * state_.mbY + p.y;
  if (x < pullbackMin_) p.x = static_cast<int16_t>(pullbackMin_ - unit * mbX);
  if (x > pullbackMaxX_) p.x = static_cast<int16_t>(pullbackMaxX_ - unit * mbX);
  if (y < pullbackMin_) p.y = static_cast<int16_t>(pullbackMin_ - unit * state_.mbY);
  if (y > pullbackMaxY_) p.y = static_cast<int16_t>(pullbackMaxY_ - unit * state_.mbY);
  *predictor = p;
  // Hybrid prediction (P pictures, away from the first row and column).
  if (pictureType_ != PICTURE_P || firstRow || mbX == 0) return 0;
  if (Distance(p, left) <= hybridThreshold_ && Distance(p, above) <= hybridThreshold_) return 0;
  const PackedMV v = ForwardOf(*mb);
  if (Distance(v, left) >= Distance(v, above)) {
    *predictor = above;
    return 3;
  }
  *predictor = left;
  return 2;
}

void CMBEncoder_WMV9::WriteMacroblock(MBInfo* mb, int cbp, int mbX) {
  const bool intra = (mb->flags & MBINFO_INTRA) != 0;
  const bool acPred = (mb->flags & MBINFO_AC_PRED) != 0;
  const int q = state_.mbQuant;
  const auto putMqdiff = [&] {
    if (dquantFrame_) PutBits(q == altPquant_ ? 1 : 0, 1);
  };
  const Vc1Tables& tables = GetVc1Tables();
  const auto putPCbp = [&] {
    const Vc1Code& c = tables.cbpcyP[cbpTab_][cbp];
    PutBits(c.code, c.length);
  };

  if (pictureType_ == PICTURE_I) {
    const int written = PredictIntraCbp(cbp, mbX);
    CbpRow(state_.mbY)[mbX + 1] = static_cast<uint8_t>(cbp);
    PutBits(tables.cbpcyI[written].code, tables.cbpcyI[written].length);
    PutBits(acPred ? 1 : 0, 1);  // ACPRED
    if (Advanced()) putMqdiff();
  } else if (intra) {
    PutBits(0, 1);  // SKIPMB
    PutIntraMvMarker(cbp != 0);
    state_.forwardPredictor = state_.backwardPredictor = PackedMV{};
    if (cbp == 0) {
      putMqdiff();
      PutBits(acPred ? 1 : 0, 1);
    } else {
      PutBits(acPred ? 1 : 0, 1);
      putPCbp();
      putMqdiff();
    }
  } else {
    PackedMV predictor;
    const int hybrid = PredictMvProgressive(mb, mbX, &predictor);
    const PackedMV v = ForwardOf(*mb);
    if (cbp == 0 && v == predictor) {
      PutBits(1, 1);  // SKIPMB
      mb->flags |= MBINFO_SKIPPED;
    } else {
      PutBits(0, 1);
      PutMvDifferential(v, predictor, cbp != 0);
    }
    if (hybrid != 0) PutBits(hybrid == 3 ? 1 : 0, 1);  // HYBRIDPRED
    if (cbp != 0) {
      putPCbp();
      putMqdiff();
    }
  }

  if (intra) {
    for (int b = 0; b < 6; ++b) {
      PutDcDifferential(coefficients_[64 * b] - dcPredictor_[b], q, b >= 4);
      if (cbp & Bit(b)) {
        PutBlockCoefficients(blockLevels_[b], blockScan_[b], 1, blockLast_[b], b < 4 ? lumaAcSet_ : otherAcSet_);
      }
    }
  } else {
    for (int b = 0; b < 6; ++b) {
      if (!(cbp & Bit(b))) continue;
      const int16_t* block = coefficients_ + 64 * b;
      const int last = core_->FindLastCoefficient(block, vc1ScanPositions_[0]);
      PutBlockCoefficients(block, vc1Scans_[0], 0, last, otherAcSet_);
    }
  }
  if (BufferedWholeWords() * 4 >= kFlushThresholdBytes) FlushBits(false);
}

}  // namespace orx::venc
