// The VC-1 interlaced-frame macroblock layer: FIELDTX and the predicted pattern of I frames, the
// macroblock modes of P and B frames (one frame vector with or without vector data and coded
// blocks, or intra) with the skip, direct and B-vector-type rules, the interlaced vector
// differential and the vector predictors of interlaced frames.
#include <algorithm>
#include <bit>
#include <cstdlib>

#include "venc/mbenc/mb_encoder_vc1_interlaced.h"
#include "venc/mbenc/vc1_interlaced_tables.h"

namespace orx::venc {
namespace {

// Clamps c between the smaller and the larger of a and b, which is the median: for 5, -3 and 9 the
// bounds are -3 and 5, and 9 comes down to 5.
int Median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Each component is taken alone, so the result may be none of the three inputs: (0,8), (4,0) and
// (8,4) give (4,4).
PackedMV Median3(PackedMV a, PackedMV b, PackedMV c) {
  return {static_cast<int16_t>(Median3(a.x, b.x, c.x)), static_cast<int16_t>(Median3(a.y, b.y, c.y))};
}

// The vector of `direction` a macroblock holds itself, if it has one.
bool OwnMv(const MBInfo& mb, int direction, PackedMV* v) {
  // On false *v stays unwritten, so the caller has to fill it or not read it.
  if (mb.flags & MBINFO_INTRA) return false;
  const uint32_t own = direction == 0 ? MBINFO_FORWARD : MBINFO_BACKWARD;
  if (!(mb.flags & own)) return false;
  *v = direction == 0 ? mb.mv[0].forward : mb.mv[0].backward;
  return true;
}

// The mode with coded blocks, in the macroblock's transform.
int CodedMode(const MBInfo& mb, bool withVector) {
  // Inter macroblocks get no FIELDTX bit of their own, so the mode alone tells the decoder which
  // transform the blocks use.
  const bool field = (mb.flags & MBINFO_FIELD) != 0;
  if (withVector) return static_cast<int>(field ? Vc1FrameMbMode::kVectorCodedField : Vc1FrameMbMode::kVectorCodedFrame);
  return static_cast<int>(field ? Vc1FrameMbMode::kCodedField : Vc1FrameMbMode::kCodedFrame);
}

}  // namespace

void CMBEncoder_WMVAI::PutInterlacedMvDifferential(PackedMV vector, PackedMV predictor) {
  const int dx = vector.x - predictor.x;
  const int dy = vector.y - predictor.y;
  const Vc1Code* table = GetVc1InterlacedTables().mvData[mvTab_];
  // The classes reach 8 for dx (255) and 7 for dy (127); anything larger takes the escape. The raw
  // fields keep the low bits in two's complement, at the widths set with the picture header: dx =
  // -300 in 9 bits goes out as 212, the same value modulo 512.
  if (dx < -255 || dx > 255 || dy < -127 || dy > 127) {
    PutBits(table[kVc1InterlacedMvEscape].code, table[kVc1InterlacedMvEscape].length);
    PutBits(static_cast<uint32_t>(dx) & ((1u << mvEscBitsX_) - 1), mvEscBitsX_);
    PutBits(static_cast<uint32_t>(dy) & ((1u << mvEscBitsY_) - 1), mvEscBitsY_);
    return;
  }
  // A component's class is the count of significant bits of its size; its bits the size less
  // the class's offset, then the sign.
  const auto sizeClass = [](int v) { return static_cast<int>(std::bit_width(static_cast<unsigned>(std::abs(v)))); };
  // For v = -5 the class is 3, the offset 4, the rest 1, and with the sign the value is 3 in three
  // bits (011). A class of 0 would shift by -1, hence the tests before both calls.
  const auto bits = [](int v, int k) {
    return (static_cast<uint32_t>(std::abs(v) - (1 << (k - 1))) << 1) | (v < 0 ? 1u : 0u);
  };
  const int kx = sizeClass(dx);
  const int ky = sizeClass(dy);
  // dx = -5 with dy = 1 has classes 3 and 1, so symbol 11. A differential of (0,0) would index -1:
  // callers must not pass one, and they come here only when vector and predictor differ.
  const int symbol = kx + 9 * ky - 1;
  PutBits(table[symbol].code, table[symbol].length);
  if (kx != 0) PutBits(bits(dx, kx), kx);
  if (ky != 0) PutBits(bits(dy, ky), ky);
}

// Returns false for an intra neighbour only. The offsets are not checked against the picture's
// edges, which is left to the callers, and mb must point into the picture's macroblock array,
// since neighbours are reached relative to it.
bool CMBEncoder_WMVAI::CandidateMv(const MBInfo* mb, int mbX, int dx, int dy, int direction, PackedMV* v) const {
  const MBInfo& n = mb[dy * mbw_ + dx];
  if (n.flags & MBINFO_INTRA) return false;
  // In a P frame a neighbour without a forward vector still counts as available, with a zero
  // vector.
  if (pictureType_ != PICTURE_B) {
    *v = (n.flags & MBINFO_FORWARD) ? n.mv[0].forward : PackedMV{};
    return true;
  }
  if (OwnMv(n, direction, v)) return true;
  // A one-way neighbour offers what it left for the other direction.
  const int row = state_.mbY + dy;
  *v = bMvPredRows_[row & 1][static_cast<size_t>(mbX + dx)];
  return true;
}

// Two candidates are enough for the median, the missing one standing as zero: (8,4) and (12,-4)
// give (8,0). A single candidate is returned as it is, because a median with two zeros would
// always be zero.
PackedMV CMBEncoder_WMVAI::PredictMvInterlaced(const MBInfo* mb, int mbX, int direction) const {
  PackedMV candidates[3] = {};
  int available = 0;
  PackedMV only{};
  const auto take = [&](int slot, int dx, int dy) {
    PackedMV v;
    if (!CandidateMv(mb, mbX, dx, dy, direction, &v)) return;
    candidates[slot] = v;
    only = v;
    ++available;
  };
  if (mbX > 0) take(0, -1, 0);
  if (state_.mbY > 0) {
    take(1, 0, -1);
    // The last column has no neighbour above right and takes the one above left; a picture one
    // macroblock wide has neither.
    if (mbw_ > 1) take(2, mbX < mbw_ - 1 ? 1 : -1, -1);
  }
  if (available >= 2) return Median3(candidates[0], candidates[1], candidates[2]);
  return available == 1 ? only : PackedMV{};
}

PackedMV CMBEncoder_WMVAI::PredictMvFieldParity(const MBInfo* mb, int mbX, int direction) const {
  PackedMV same[3], opposite[3];
  int sameCount = 0, oppositeCount = 0;
  const auto take = [&](int dx, int dy) {
    PackedMV v;
    if (!CandidateMv(mb, mbX, dx, dy, direction, &v)) return;
    // Bit 2 of y sorts the candidates, negative values included: -4 counts as opposite, -8 as
    // same.
    if (v.y & 4) {
      opposite[oppositeCount++] = v;
    } else {
      same[sameCount++] = v;
    }
  };
  if (mbX > 0) take(-1, 0);
  if (state_.mbY > 0) {
    take(0, -1);
    if (mbw_ > 1) take(mbX < mbw_ - 1 ? 1 : -1, -1);
  }
  if (sameCount == 3) return Median3(same[0], same[1], same[2]);
  if (oppositeCount == 3) return Median3(opposite[0], opposite[1], opposite[2]);
  if (sameCount == 0 && oppositeCount == 0) return {};
  // Without three of one kind, the larger group gives its first entry in the order left, above,
  // above right; a tie goes to the same parity. One same and two opposite return the first
  // opposite.
  return sameCount >= oppositeCount ? same[0] : opposite[0];
}

PackedMV CMBEncoder_WMVAI::InterlacedDirectMv(int mbX, int mbY, int direction) const {
  const CPicture* backward = state_.picture->backwardRef;
  if (backward == nullptr || backward->mbInfo == nullptr) return {};
  const MBInfo& colocated = backward->mbInfo[static_cast<size_t>(mbY) * mbw_ + mbX];
  PackedMV c{};
  if (!(colocated.flags & MBINFO_INTRA) && (colocated.flags & MBINFO_FORWARD)) c = colocated.mv[0].forward;
  // bScaleFactor_ comes from WriteBFraction, so the picture header must be written first. The
  // shift rounds halves upward: at a factor of 128, a component of 6 gives 3 forward, and backward
  // (factor -128) -640 >> 8, which is -3.
  const int scale = direction == 0 ? bScaleFactor_ : bScaleFactor_ - 256;
  const auto scaled = [&](int v) { return static_cast<int16_t>((v * scale + 128) >> 8); };
  return {scaled(c.x), scaled(c.y)};
}

// The table has to be the one the picture header named in MBMODETAB, so mbModeTab_ must not change
// between the header and the last macroblock.
void CMBEncoder_WMVAI::PutMode(int mode) {
  const Vc1Code& c = GetVc1InterlacedTables().mbMode[mbModeTab_][mode];
  PutBits(c.code, c.length);
}

void CMBEncoder_WMVAI::PutInterlacedCbp(int cbp) {
  const Vc1Code& c = GetVc1InterlacedTables().cbpcy[cbpTab_][cbp];
  PutBits(c.code, c.length);
}

void CMBEncoder_WMVAI::WriteInterlacedIntra(const MBInfo* mb, int cbp) {
  PutMode(static_cast<int>(Vc1FrameMbMode::kIntra));
  PutBits((mb->flags & MBINFO_FIELD) ? 1 : 0, 1);  // FIELDTX
  PutBits(cbp != 0 ? 1 : 0, 1);                    // CBPPRESENT
  if (cbp != 0) PutInterlacedCbp(cbp);
  PutBits((mb->flags & MBINFO_AC_PRED) ? 1 : 0, 1);  // ACPRED
  PutMqdiff();
}

void CMBEncoder_WMVAI::WriteMacroblock(MBInfo* mb, int cbp, int mbX) {
  if (!interlacedFrame_) {
    CMBEncoder_WMV9::WriteMacroblock(mb, cbp, mbX);
    return;
  }
  if (pictureType_ == PICTURE_I) {
    PutBits((mb->flags & MBINFO_FIELD) ? 1 : 0, 1);  // FIELDTX
    // The code is chosen by the value PredictIntraCbp returns, but the row keeps the macroblock's
    // real pattern, which DeblockRowInterlaced reads as well. Column mbX is held at mbX + 1.
    const int written = PredictIntraCbp(cbp, mbX);
    CbpRow(state_.mbY)[mbX + 1] = static_cast<uint8_t>(cbp);
    const Vc1Code& c = GetVc1Tables().cbpcyI[written];
    PutBits(c.code, c.length);
    PutBits((mb->flags & MBINFO_AC_PRED) ? 1 : 0, 1);  // ACPRED
    PutMqdiff();
  } else if (pictureType_ == PICTURE_P) {
    WriteInterlacedP(mb, cbp, mbX);
  } else {
    WriteInterlacedB(mb, cbp, mbX);
  }
  WriteBlocks(mb, cbp);
}

void CMBEncoder_WMVAI::WriteInterlacedP(MBInfo* mb, int cbp, int mbX) {
  if (mb->flags & MBINFO_INTRA) {
    PutBits(0, 1);  // SKIPMB
    WriteInterlacedIntra(mb, cbp);
    return;
  }
  const PackedMV predictor = PredictMvInterlaced(mb, mbX, 0);
  const PackedMV v = (mb->flags & MBINFO_FORWARD) ? mb->mv[0].forward : PackedMV{};
  // A skip means "moves as predicted", not "stands still": a zero vector under a predictor of
  // (4,0) still has to send the differential (-4,0).
  if (v == predictor && cbp == 0) {
    PutBits(1, 1);  // SKIPMB
    mb->flags |= MBINFO_SKIPPED;
    return;
  }
  PutBits(0, 1);  // SKIPMB
  if (v == predictor) {
    PutMode(CodedMode(*mb, false));
    PutInterlacedCbp(cbp);
  } else {
    PutMode(cbp != 0 ? CodedMode(*mb, true) : static_cast<int>(Vc1FrameMbMode::kVector));
    if (cbp != 0) PutInterlacedCbp(cbp);
    PutInterlacedMvDifferential(v, predictor);
  }
  if (cbp != 0) PutMqdiff();
}

void CMBEncoder_WMVAI::WriteInterlacedB(MBInfo* mb, int cbp, int mbX) {
  const int row = state_.mbY;
  // Two rows take turns by parity: row 5 overwrites row 3 while row 4 stays whole for the
  // neighbours above. The entry is cleared first so that the intra, direct and two-way paths,
  // which return or end without setting it, leave no vector from two rows back.
  std::vector<PackedMV>& leftOver = bMvPredRows_[row & 1];
  leftOver[static_cast<size_t>(mbX)] = PackedMV{};
  if (mb->flags & MBINFO_INTRA) {
    PutBits(0, 1);  // SKIPMB
    WriteInterlacedIntra(mb, cbp);
    return;
  }
  const uint32_t both = mb->flags & MBINFO_BIDIRECTIONAL;
  const int direction = both == MBINFO_BIDIRECTIONAL ? 2 : both == MBINFO_BACKWARD ? 1 : 0;
  const PackedMV forward = direction != 1 ? mb->mv[0].forward : PackedMV{};
  const PackedMV backward = direction != 0 ? mb->mv[0].backward : PackedMV{};

  // Direct mode sends neither type nor vectors, so both vectors must equal the derived pair
  // exactly; one component off by a single step falls through to the two-way coding below.
  if (direction == 2 && forward == InterlacedDirectMv(mbX, row, 0) && backward == InterlacedDirectMv(mbX, row, 1)) {
    mb->flags |= MBINFO_DIRECT;
    if (cbp != 0) {
      PutBits(0, 1);  // SKIPMB
      PutMode(CodedMode(*mb, false));
    } else {
      PutBits(1, 1);
      mb->flags |= MBINFO_SKIPPED;
    }
    PutBits(1, 1);  // DIRECTMB
    if (cbp != 0) {
      PutInterlacedCbp(cbp);
      PutMqdiff();
    }
    return;
  }

  if (direction == 2) {
    const PackedMV forwardPredictor = PredictMvInterlaced(mb, mbX, 0);
    const PackedMV backwardPredictor = PredictMvInterlaced(mb, mbX, 1);
    const bool forwardDiffers = forward != forwardPredictor;
    const bool backwardDiffers = backward != backwardPredictor;
    // Even a skipped macroblock states its type, since the decoder must know which predictors to
    // use.
    if (cbp == 0 && !forwardDiffers && !backwardDiffers) {
      PutBits(2, 2);  // SKIPMB 1, DIRECTMB 0
      mb->flags |= MBINFO_SKIPPED;
      PutBmvType(2);
      return;
    }
    PutBits(0, 1);  // SKIPMB
    // With coded blocks the vector mode is used even if both vectors match their predictors; 2MVBP
    // then says that no differential follows.
    PutMode(cbp != 0 ? CodedMode(*mb, true) : static_cast<int>(Vc1FrameMbMode::kVector));
    PutBits(0, 1);  // DIRECTMB
    PutBmvType(2);
    if (cbp != 0) PutInterlacedCbp(cbp);
    // Bit 1 stands for the forward vector and bit 0 for the backward one, so a forward change
    // alone is entry 2. The differentials follow in that order.
    const Vc1Code& present =
        GetVc1InterlacedTables().twoMvBp[twoMvBpTab_][(forwardDiffers ? 2 : 0) | (backwardDiffers ? 1 : 0)];
    PutBits(present.code, present.length);  // 2MVBP
    if (forwardDiffers) PutInterlacedMvDifferential(forward, forwardPredictor);
    if (backwardDiffers) PutInterlacedMvDifferential(backward, backwardPredictor);
  } else {
    const PackedMV v = direction == 0 ? forward : backward;
    const PackedMV predictor = PredictMvInterlaced(mb, mbX, direction);
    const bool differs = v != predictor;
    // Unlike the two-way case, a skip does not return here: DIRECTMB, the type and the entry left
    // for later neighbours are still due.
    if (!differs && cbp == 0) {
      PutBits(1, 1);  // SKIPMB
      mb->flags |= MBINFO_SKIPPED;
    } else {
      PutBits(0, 1);
      PutMode(!differs ? CodedMode(*mb, false)
                       : cbp != 0 ? CodedMode(*mb, true)
                                  : static_cast<int>(Vc1FrameMbMode::kVector));
    }
    PutBits(0, 1);  // DIRECTMB
    PutBmvType(direction);
    if (cbp != 0) PutInterlacedCbp(cbp);
    if (differs) PutInterlacedMvDifferential(v, predictor);
    // What the later neighbours take for this macroblock's vector of the other direction.
    leftOver[static_cast<size_t>(mbX)] = PredictMvFieldParity(mb, mbX, 1 - direction);
  }
  if (cbp != 0) PutMqdiff();
}

}  // namespace orx::venc
