// The VC-1 progressive macroblock layer: coded-block patterns, AC prediction and quantiser
// flags, skipped macroblocks, the vector differential against the median predictor with
// pull-back and hybrid prediction, and the blocks.
#include <algorithm>
#include <bit>
#include <cstdlib>

#include "venc/mbenc/mb_encoder_vc1.h"

namespace orx::venc {
namespace {

constexpr int Bit(int b) { return 0x20 >> b; }

// For 7, 2, 5 this gives max(2, min(7, 5)) = 5.
int Median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

int Distance(PackedMV a, PackedMV b) { return std::abs(a.x - b.x) + std::abs(a.y - b.y); }

// The forward vector a neighbour offers a P-picture predictor: zero for an intra macroblock
// and for one without a forward vector.
PackedMV ForwardOf(const MBInfo& mb) {
  if ((mb.flags & MBINFO_INTRA) || !(mb.flags & MBINFO_FORWARD)) return {};
  return mb.mv[0].forward;
}

}  // namespace

// Clamps the position a vector points to, not the vector itself: the macroblock's origin is added,
// the sum is limited, and the origin is taken off again. With the predictor limits below and a
// coded width of 176, column 10 and v.x = 20 give 180, above 174, so v.x becomes 14.
PackedMV CMBEncoder_WMV9::PullBack(PackedMV v, int mbX, int mbY, bool bPredictor) const {
  int unit = QuarterPel() ? 64 : 32;
  int low = pullbackMin_;
  int highX = pullbackMaxX_;
  int highY = pullbackMaxY_;
  if (bPredictor && !Advanced()) {
    // Simple and main profile B-picture predictors are pulled back within half the extent (in
    // half samples: 14 before the picture, 2 short of half the coded size), as decoders do it.
    unit = 16;
    low = -14;
    highX = codedWidth_ - 2;
    highY = codedHeight_ - 2;
  }
  const int x = unit * mbX + v.x;
  const int y = unit * mbY + v.y;
  if (x < low) v.x = static_cast<int16_t>(low - unit * mbX);
  if (x > highX) v.x = static_cast<int16_t>(highX - unit * mbX);
  if (y < low) v.y = static_cast<int16_t>(low - unit * mbY);
  if (y > highY) v.y = static_cast<int16_t>(highY - unit * mbY);
  return v;
}

// Scales the forward vector of the macroblock at the same place in the backward reference. The
// backward direction uses the factor less 256, which points the other way: at factor 128 in
// quarter samples, 10 becomes 5 forward and -5 backward. An intra macroblock there, or no backward
// reference, gives zero.
PackedMV CMBEncoder_WMV9::DirectMv(int mbX, int mbY, int direction) const {
  const CPicture* backward = state_.picture->backwardRef;
  if (backward == nullptr || backward->mbInfo == nullptr) return {};
  const PackedMV c = ForwardOf(backward->mbInfo[static_cast<size_t>(mbY) * mbw_ + mbX]);
  const int scale = direction == 0 ? bScaleFactor_ : bScaleFactor_ - 256;
  const bool quarter = QuarterPel();
  const auto scaled = [&](int v) {
    // The two roundings differ on exact halves: 5 at factor 128 gives 3 in quarter samples and 2
    // in half samples.
    return static_cast<int16_t>(quarter ? (v * scale + 128) >> 8 : (2 * v * scale + 255) >> 9);
  };
  return PullBack({scaled(c.x), scaled(c.y)}, mbX, mbY, false);
}

// mbX and mbY are the neighbour's own position, because a neighbour that lacks a vector in this
// direction offers the direct vector of its place instead.
PackedMV CMBEncoder_WMV9::NeighbourMv(const MBInfo& neighbour, int mbX, int mbY, int direction) const {
  if (neighbour.flags & MBINFO_INTRA) return {};
  const uint32_t own = direction == 0 ? MBINFO_FORWARD : MBINFO_BACKWARD;
  if (neighbour.flags & own) return direction == 0 ? neighbour.mv[0].forward : neighbour.mv[0].backward;
  return DirectMv(mbX, mbY, direction);
}

// Returns 0 when the predictor is the pulled-back one, or 2 or 3 when hybrid prediction replaced
// it with the left or the above vector. The caller must then send that choice.
int CMBEncoder_WMV9::PredictMvProgressive(const MBInfo* mb, int mbX, PackedMV* predictor, int direction) const {
  const int row = state_.mbY;
  const bool bPicture = pictureType_ == PICTURE_B;
  const auto candidate = [&](const MBInfo& n, int x, int y) {
    return bPicture ? NeighbourMv(n, x, y, direction) : ForwardOf(n);
  };
  const bool firstRow = row == 0;
  const PackedMV left = mbX > 0 ? candidate(mb[-1], mbX - 1, row) : PackedMV{};
  PackedMV p;
  PackedMV above{};
  if (firstRow) {
    p = left;
  } else {
    const MBInfo* up = mb - mbw_;
    above = candidate(*up, mbX, row - 1);
    // The third candidate: above-right, above-left on the last column, and in a picture one
    // macroblock wide the one above (the median then takes the vector above).
    PackedMV third = above;
    if (mbw_ > 1) third = mbX < mbw_ - 1 ? candidate(up[1], mbX + 1, row - 1) : candidate(up[-1], mbX - 1, row - 1);
    p = {static_cast<int16_t>(Median3(left.x, above.x, third.x)),
         static_cast<int16_t>(Median3(left.y, above.y, third.y))};
  }
  p = PullBack(p, mbX, row, bPicture);
  *predictor = p;
  // Hybrid prediction (P pictures, away from the first row and column).
  if (pictureType_ != PICTURE_P || firstRow || mbX == 0) return 0;
  // A choice is signalled only if the median lies beyond the threshold from at least one of the
  // two neighbours.
  if (Distance(p, left) <= hybridThreshold_ && Distance(p, above) <= hybridThreshold_) return 0;
  const PackedMV v = ForwardOf(*mb);
  // The neighbour nearer to the actual vector wins, and a tie goes to the one above. For v =
  // (4,0), left (0,0) and above (10,0), the distances are 4 and 6, so left is taken.
  if (Distance(v, left) >= Distance(v, above)) {
    *predictor = above;
    return 3;
  }
  *predictor = left;
  return 2;
}

void CMBEncoder_WMV9::WriteMacroblock(MBInfo* mb, int cbp, int mbX) {
  if (pictureType_ == PICTURE_B) {
    WriteBMacroblock(mb, cbp, mbX);
    return;
  }
  const bool intra = (mb->flags & MBINFO_INTRA) != 0;
  const bool acPred = (mb->flags & MBINFO_AC_PRED) != 0;
  const Vc1Tables& tables = Tables();

  if (pictureType_ == PICTURE_I) {
    const int written = PredictIntraCbp(cbp, mbX);
    // The row keeps the macroblock's real pattern, not the predicted form that is written.
    CbpRow(state_.mbY)[mbX + 1] = static_cast<uint8_t>(cbp);
    PutBits(tables.cbpcyI[written].code, tables.cbpcyI[written].length);
    PutBits(acPred ? 1 : 0, 1);  // ACPRED
    if (Advanced()) PutMqdiff();
  } else if (intra) {
    PutBits(0, 1);  // SKIPMB
    WriteIntraOfInterPicture(mb, cbp);
  } else {
    PackedMV predictor;
    const int hybrid = PredictMvProgressive(mb, mbX, &predictor);
    const PackedMV v = ForwardOf(*mb);
    // The predictor compared here already includes the hybrid choice, so a vector equal to the
    // chosen neighbour can be skipped.
    if (cbp == 0 && v == predictor) {
      PutBits(1, 1);  // SKIPMB
      mb->flags |= MBINFO_SKIPPED;
    } else {
      PutBits(0, 1);
      PutMvDifferential(v, predictor, cbp != 0);
    }
    // Sent for skipped macroblocks too, since their vector is the predictor and depends on this
    // choice.
    if (hybrid != 0) PutBits(hybrid == 3 ? 1 : 0, 1);  // HYBRIDPRED
    if (cbp != 0) {
      PutPCbp(cbp);
      PutMqdiff();
    }
  }
  WriteBlocks(mb, cbp);
}

void CMBEncoder_WMV9::WriteBMacroblock(MBInfo* mb, int cbp, int mbX) {
  const bool intra = (mb->flags & MBINFO_INTRA) != 0;
  const auto putCbp = [&] {
    PutPCbp(cbp);
    PutMqdiff();
  };
  const auto skip = [&] {
    PutBits(1, 1);  // SKIPMB
    mb->flags |= MBINFO_SKIPPED;
  };

  if (intra) {
    PutBits(0, 2);  // DIRECTMB, SKIPMB
    WriteIntraOfInterPicture(mb, cbp);
    WriteBlocks(mb, cbp);
    return;
  }

  const uint32_t both = mb->flags & MBINFO_BIDIRECTIONAL;
  // 0 is forward, 1 backward, 2 both. A macroblock with neither flag also falls to 0, with a zero
  // vector from ForwardOf.
  const int direction = both == MBINFO_BIDIRECTIONAL ? 2 : both == MBINFO_BACKWARD ? 1 : 0;
  const PackedMV forward = direction != 1 ? ForwardOf(*mb) : PackedMV{};
  const PackedMV backward = direction != 0 ? mb->mv[0].backward : PackedMV{};
  const int row = state_.mbY;
  // Direct mode sends neither vectors nor a vector type, so both vectors must equal the derived
  // ones exactly.
  if (direction == 2 && forward == DirectMv(mbX, row, 0) && backward == DirectMv(mbX, row, 1)) {
    mb->flags |= MBINFO_DIRECT;
    PutBits(1, 1);  // DIRECTMB
    if (cbp == 0) {
      skip();
    } else {
      PutBits(0, 1);
      putCbp();
    }
    WriteBlocks(mb, cbp);
    return;
  }
  PutBits(0, 1);  // DIRECTMB
  if (direction == 2) {
    PackedMV forwardPredictor, backwardPredictor;
    PredictMvProgressive(mb, mbX, &backwardPredictor, 1);
    PredictMvProgressive(mb, mbX, &forwardPredictor, 0);
    // With coded blocks this is false even if the vector matches, so the forward differential is
    // still sent; its last argument is what announces the blocks.
    const bool forwardPredicted = cbp == 0 && forward == forwardPredictor;
    if (forwardPredicted && backward == backwardPredictor) {
      skip();
      PutBmvType(2);
      return;
    }
    PutBits(0, 1);  // SKIPMB
    // The backward vector first; without coded blocks a predicted forward vector is not sent.
    PutMvDifferential(backward, backwardPredictor, !forwardPredicted);
    PutBmvType(2);
    if (!forwardPredicted) PutMvDifferential(forward, forwardPredictor, cbp != 0);
  } else {
    PackedMV predictor;
    PredictMvProgressive(mb, mbX, &predictor, direction);
    const PackedMV v = direction == 0 ? forward : backward;
    if (cbp == 0 && v == predictor) {
      skip();
    } else {
      PutBits(0, 1);  // SKIPMB
      PutMvDifferential(v, predictor, cbp != 0);
    }
    // The type is written after a skip as well, because it names the direction whose predictor
    // serves as the vector.
    PutBmvType(direction);
  }
  if (cbp != 0) putCbp();
  WriteBlocks(mb, cbp);
}

void CMBEncoder_WMV9::PutMqdiff() {
  // One bit can name only two levels, which is why ChooseMbQuant limits mbQuant to pquant_ and
  // altPquant_.
  if (dquantFrame_) PutBits(state_.mbQuant == altPquant_ ? 1 : 0, 1);  // MQDIFF
}

void CMBEncoder_WMV9::ChooseMbQuant(MBInfo* mb) {
  rateControl_->UpdateMbQuant(mb, &state_);
  if (state_.mbQuant != state_.lastQuant) {
    // A changed quantiser snaps to the nearer level when altPquant_ is the larger, with a tie
    // going to pquant_. For levels 8 and 12, 11 gives 22 > 20 and becomes 12, while 10 becomes 8.
    state_.mbQuant = dquantFrame_ != 0 && 2 * state_.mbQuant > pquant_ + altPquant_ ? altPquant_ : pquant_;
  }
  if (dquantFrame_ == 0) state_.mbQuant = pquant_;
}

// The one-bit code goes to the temporally nearer reference. At factor 64 forward is 0 and backward
// is 10; from 128 upwards they swap. Both directions together are always 11.
void CMBEncoder_WMV9::PutBmvType(int direction) {
  const bool nearForward = bScaleFactor_ < 128;
  if (direction == 2) {
    PutBits(3, 2);
  } else if ((direction == 0) == nearForward) {
    PutBits(0, 1);
  } else {
    PutBits(2, 2);
  }
}

// Callers use this only for a nonzero pattern; an empty one is signalled by the skip bit or the
// vector code.
void CMBEncoder_WMV9::PutPCbp(int cbp) {
  const Vc1Code& c = Tables().cbpcyP[cbpTab_][cbp];
  PutBits(c.code, c.length);
}

void CMBEncoder_WMV9::WriteIntraOfInterPicture(const MBInfo* mb, int cbp) {
  PutIntraMvMarker(cbp != 0);
  state_.forwardPredictor = state_.backwardPredictor = PackedMV{};
  const bool acPred = (mb->flags & MBINFO_AC_PRED) != 0;
  // The field order depends on the pattern: MQDIFF comes before ACPRED here, but last when a
  // pattern is sent. It is needed even without AC levels, as the DC differential below is coded
  // with mbQuant.
  if (cbp == 0) {
    PutMqdiff();
    PutBits(acPred ? 1 : 0, 1);  // ACPRED
  } else {
    PutBits(acPred ? 1 : 0, 1);
    PutPCbp(cbp);
    PutMqdiff();
  }
}

void CMBEncoder_WMV9::WriteBlocks(const MBInfo* mb, int cbp) {
  if (mb->flags & MBINFO_INTRA) {
    for (int b = 0; b < 6; ++b) {
      // Every intra block sends its DC differential, whatever its pattern bit says.
      PutDcDifferential(coefficients_[64 * b] - dcPredictor_[b], state_.mbQuant, b >= 4);
      if (cbp & Bit(b)) {
        // The AC levels from scan position 1 to the block's last.
        const int last = blockLast_[b];
        // For last = 5 this is 63 without bit 0, or positions 1 to 5. A last of 63 has its own
        // case because shifting a 64-bit value by 64 is undefined.
        const uint64_t range = (last == 63 ? ~uint64_t{0} : (uint64_t{1} << (last + 1)) - 1) & ~uint64_t{1};
        const uint64_t coded = nonzeroScanMask_(blockLevels_[b], vc1ScanPositions_[blockScanIndex_[b]]) & range;
        PutBlockLevels(blockLevels_[b], blockScan_[b], 1, coded, last, b < 4 ? lumaAcSet_ : otherAcSet_);
      }
    }
  } else {
    for (int b = 0; b < 6; ++b) {
      if (!(cbp & Bit(b))) continue;
      const int16_t* block = coefficients_ + 64 * b;
      // The picture's default scan: the inter scan, or the interlaced one in interlaced frames.
      const int scan = interlacedFrame_ ? 4 : 0;
      const uint64_t coded = nonzeroScanMask_(block, vc1ScanPositions_[scan]);
      // The highest set bit gives the last position: coded = 9 has bits 0 and 3, so 3. The zero
      // test keeps that from becoming -1.
      if (coded != 0) PutBlockLevels(block, vc1Scans_[scan], 0, coded, 63 - std::countl_zero(coded), otherAcSet_);
    }
  }
  if (BufferedWholeWords() * 4 >= kFlushThresholdBytes) FlushBits(false);
}

}  // namespace orx::venc
