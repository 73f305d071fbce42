// H.264 vector prediction of CMPEG4MotionEstimator: the neighbour tables, the neighbour step
// (the median predictor of the A, B and C neighbours, the P-skip rule, the direct reference
// indices) and StoreVectors with the spatial direct candidate. The vector cost is inline in the
// header (the searches weigh every candidate with it).
#include <algorithm>
#include <cstdlib>

#include "venc/common/median.h"
#include "venc/mbenc/h264_encoder.h"
#include "venc/me/mpeg4_motion_estimator.h"

namespace orx::venc {

namespace {

struct Step {
  int x, y;
};
// The order must match the kNeighbour constants, because the same index picks the step here and
// the table in BuildNeighbourTables.
constexpr Step kSteps[4] = {{-1, 0}, {0, -1}, {1, -1}, {-1, -1}};  // A, B, C, D

// Column bits (block & 5) and row bits (block & 10) of a block index in the H.264 order.
constexpr int kColumnBits = 5;
// No column bit set means the left column and both set the right one; no row bit set means the top
// row. Block 5 (binary 0101) is therefore the top right block.
constexpr int kRowBits = 10;

PackedMV Median(PackedMV a, PackedMV b, PackedMV c) {
  return {static_cast<int16_t>(Median3(a.x, b.x, c.x)),
          static_cast<int16_t>(Median3(a.y, b.y, c.y))};
}

bool IsZero(PackedMV v) { return v.x == 0 && v.y == 0; }

}  // namespace

void BuildNeighbourTables(int mbCols, int16_t tables[4][16]) {
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < 16; ++k) {
      const int raster = kH264BlockToRaster[k];
      const int nx = (raster & 3) + kSteps[t].x;
      const int ny = (raster >> 2) + kSteps[t].y;
      const int dx = nx < 0 ? -1 : nx >> 2;
      const int dy = ny < 0 ? -1 : ny >> 2;
      // The map from H.264 order to raster order is its own inverse, so the same table turns the
      // raster position back into a block index. The masks wrap a position outside the macroblock
      // into the adjoining one: nx = -1 gives column 3.
      const int block = kH264BlockToRaster[(nx & 3) + 4 * (ny & 3)];
      // The macroblock to the right is never available: 0 marks it.
      const bool rightMacroblock = t == kNeighbourC && dx == 1 && dy == 0;
      // An entry packs the macroblock offset times 16 plus the block. With 120 columns, block 10
      // of the macroblock above is -1920 + 10 = -1910; NeighbourStep gets back -120 by >> 4 and 10
      // by & 15, also for negative entries. The row stride must keep this within 16 bits.
      tables[t][k] = rightMacroblock ? 0 : static_cast<int16_t>((dy * mbCols + dx) * 16 + block);
    }
  }
}

void CMPEG4MotionEstimator::NeighbourStep(MBInfo* mb, int column, int topLeft, int topRight,
                                          int direction, int ref, DirectionPrediction* out,
                                          bool firstBlock) {
  const int16_t* tableA = neighbourTables_[kNeighbourA];
  const int16_t* tableB = neighbourTables_[kNeighbourB];
  const int16_t* tableC = neighbourTables_[kNeighbourC];
  const int16_t* tableD = neighbourTables_[kNeighbourD];
  const bool hasA = column + (topLeft & kColumnBits) > 0;
  const bool hasB = (topLeft & kRowBits) != 0 || here_.upperRow;
  // C counts as present inside the macroblock unless the partition ends at the right edge. There
  // the one usable case is the top right block 5, whose C lies in the upper right macroblock.
  bool hasC = ((topRight & kRowBits) != 0 || here_.upperRow) &&
              ((topRight & kColumnBits) != kColumnBits || (topRight == 5 && here_.upperRight)) &&
              tableC[topRight] != 0;
  int16_t entryC = tableC[topRight];
  if (!hasC) {
    // The upper-left neighbour stands in; in the top row of the macroblock it lies in the row
    // above, which must exist.
    const bool hasD = !((topLeft != 0 || !here_.upperLeft) &&
                        (topLeft == 0 || column + (topLeft & kColumnBits) == 0)) &&
                      ((topLeft & kRowBits) != 0 || here_.upperRow);
    // Block 0 needs the upper left macroblock. Other blocks need a column to their left, inside
    // this macroblock or in the one before it.
    if (hasD) {
      hasC = true;
      entryC = tableD[topLeft];
    }
  }
  const uint32_t listFlag = direction == 0 ? MBINFO_FORWARD : MBINFO_BACKWARD;
  const uint32_t fieldFlag = direction == 0 ? MBINFO_FIELD_REF_FORWARD : MBINFO_FIELD_REF_BACKWARD;
  auto fetch = [&](bool present, int16_t entry, PackedMV* vector, int* reference) {
    *vector = {};
    *reference = -1;
    if (!present) return;
    const MBInfo& n = mb[entry >> 4];
    // An intra neighbour, or one that does not use this list, still counts as present but gives a
    // zero vector and reference -1, which matches no reference index.
    if ((n.flags & MBINFO_INTRA) != 0 || (n.flags & listFlag) == 0) return;
    // Vectors are kept per 8x8 partition, so four consecutive block indices share one: blocks 4 to
    // 7 read mv[1].
    const MBVectorPair& pair = n.mv[(entry & 15) >> 2];
    *vector = direction == 0 ? pair.forward : pair.backward;
    *reference = (n.flags & fieldFlag) != 0 ? 1 : 0;
    if (here_.field) {
      vector->y = static_cast<int16_t>(vector->y / 2 * 2);  // even, toward zero
    } else {
      *reference >>= 1;
    }
  };
  DirectionPrediction& p = *out;
  fetch(hasA, tableA[topLeft], &p.a, &p.refA);
  fetch(hasB, tableB[topLeft], &p.b, &p.refB);
  fetch(hasC, entryC, &p.c, &p.refC);
  // With neither B nor C present the predictor is A alone; a median with two zero vectors would
  // pull it toward zero.
  if (hasB || hasC) {
    const int matches = (p.refA == ref) + (p.refB == ref) + (p.refC == ref);
    // A single neighbour with the same reference decides alone. With none, two or three matches
    // the median of the three vectors is taken, absent ones counting as zero.
    if (matches == 1) {
      p.predictor = p.refA == ref ? p.a : (p.refB == ref ? p.b : p.c);
    } else {
      p.predictor = Median(p.a, p.b, p.c);
    }
  } else {
    p.predictor = p.a;
  }
  // Without B or a macroblock to the left, skipRule_ keeps the 0 set by StoreVectors. The result
  // does not depend on ref, so the repeated call for the direct candidate leaves it unchanged.
  if (direction == 0 && hasB && column >= 1) {
    const bool zeroA = p.refA == 0 && IsZero(p.a);
    const bool zeroB = p.refB == 0 && IsZero(p.b);
    skipRule_ = zeroA || zeroB ? 0 : ~0u;
  }
  // The direct index is the smallest non-negative reference of the three neighbours, or -1 when
  // none uses this list: references -1, 1 and 0 give 0.
  if (firstBlock) {
    int smallest = -1;
    for (int r : {p.refA, p.refB, p.refC}) {
      if (r >= 0 && (smallest < 0 || r < smallest)) smallest = r;
    }
    directIndex_[direction] = smallest;
  }
}

void CMPEG4MotionEstimator::StoreVectors(MBInfo* mb, int column, int topLeftBlock,
                                         int topRightBlock, bool bidirectional) {
  const int ref = here_.field ? static_cast<int>((mb->flags >> 12) & 1) : 0;
  directVector_[0] = directVector_[1] = {};
  skipRule_ = 0;
  const bool first = topLeftBlock == 0;
  forward_ = {};
  NeighbourStep(mb, column, topLeftBlock, topRightBlock, 0, ref, &forward_, first && bidirectional);
  forwardPredX = forward_.predictor.x;
  forwardPredY = forward_.predictor.y;
  if (first) mb->encoderWords[0] = forward_.predictor.Word();
  if (!bidirectional) return;
  backward_ = {};
  NeighbourStep(mb, column, topLeftBlock, topRightBlock, 1, ref, &backward_, first);
  backwardPredX = backward_.predictor.x;
  backwardPredY = backward_.predictor.y;
  if (!first) return;
  mb->encoderWords[1] = backward_.predictor.Word();

  // The spatial direct candidate.
  const DirectionPrediction* predicted[2] = {&forward_, &backward_};
  for (int d = 0; d < 2; ++d) {
    const int index = directIndex_[d];
    if (index == ref) {
      directVector_[d] = predicted[d]->predictor;
    } else if (index >= 0) {
      // The direct index differs from the coded reference, so the prediction runs again for it.
      // Passing false for firstBlock keeps directIndex_ as it was found.
      DirectionPrediction other;
      NeighbourStep(mb, column, topLeftBlock, topRightBlock, d, index, &other, false);
      directVector_[d] = other.predictor;
    }
  }
  const MBInfo* col = here_.colocated;
  // The colocated macroblock counts as still when it is inter coded, does not use the second field
  // reference and its first forward vector is within one unit of zero in both components.
  const bool colZero = col != nullptr && (col->flags & MBINFO_INTRA) == 0 &&
                       (col->flags & MBINFO_FIELD_REF_FORWARD) == 0 &&
                       std::abs(int{col->mv[0].forward.x}) <= 1 &&
                       std::abs(int{col->mv[0].forward.y}) <= 1;
  for (int d = 0; d < 2; ++d) {
    if (directIndex_[d] == 0 && colZero) directVector_[d] = {};
  }
  // No neighbour uses either list: both directions then predict from reference 0 with zero
  // vectors. This follows the colocated test, which must see the indices as the neighbours gave
  // them.
  if (directIndex_[0] < 0 && directIndex_[1] < 0) {
    directIndex_[0] = directIndex_[1] = 0;
    directVector_[0] = directVector_[1] = {};
  }
}

}  // namespace orx::venc
