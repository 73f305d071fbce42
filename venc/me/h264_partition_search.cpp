// H.264 partition search of CMPEG4MotionEstimator: the picture loop, the macroblock decision
// (P partitions; the forward and backward passes of B macroblocks with the spatial direct
// candidate) and the quarter-pel search of one direction with vector costs and the 16x8 and
// 8x16 split searches.
#include <algorithm>
#include <cstdlib>

#include "venc/me/mpeg4_motion_estimator.h"

namespace orx::venc {

namespace {

inline const uint8_t* At(const uint8_t* plane, int pitch, int x, int y) {
  return plane + static_cast<ptrdiff_t>(y) * pitch + x;
}

// Both ends of a window are inclusive, so a window with x1 equal to x0 still holds one column.
inline bool Inside(const CMotionSearch::Window& w, CMotionSearch::Position p) {
  return p.x >= w.x0 && p.x <= w.x1 && p.y >= w.y0 && p.y <= w.y1;
}

// A split that is not searched costs this much, so that it never wins.
constexpr int kSplitOff = 65536;
// The split searches start above this 16x16 cost.
constexpr int kSplitThreshold = 512;
// Added once to the summed cost of two halves, so a split must beat the unsplit macroblock by more
// than its SAD and vector gain.
constexpr int kSplitOverhead = 36;
constexpr int kHalfThreshold = 32;
// The direct candidate may cost this much more than either searched direction and still be taken,
// while the next margin favours backward over forward.
constexpr int kDirectMargin = 32;
constexpr int kBackwardMargin = 9;
constexpr uint32_t kPartitionMask =
    MBINFO_PART_16X16 | MBINFO_PART_16X8 | MBINFO_PART_8X16 | MBINFO_PART_8X8;

}  // namespace

// Positions are absolute picture coordinates, not vectors; DecideMBPartition subtracts the
// macroblock's own position. The second entry has a meaning only when the partition is a split.
struct CMPEG4MotionEstimator::PartitionResult {
  uint32_t partition = MBINFO_PART_16X16;
  Position position[2] = {};  // quarter-pel: the macroblock's, or the two halves' top-left
};

// Tries up to four full-pel neighbours and ranks them by SAD plus vector cost, but returns the
// bare SAD of the winner, so the caller must add the vector cost again when it compares. The
// predictor comes in as an absolute quarter-pel position.
int CMPEG4MotionEstimator::CrossWithVectorCost(const uint8_t* plane, const Window& window,
                                               int px4, int py4, int, int, Position* position,
                                               int cost) {
  // The macroblock's position cancels out. With x = 160 and a predictor of 6, px4 is 646;
  // candidate 162 gives 648 - 646 = 2, which is its vector 8 less the predictor 6.
  auto vectorCost = [&](Position p) { return VectorCost(4 * p.x - px4, 4 * p.y - py4); };
  int bestSad = cost;
  int best = cost + vectorCost(*position);
  auto consider = [&](int x, int y) {
    if (!Inside(window, {x, y})) return;
    const int sad = static_cast<int>(core->Sad16(At(plane, stride, x, y)));
    const int total = sad + vectorCost({x, y});
    if (total < best) {
      best = total;
      bestSad = sad;
      *position = {x, y};
    }
  };
  const Position origin = *position;
  consider(origin.x - 1, origin.y);
  consider(origin.x + 1, origin.y);
  // The vertical pair is tried in the column that won the horizontal step. From (100, 50), if 101
  // wins, the last two candidates are (101, 49) and (101, 51).
  const int x = position->x;
  consider(x, origin.y - 1);
  consider(x, origin.y + 1);
  return bestSad;
}

// Searches one half of a split macroblock: a coarse step on a decimated plane, a small full-pel
// refinement, then the predictor's own position. It returns the SAD without vector cost and sets
// `found` to the half's full-pel top-left corner. The core is left loaded with that half, so the
// caller has to load the whole macroblock again before any 16x16 measurement.
int CMPEG4MotionEstimator::SearchHalf(const uint8_t* plane, bool horizontalSplit, int half,
                                      const Window& full, const Position& start16, int x, int y,
                                      PackedMV predictor, Position* found) {
  const int ox = horizontalSplit ? 0 : 8 * half;
  const int oy = horizontalSplit ? 8 * half : 0;
  const int hx = x + ox;
  const int hy = y + oy;
  if (horizontalSplit) {
    if (half == 0) {
      core->SetTopHalf(currentMb, stride);
    } else {
      core->SetBottomHalf(currentMb, stride);
    }
  } else if (half == 0) {
    core->SetBlock(currentMb, stride);
  } else {
    core->SetRightHalf(currentMb, stride);
  }
  auto sad = [&](Position p) {
    const uint8_t* r = At(plane, stride, p.x, p.y);
    return static_cast<int>(horizontalSplit ? core->Sad16Prefetch(r) : core->Sad8(r));
  };
  // The limits are those of the macroblock's top-left corner, so they move by the half's offset: a
  // bottom half may lie 8 lines lower than the macroblock itself.
  const Window limits{full.x0 + ox, full.y0 + oy, full.x1 + ox, full.y1 + oy};
  const Window window{std::max(hx - windowHalfWidth, limits.x0),
                      std::max(hy - windowHalfHeight, limits.y0),
                      std::min(hx + windowHalfWidth, limits.x1),
                      std::min(hy + windowHalfHeight, limits.y1)};
  if (window.x1 < window.x0 || window.y1 < window.y0) {
    *found = {start16.x + ox, start16.y + oy};
    // The value lies above the largest 16x16 SAD, 256 * 255 = 65280. Leaving here also guarantees
    // ordered bounds for the std::clamp calls that follow.
    return kSplitOff;
  }
  Position p{std::clamp(start16.x + ox, window.x0, window.x1),
             std::clamp(start16.y + oy, window.y0, window.y1)};
  // Coarse step on the plane decimated 4:1 along the split (2:1 across it).
  const int extra = horizontalSplit ? offsetExtraHorz_ : offsetExtraVert_;
  if (extra != 0 && blockAligned_ != nullptr) {
    alignas(16) uint8_t decimated8x8[64];
    alignas(16) uint8_t halves[32];
    core->DecimateBlock(decimated8x8, currentMb, stride);
    const int sx = horizontalSplit ? 2 : 1;  // log2 of the plane's horizontal step
    const int sy = horizontalSplit ? 1 : 2;
    const int pitch = horizontalSplit ? stride4_ : extraVertStride_;
    if (horizontalSplit) {
      core->DecimateBlockHorz(halves, decimated8x8);
    } else {
      core->DecimateBlockVert(halves, decimated8x8);
    }
    // The start is rounded up and the end down, so that decimated positions map back into the
    // window. With a step of 4, a window from 101 to 117 becomes 26 to 29, which is 104 to 116 in
    // full pels.
    const int rx0 = (window.x0 + (1 << sx) - 1) >> sx;
    const int rx1 = window.x1 >> sx;
    const int ry0 = (window.y0 + (1 << sy) - 1) >> sy;
    const int ry1 = window.y1 >> sy;
    // A very narrow window may hold no position of the decimated grid; the clamped 16x16 position
    // then stays the starting point.
    if (rx1 >= rx0 && ry1 >= ry0) {
      int rx = std::clamp((p.x >> sx) - rx0, 0, rx1 - rx0);
      int ry = std::clamp((p.y >> sy) - ry0, 0, ry1 - ry0);
      // rx and ry are offsets from the window's corner, both as the start and as the result. The
      // two decimated halves lie 16 bytes apart in `halves`.
      core->SearchWindowThreshold2(At(blockAligned_ + extra, pitch, rx0, ry0), halves + 16 * half,
                                   pitch, rx1 - rx0 + 1, ry1 - ry0 + 1, &rx, &ry, kHalfThreshold);
      // Two pels are added along the axis decimated by 4, to land in the middle of the step: grid
      // column 27 becomes 108 + 2 = 110. The clamp is needed because this shift can leave the
      // window.
      const int half4 = horizontalSplit ? 2 : 0;
      const int halfV = horizontalSplit ? 0 : 2;
      p = {std::clamp(((rx0 + rx) << sx) + half4, window.x0, window.x1),
           std::clamp(((ry0 + ry) << sy) + halfV, window.y0, window.y1)};
    }
  }
  int cost = sad(p);
  // A half covers 128 of the 256 pixels, so its cost is doubled before it is compared with a
  // threshold meant for a whole macroblock.
  if (2 * cost > intraThreshold) {
    // The reach is 2 pels along the axis decimated by 4 and 1 pel along the other, which covers
    // the positions between grid points. The loops run around a saved centre because p moves
    // whenever a better position is found.
    const int ex = horizontalSplit ? 2 : 1;
    const int ey = horizontalSplit ? 1 : 2;
    const Position centre = p;
    for (int yy = std::max(centre.y - ey, window.y0); yy <= std::min(centre.y + ey, window.y1); ++yy) {
      for (int xx = std::max(centre.x - ex, window.x0); xx <= std::min(centre.x + ex, window.x1);
           ++xx) {
        const int c = sad({xx, yy});
        if (c < cost) {
          cost = c;
          p = {xx, yy};
        }
      }
    }
  }
  // The predictor is in quarter pels and the division truncates towards zero, so -6 becomes -1
  // pel.
  const Position argument{hx + predictor.x / 4, hy + predictor.y / 4};
  if (Inside(window, argument) && !(argument == p)) {
    const int c = sad(argument);
    // The predictor's position may be worse by up to vectorPenalty, as its vector costs little to
    // code. The cost returned is then its real SAD, which can be higher than the one it replaces.
    if (c <= cost + vectorPenalty) {
      cost = c;
      p = argument;
    }
  }
  *found = p;
  return cost;
}

// Finds the best partition of the current macroblock in one reference plane. Full-pel search comes
// first, then the optional splits, and sub-pel refinement runs only on the partition chosen. The
// caller must have set currentMb, currentMbInfo and the search centre. The result's positions are
// in quarter pels on every path, and the returned cost contains no vector cost.
int CMPEG4MotionEstimator::SearchMBQuarterPel(const uint8_t* plane, int x, int y, int px, int py,
                                              bool splits, PartitionResult* result) {
  core->SetBlock(currentMb, stride);
  result->partition = MBINFO_PART_16X16;
  // 1. Window, centre and the coarse step of the MPEG-4 style search.
  const Window full{std::max(x - rangeX, minX), std::max(y - rangeY, minY),
                    std::min(maxX, x + rangeX), std::min(maxY, y + rangeY)};
  int w = windowHalfWidth;
  int h = windowHalfHeight;
  if (pictureType == PICTURE_P) {
    // The centre is in quarter pels, so six half-widths mean one and a half in full pels. With w =
    // 16, a centre beyond 96 quarter pels (24 pels) doubles the window to 32.
    if (std::abs(centreX) > 6 * w) w *= 2;
    if (std::abs(centreY) > 6 * h) h *= 2;
  }
  // The upper bound is raised to the lower one where the allowed window is empty, because
  // std::clamp requires ordered bounds.
  Position position{std::clamp(x + centreX / 4, full.x0, std::max(full.x0, full.x1)),
                    std::clamp(y + centreY / 4, full.y0, std::max(full.y0, full.y1))};
  if (noSearch != 0) {
    const int cost = static_cast<int>(core->Sad16Prefetch(At(plane, stride, position.x, position.y)));
    result->position[0] = {4 * position.x, 4 * position.y};
    return cost;
  }
  const Window local{std::max(position.x - w, full.x0), std::max(position.y - h, full.y0),
                     std::min(position.x + w, full.x1), std::min(position.y + h, full.y1)};
  switch (searchMode) {
    case 4:
      SearchHierarchical4to1(local, &position);
      break;
    case 6:
      SearchField(primaryPlane, stride, local, &position, nullptr);
      break;
    case 8:
      SearchHierarchical2(local, &position);
      break;
    case 10:
      SearchHierarchical(primaryPlane, stride, local, &position);
      break;
    default:
      break;
  }
  // The coarse searches only move the position, and what they return is dropped. The cost is
  // measured afresh on the reference plane that all later steps compare against.
  int cost = static_cast<int>(core->Sad16Prefetch(At(plane, stride, position.x, position.y)));
  const int px4 = 4 * x + px;
  const int py4 = 4 * y + py;
  // 2. The window pass, weighing each candidate's vector.
  if ((searchModeWord & 1) != 0 && 4 * cost > intraThreshold) {
    // Bit 0 of the word switches this pass on, and a value from 0x1000000 upwards selects the
    // window search in place of the four-neighbour cross. SearchWindow is not given the predictor,
    // so only the cross weighs vectors.
    if (searchModeWord >= 0x1000000) {
      cost = SearchWindow(&position, full, cost, plane);
    } else {
      cost = CrossWithVectorCost(plane, full, px4, py4, x, y, &position, cost);
    }
  }
  // 3. The predictor itself, whose vector costs least to code.
  const Position argument{x + px / 4, y + py / 4};
  if (Inside(full, argument) && !(argument == position)) {
    // The predictor gets a bonus of 16 and is compared with the current cost plus its vector cost.
    // A SAD of 300 counts as 284 and beats a cost of 270 with a vector cost of 20. The bonus stays
    // in the cost that is kept, which is why it is held at zero for SADs below 16.
    const int c = static_cast<int>(core->Sad16(At(plane, stride, argument.x, argument.y))) - 16;
    if (c <= cost + VectorCost(4 * position.x - px4, 4 * position.y - py4)) {
      cost = std::max(c, 0);
      position = argument;
    }
  }
  const int cost16 = cost;
  const int activityLimit = currentMbInfo->intraActivity + intraThreshold;
  // Three quarters of the 16x16 cost must lie below the limit: a cost of 1000 counts as 750. The
  // test uses the cost before the splits, and it also governs the refinement of the halves.
  const bool refine16 = subPelWord != 0 && cost16 - cost16 / 4 < activityLimit;

  // 4. The split searches (P only; the settings' estimatorFlags switch each on).
  const bool search16x8 = splits && (estimatorFlags_ & kEstimatorSearch16x8) != 0;
  const bool search8x16 = splits && (estimatorFlags_ & kEstimatorSearch8x16) != 0;
  uint32_t chosen = MBINFO_PART_16X16;
  Position halves[2] = {position, position};
  int halfCosts[2] = {0, 0};
  if (cost > kSplitThreshold && (search16x8 || search8x16)) {
    const bool atPredictor = 4 * position.x == px4 && 4 * position.y == py4;
    // At the predictor itself, a fixed charge of twice lambdaShifted_ takes the place of
    // VectorCost, so the splits compete against the cost of coding a macroblock with no vector
    // difference.
    const int c16 =
        cost + (atPredictor ? 2 * lambdaShifted_ : VectorCost(4 * position.x - px4, 4 * position.y - py4));
    int best = c16;
    auto relative = [&](Position p, int ox, int oy, PackedMV predictor) {
      // Taking off the macroblock's position and the half's offset leaves the half's vector, which
      // is then compared with that half's own predictor.
      return VectorCost(4 * (p.x - x - ox) - predictor.x, 4 * (p.y - y - oy) - predictor.y);
    };
    if (search16x8) {
      Position top;
      Position bottom;
      // The predictors follow H.264's directional rule: the upper half uses neighbour b and the
      // lower one a, and in the 8x16 case the left half uses a and the right one c. The bias in
      // DecideMBPartition and the refinement below rely on the same pairing.
      const int ct = SearchHalf(plane, true, 0, full, position, x, y, forward_.b, &top);
      const int cb = SearchHalf(plane, true, 1, full, position, x, y, forward_.a, &bottom);
      const int c = ct + cb + relative(top, 0, 0, forward_.b) + relative(bottom, 0, 8, forward_.a) +
                    kSplitOverhead;
      if (c < best) {
        best = c;
        chosen = MBINFO_PART_16X8;
        halves[0] = top;
        halves[1] = bottom;
        halfCosts[0] = ct;
        halfCosts[1] = cb;
      }
    }
    if (search8x16) {
      Position left;
      Position right;
      const int cl = SearchHalf(plane, false, 0, full, position, x, y, forward_.a, &left);
      const int cr = SearchHalf(plane, false, 1, full, position, x, y, forward_.c, &right);
      const int c = cl + cr + relative(left, 0, 0, forward_.a) + relative(right, 8, 0, forward_.c) +
                    kSplitOverhead;
      // `best` already includes the 16x8 result if that won, so 8x16 must beat both other
      // partitions; on a tie the earlier choice stays.
      if (c < best) {
        best = c;
        chosen = MBINFO_PART_8X16;
        halves[0] = left;
        halves[1] = right;
        halfCosts[0] = cl;
        halfCosts[1] = cr;
      }
    }
    // Halves that found the same vector are one 16x16 partition.
    if (chosen == MBINFO_PART_16X8 && halves[1].x == halves[0].x && halves[1].y == halves[0].y + 8) {
      // Halves 8 lines apart, such as (101, 50) and (101, 58), have one and the same vector. Their
      // summed SAD replaces the 16x16 cost, and the refinement then treats them as a whole
      // macroblock. The 8x16 case merges only when its estimator flag is set.
      chosen = MBINFO_PART_16X16;
      position = halves[0];
      cost = halfCosts[0] + halfCosts[1];
    } else if (chosen == MBINFO_PART_8X16 && (estimatorFlags_ & kEstimatorMerge8x16) != 0 &&
               halves[1].x == halves[0].x + 8 && halves[1].y == halves[0].y) {
      chosen = MBINFO_PART_16X16;
      position = halves[0];
      cost = halfCosts[0] + halfCosts[1];
    }
  }

  // 5. Quarter-pel refinement of the partition chosen.
  if (chosen != MBINFO_PART_16X16) {
    const bool horizontal = chosen == MBINFO_PART_16X8;
    const PackedMV predictors[2] = {horizontal ? forward_.b : forward_.a,
                                    horizontal ? forward_.a : forward_.c};
    for (int k = 0; k < 2; ++k) {
      const int ox = horizontal ? 0 : 8 * k;
      const int oy = horizontal ? 8 * k : 0;
      Position p = halves[k];
      // A half with a cost of 128 or less is not refined. The other branch scales the position by
      // 4, so both leave p in quarter pels.
      if (subPelWord != 0 && halfCosts[k] > 128 && refine16) {
        if (horizontal) {
          if (k == 0) {
            core->SetTopHalf(currentMb, stride);
          } else {
            core->SetBottomHalf(currentMb, stride);
          }
          halfCosts[k] = RefineSubPel16x8(&p, halfCosts[k], plane, stride,
                                          predictors[k].x + 4 * (x + ox), predictors[k].y + 4 * (y + oy));
        } else {
          if (k == 0) {
            core->SetBlock(currentMb, stride);
          } else {
            core->SetRightHalf(currentMb, stride);
          }
          halfCosts[k] = RefineSubPel8x16(&p, halfCosts[k], plane, stride,
                                          predictors[k].x + 4 * (x + ox), predictors[k].y + 4 * (y + oy));
        }
      } else {
        p = {4 * p.x, 4 * p.y};
      }
      halves[k] = p;
    }
    // The refinement left the core loaded with the right or bottom half, so the whole macroblock
    // is put back for whatever the caller measures next.
    core->SetBlock(currentMb, stride);
    // Eight pels are 32 quarter pels: halves exactly that far apart have equal vectors. The
    // partition was set to 16x16 at the top of the method, so only the position needs storing.
    const int dx = horizontal ? 0 : 32;
    const int dy = horizontal ? 32 : 0;
    if (halves[1].x == halves[0].x + dx && halves[1].y == halves[0].y + dy) {
      // Refined into one vector: a 16x16 partition.
      result->position[0] = halves[0];
      return halfCosts[0] + halfCosts[1];
    }
    result->partition = chosen;
    result->position[0] = halves[0];
    result->position[1] = halves[1];
    return halfCosts[0] + halfCosts[1];
  }
  // Needed although no split was chosen, because the split searches may have run and left a half
  // in the core.
  core->SetBlock(currentMb, stride);
  if (refine16 && cost > 128) {
    cost = RefineSubPel(&position, cost, plane, stride, px4, py4);
    result->position[0] = position;
    return cost;
  }
  result->position[0] = {4 * position.x, 4 * position.y};
  return cost;
}

// Estimates the cost of coding the macroblock with the direct vectors. A negative directIndex_
// means that the direction is not used. When neither direction is used, or a block cannot be
// measured, the answer is COST_NO_INTERPOLATION, which the caller takes as no candidate.
int CMPEG4MotionEstimator::DirectCost(int x, int y, const MBInfo& mb, int forwardCost,
                                      int backwardCost, PackedMV forwardVector,
                                      PackedMV backwardVector) {
  const PackedMV own[2] = {forwardVector, backwardVector};
  const int owned[2] = {forwardCost, backwardCost};
  const uint8_t* planes[2] = {forwardPlane, backwardPlane};
  int costs[2] = {0, 0};
  int used = 0;
  for (int d = 0; d < 2; ++d) {
    if (directIndex_[d] < 0) continue;
    const PackedMV v = directVector_[d];
    if (v == own[d]) {
      // If the direct vector equals the one just searched, that search's cost is reused, including
      // any refinement or predictor bonus in it.
      costs[d] = owned[d];
    } else {
      // The shifts round down, so the fraction is never negative: -6 quarter pels become position
      // -2 plus one half, or -1.5 pels. An odd quarter is dropped, as the SAD is taken at half-pel
      // precision.
      const int bx = x + (v.x >> 2);
      const int by = y + (v.y >> 2);
      // A direct vector from a neighbour may point outside the searched limits.
      if (planes[d] == nullptr || bx < minX || bx > maxX || by < minY || by > maxY) {
        return COST_NO_INTERPOLATION;
      }
      costs[d] = static_cast<int>(
          core->SadHalfPel16(At(planes[d], stride, bx, by), (v.x >> 1) & 1, (v.y >> 1) & 1));
    }
    ++used;
  }
  (void)mb;
  // This is the rounded mean of two separate SADs, not the SAD of the averaged prediction: 301 and
  // 400 give 351.
  if (used == 2) return (costs[0] + costs[1] + 1) >> 1;
  if (used == 1) return directIndex_[0] >= 0 ? costs[0] : costs[1];
  return COST_NO_INTERPOLATION;
}

// Runs the searches that the picture type and direction call for, then writes vectors, flags and
// interCost into the record. The return value is a bias for the intra/inter decision of
// EstimatePartitions; interCost itself never includes it.
int CMPEG4MotionEstimator::DecideMBPartition(int x, int y, MBInfo* mb) {
  core->SetBlock(currentMb, stride);
  currentMbInfo = mb;
  const int x4 = 4 * x;
  const int y4 = 4 * y;
  auto bias16 = [&](PackedMV v, PackedMV p) {
    // The product is formed in 64 bits so that a large lambda cannot overflow int. With a lambda
    // of 131072, 10 bits give a bias of 10.
    return static_cast<int>((int64_t{BitsOf(v.x - p.x) + BitsOf(v.y - p.y)} * lambda_) >> 17);
  };
  auto differs = [&](PackedMV v, PackedMV p) {
    // Each differing component counts one penalty. Two halves can collect four, and the callers'
    // shift by 2 turns that into a single vectorPenalty.
    return (v.x != p.x ? vectorPenalty : 0) + (v.y != p.y ? vectorPenalty : 0);
  };
  struct Direction {
    int cost;
    uint32_t partition;
    PackedMV quadrant[4];
    int bias;
  };
  // One direction's partition search into quadrant vectors with its bias.
  auto run = [&](const uint8_t* plane, const DirectionPrediction& prediction, bool splits) {
    PartitionResult r;
    Direction d{};
    d.cost = SearchMBQuarterPel(plane, x, y, prediction.predictor.x, prediction.predictor.y,
                                splits, &r);
    d.partition = r.partition;
    auto vec = [&](Position p, int ox, int oy) {
      // Takes the macroblock's and the half's position off an absolute quarter-pel position;
      // without the offset, a bottom half would appear to have moved 32 quarter pels too far.
      return PackedMV{static_cast<int16_t>(p.x - x4 - 4 * ox), static_cast<int16_t>(p.y - y4 - 4 * oy)};
    };
    if (r.partition == MBINFO_PART_16X8) {
      const PackedMV top = vec(r.position[0], 0, 0);
      const PackedMV bottom = vec(r.position[1], 0, 8);
      // Quadrants are in raster order, so 0 and 1 form the top half, while 0 and 2 form the left
      // one.
      d.quadrant[0] = d.quadrant[1] = top;
      d.quadrant[2] = d.quadrant[3] = bottom;
      d.bias = (differs(top, prediction.b) + differs(bottom, prediction.a)) >> 2;
    } else if (r.partition == MBINFO_PART_8X16) {
      const PackedMV left = vec(r.position[0], 0, 0);
      const PackedMV right = vec(r.position[1], 8, 0);
      d.quadrant[0] = d.quadrant[2] = left;
      d.quadrant[1] = d.quadrant[3] = right;
      d.bias = (differs(left, prediction.a) + differs(right, prediction.c)) >> 2;
    } else {
      const PackedMV v = vec(r.position[0], 0, 0);
      for (PackedMV& q : d.quadrant) q = v;
      d.bias = bias16(v, prediction.predictor);
    }
    return d;
  };
  auto storeForward = [&](const Direction& d) {
    for (int q = 0; q < 4; ++q) mb->mv[q].forward = d.quadrant[q];
  };
  auto storeBackward = [&](const Direction& d) {
    for (int q = 0; q < 4; ++q) mb->mv[q].backward = d.quadrant[q];
  };

  if (pictureType == PICTURE_P) {
    const Direction f = run(forwardPlane, forward_, true);
    storeForward(f);
    mb->flags = f.partition | MBINFO_FORWARD;
    mb->interCost = f.cost;
    return f.bias;
  }

  // B macroblocks keep the 16x16 partition: the macroblock layer codes no B partitions.
  Direction f{};
  Direction b{};
  int direct = COST_NO_INTERPOLATION;
  f.partition = b.partition = MBINFO_PART_16X16;
  if (forwardSearch) {
    f = run(forwardPlane, forward_, false);
    // The forward pass does no backward search. Constants fill in for the backward cost and bias
    // in the comparison below, and zero backward vectors are stored.
    b.cost = COST_NO_BACKWARD;
    b.bias = BIAS_MISSING_DIRECTION;
  } else if (backwardSearch) {
    // The forward pass ran when the picture entered the queue.
    f.cost = mb->interCost;
    for (int q = 0; q < 4; ++q) f.quadrant[q] = mb->mv[0].forward;
    f.bias = bias16(mb->mv[0].forward, forward_.predictor);
    b = run(backwardPlane, backward_, false);
    direct = DirectCost(x, y, *mb, f.cost, b.cost, f.quadrant[0], b.quadrant[0]);
  } else {
    f.cost = COST_NO_FORWARD;
    b.cost = COST_NO_BACKWARD;
    b.bias = 0;
  }
  // Both directions are stored whichever one wins, since the backward pass later reads the forward
  // vector from here.
  storeForward(f);
  storeBackward(b);
  // Direct must come within 32 of both directions. With 510 forward and 500 backward, bias
  // included, the limits are 542 and 532, so a direct cost of 530 is taken. It replaces the stored
  // vectors and returns no bias.
  if (direct != COST_NO_INTERPOLATION && direct <= f.cost + f.bias + kDirectMargin &&
      direct <= b.cost + b.bias + kDirectMargin) {
    uint32_t directions = 0;
    if (directIndex_[0] >= 0) directions |= MBINFO_FORWARD;
    if (directIndex_[1] >= 0) directions |= MBINFO_BACKWARD;
    for (int q = 0; q < 4; ++q) mb->mv[q] = {directVector_[0], directVector_[1]};
    mb->flags = directions | MBINFO_PART_16X16;
    mb->interCost = direct;
    return 0;
  }
  // Forward is chosen only when it is more than 9 cheaper. Against a forward total of 500, a
  // backward total of 509 still wins and 510 loses.
  if (f.cost + f.bias + kBackwardMargin >= b.cost + b.bias) {
    mb->flags = MBINFO_PART_16X16 | MBINFO_BACKWARD;
    mb->interCost = b.cost;
    return b.bias >> 1;
  }
  mb->flags = (f.partition & kPartitionMask) | MBINFO_FORWARD;
  mb->interCost = f.cost;
  return f.bias >> 1;
}

void CMPEG4MotionEstimator::EstimatePartitions(MBInfo* mbInfo) {
  const bool temporalActive = BeginPicturePass();
  const ArrayTemporalSource source(temporal_);
  const ITemporalSource* temporal = temporalActive ? &source : nullptr;
  CPicture* picture = currentPicture_;
  const CPicture* backward = picture->backwardRef;
  // Without a backward reference that has records, the picture's own array is used, so
  // here_.colocated always has an array to point into.
  const MBInfo* colocated = backward != nullptr && backward->mbInfo != nullptr ? backward->mbInfo : mbInfo;
  const int border = settings_->borderY >> 4;
  const bool fieldMacroblocks = !progressivePicture_;
  BeginRows();
  bool firstOfRun = true;
  here_.picture = mbInfo;
  for (int row = 0; row < mbRows; ++row) {
    if (!InBand(row)) continue;
    MBInfo* first = mbInfo + row * mbCols;
    if (EnterRowOrSettleBorder(first, row, border)) continue;
    RowTotals totals{1, 0, 0};
    // The left-hand predictors start from zero in each row, so the end of one row does not predict
    // the start of the next.
    forwardPredX = forwardPredY = backwardPredX = backwardPredY = 0;
    // Rows outside the band hold another pass's records: they are not neighbours.
    const bool upper = row > 0 && InBand(row - 1);
    for (int c = 0; c < mbCols; ++c) {
      MBInfo& mb = first[c];
      // The field flag is saved because DecideMBPartition assigns the flags anew; it is merged
      // back after the decision.
      const uint32_t field = mb.flags & MBINFO_FIELD;
      here_.field = fieldMacroblocks && field != 0;
      here_.upperRow = upper;
      here_.upperRight = upper && c + 1 < mbCols;
      here_.upperLeft = upper && c > 0;
      here_.colocated = colocated + row * mbCols + c;
      if (rowPredictor) PredictCentre(row, c, firstOfRun, temporal);
      StoreVectors(&mb, c, 0, 5, !forwardSearch);
      int bias;
      if (here_.field) {
        const uint8_t* pointer = currentRow + 16 * c;
        if ((row & 1) != 0) pointer -= static_cast<ptrdiff_t>(15) * stride;
        currentMb = pointer;
        core->SetBlock(pointer, 2 * stride);
        bias = search_.SearchMBCandidatesField(16 * c, 16 * row, &mb);
        mb.flags |= MBINFO_PART_16X16;
      } else {
        currentMb = currentRow + 16 * c;
        bias = DecideMBPartition(16 * c, 16 * row, &mb);
      }
      mb.flags |= field;
      bias -= vectorPenalty;
      if (rowPredictor) {
        // The vector is kept before the intra decision, so a macroblock that ends up intra still
        // passes its searched vector on to its neighbours.
        KeepRowVector(row, c, storedVector == 0 ? mb.mv[0].forward : mb.mv[0].backward);
      }
      // When this answers true, the rest is skipped: the macroblock does not widen the vector
      // ranges, and the left predictors keep their earlier values.
      if (TakeIntraOrInter(mb, bias, &totals)) continue;
      if ((mb.flags & MBINFO_BIDIRECTIONAL) != MBINFO_BACKWARD) {
        // In a 16x16 partition all four quadrants hold the same vector, so one is enough. A split
        // has no single vector, and the forward predictor is left as it was.
        const int quadrants = (mb.flags & MBINFO_PART_16X16) != 0 ? 1 : 4;
        for (int q = 0; q < quadrants; ++q) {
          const PackedMV v = mb.mv[q].forward;
          maxForwardX = std::max(maxForwardX, std::abs(int{v.x}));
          maxForwardY = std::max(maxForwardY, std::abs(int{v.y}));
        }
        if (quadrants == 1) {
          forwardPredX = mb.mv[0].forward.x;
          forwardPredY = mb.mv[0].forward.y;
        }
      }
      if ((mb.flags & MBINFO_BACKWARD) != 0) {
        const PackedMV v = mb.mv[0].backward;
        backwardPredX = v.x;
        backwardPredY = v.y;
        maxBackwardX = std::max(maxBackwardX, std::abs(int{v.x}));
        maxBackwardY = std::max(maxBackwardY, std::abs(int{v.y}));
      }
    }
    // Cleared only after a row has really been estimated; rows skipped by the band or border tests
    // leave it set for the next one.
    firstOfRun = false;
    picture->AddEstimatedRow(totals.costTotal, totals.intraSum, totals.intraCount);
  }
}

}  // namespace orx::venc
