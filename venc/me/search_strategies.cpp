// The search steps of CMotionSearch: the coarse modes on decimated planes (4, 8, 10), the
// exhaustive field and frame search (6), the field search of field macroblocks, the full-pel
// window or cross, and the half-pel refinement. Every search keeps the first minimum in its
// scan order and moves only on a strictly smaller cost.
#include <algorithm>

#include "venc/me/motion_search.h"

namespace orx::venc {

namespace {

// Start of the 16-bit cost searches: larger than any 16x16 SAD.
constexpr uint32_t kNoCost = 0x10000;
// Handed to the 4:1 search as its threshold. The caller below detects a move only by comparing the
// returned offsets with the start offsets.
constexpr int kThreshold4to1 = 32;
constexpr int kThresholdRowPairs = 40;

// The row offset is widened to ptrdiff_t before the multiply, so a large y times pitch cannot
// overflow int.
inline const uint8_t* At(const uint8_t* plane, int pitch, int x, int y) {
  return plane + static_cast<ptrdiff_t>(y) * pitch + x;
}

}  // namespace

// Searches the 4:1 plane over the whole window, then a few 2:1 positions around the result. The
// cost returned comes from the 2:1 comparison, not from a full 16x16 SAD, and kNoCost means that
// nothing was searched and the position is unchanged.
int CMotionSearch::SearchHierarchical4to1(const Window& window, Position* position) {
  const int x = position->x;
  const int y = position->y;
  // Both levels compare against the scratch filled here, so this has to run before either search.
  core->DecimateBlock(scratch, currentMb, stride);
  // 4:1 level.
  const int pitch4 = decimatedStride >> 1;
  // Lower limits round up and upper limits round down, so four times each grid position stays
  // inside the window: limits 5 to 18 give 2 to 4, that is full-pel 8 to 16.
  const int x0 = (window.x0 + 3) >> 2;
  const int x1 = window.x1 >> 2;
  const int y0 = (window.y0 + 3) >> 2;
  const int y1 = window.y1 >> 2;
  // The centre is kept in 2:1 units. It is taken from the full-pel position and not from the
  // coarser 4:1 start: x = 7 gives 3 here, while its 4:1 start 2 would give 4.
  Position centre{x >> 1, y >> 1};
  // The coarse level is skipped unless it has at least two positions in both directions.
  if (x1 - x0 + 1 > 1 && y1 - y0 + 1 > 1) {
    const int sx = std::min((x + 2) >> 2, x1) - x0;
    const int sy = std::min((y + 2) >> 2, y1) - y0;
    int rx = sx;
    int ry = sy;
    // rx and ry carry the start offset in and the chosen offset out, both relative to x0 and y0.
    core->SearchWindow4x4Threshold(At(decimated + offset4to1, pitch4, x0, y0), scratch, pitch4,
                                   x1 - x0 + 1, y1 - y0 + 1, &rx, &ry, kThreshold4to1);
    if (rx != sx || ry != sy) centre = {2 * (x0 + rx), 2 * (y0 + ry)};
  }
  // 2:1 level: a small window around the centre.
  const int wx0 = std::max(centre.x - 1, (window.x0 + 1) >> 1);
  // At most four positions per direction, from one before the centre to two after it, cut to those
  // whose doubled value lies in the window.
  const int wx1 = std::min(centre.x + 2, window.x1 >> 1);
  const int wy0 = std::max(centre.y - 1, (window.y0 + 1) >> 1);
  const int wy1 = std::min(centre.y + 2, window.y1 >> 1);
  // A window holding only column 5 gets here: its lower limit rounds up to 3 and its upper limit
  // down to 2.
  if (wx1 < wx0 || wy1 < wy0) return static_cast<int>(kNoCost);  // no even position in the window
  // Cutting the range can leave the centre outside it, so the start offset is clamped back in.
  int rx = std::clamp(centre.x - wx0, 0, wx1 - wx0);
  int ry = std::clamp(centre.y - wy0, 0, wy1 - wy0);
  const int cost = core->SearchWindow8x4Stride2(At(decimated + offset2to1, decimatedStride, wx0, wy0),
                                                scratch, decimatedStride, wx1 - wx0 + 1, wy1 - wy0 + 1, &rx, &ry);
  const Position found{2 * (wx0 + rx), 2 * (wy0 + ry)};
  // The even part of the given position found again: keep its odd full-pel position.
  if (found.x == (x & ~1) && found.y == (y & ~1)) return cost;
  *position = {std::clamp(found.x, window.x0, window.x1),
               std::clamp(found.y, window.y0, window.y1)};
  return cost;
}

// One 2:1 search over the whole window. It always writes an even position, moved up by one where
// that falls below the window, so an odd start is not kept as it is in the 4:1 form.
void CMotionSearch::SearchHierarchical2(const Window& window, Position* position) {
  core->DecimateBlock(scratch, currentMb, stride);
  // The lower limits round down here, so the first column or row may lie one full pel before the
  // window; the end of the method corrects this.
  const int x0 = window.x0 >> 1;
  const int x1 = window.x1 >> 1;
  const int y0 = window.y0 >> 1;
  const int y1 = window.y1 >> 1;
  int rx = std::clamp((position->x >> 1) - x0, 0, x1 - x0);
  int ry = std::clamp((position->y >> 1) - y0, 0, y1 - y0);
  core->SearchWindow8x4Stride2(At(decimated + offset2to1, decimatedStride, x0, y0), scratch,
                               decimatedStride, x1 - x0 + 1, y1 - y0 + 1, &rx, &ry);
  Position found{2 * (x0 + rx), 2 * (y0 + ry)};
  // With window.x0 = 5 the grid starts at 2, which doubles to 4 and is raised to 5. The upper end
  // needs no such step, because doubling a halved limit cannot exceed it.
  if (found.x < window.x0) found.x += 1;
  if (found.y < window.y0) found.y += 1;
  *position = found;
}

// A coarse search with columns in steps of two and rows in steps of four, followed by full 16x16
// SADs around its result. The core must already hold the current block, since only the scratch is
// prepared here.
void CMotionSearch::SearchHierarchical(const uint8_t* plane, int pitch, const Window& window,
                                       Position* position) {
  core->DecimateBlock(scratch, currentMb, stride);
  const int x0 = (window.x0 + 1) >> 1;
  const int x1 = window.x1 >> 1;
  const int y0 = (window.y0 + 3) >> 2;
  const int y1 = window.y1 >> 2;
  const Position entry = *position;
  Position centre = entry;
  if (x1 - x0 + 1 > 1 && y1 - y0 + 1 > 1) {
    const int sx = std::min((entry.x + 1) >> 1, x1) - x0;
    const int sy = std::min((entry.y + 2) >> 2, y1) - y0;
    int rx = sx;
    int ry = sy;
    core->SearchWindowRowPairs(At(decimated + offset2to1, decimatedStride, x0, y0), scratch,
                               decimatedStride, x1 - x0 + 1, y1 - y0 + 1, &rx, &ry,
                               kThresholdRowPairs);
    // The row result stands for four full-pel rows, so the centre goes to their middle: row 3
    // gives 14, and the refinement then covers rows 12 to 17. An unmoved search keeps the exact
    // entry position.
    if (rx != sx || ry != sy) centre = {2 * (x0 + rx), 4 * (y0 + ry) + 2};
  }
  // Full-pel refinement around the centre; an empty range collapses to its lower end.
  const int xa = std::max(centre.x - 1, window.x0);
  const int xb = std::max(xa, std::min(centre.x + 1, window.x1));
  const int ya = std::max(centre.y - 2, window.y0);
  const int yb = std::max(ya, std::min(centre.y + 3, window.y1));
  // The entry position sets the cost to beat, so it wins every tie, even when the coarse search
  // moved the centre away from it.
  uint32_t best = core->Sad16(At(plane, pitch, entry.x, entry.y));
  // Columns form the outer loop, so among equal costs the leftmost column wins, then the topmost
  // row.
  for (int cx = xa; cx <= xb; ++cx) {
    for (int cy = ya; cy <= yb; ++cy) {
      const uint32_t c = core->Sad16(At(plane, pitch, cx, cy));
      if (c < best) {
        best = c;
        *position = {cx, cy};
      }
    }
  }
}

// Tries every window position for the top field, the bottom field and both together in one pass.
// Returns 128 when separate field vectors are chosen and 0 for the frame vector; without a second
// output only the frame vector is reported.
int CMotionSearch::SearchField(const uint8_t* plane, int pitch, const Window& window,
                               Position* position, Position* second) {
  const uint8_t* mb = currentMb;
  uint32_t topBest = kNoCost;
  uint32_t bottomBest = kNoCost;
  uint32_t frameBest = kNoCost;
  // With an empty window all three stay at the incoming position and the result is 0.
  Position top = *position;
  Position bottom = *position;
  Position frame = *position;
  for (int y = window.y0; y <= window.y1; ++y) {
    for (int x = window.x0; x <= window.x1; ++x) {
      // The core holds one block at a time, so the field is switched before each SAD.
      core->SetFieldTop(mb, pitch);
      const uint32_t t = core->Sad16(At(plane, pitch, x, y));
      core->SetFieldBottom(mb, pitch);
      // The bottom field is matched one row lower, so its reads and its stored vector can reach
      // one row past window.y1.
      const uint32_t b = core->Sad16(At(plane, pitch, x, y + 1));
      if (t < topBest) {
        topBest = t;
        top = {x, y};
      }
      if (b < bottomBest) {
        bottomBest = b;
        bottom = {x, y + 1};
      }
      // The frame cost is the sum of both fields at the same displacement, so it needs no third
      // SAD.
      if (t + b < frameBest) {
        frameBest = t + b;
        frame = {x, y};
      }
    }
  }
  // The loop leaves the bottom field loaded; later Sad16 calls need the whole block back.
  core->SetBlock(mb, stride);
  *position = frame;
  if (second == nullptr) return 0;
  // Field prediction only when the two fields beat the frame by more than 256.
  if (topBest + bottomBest + 256 >= frameBest) {
    *second = {frame.x, frame.y + 1};
    // Top 900 and bottom 1000 against frame 2100 end here, as 1900 + 256 is not below 2100. A
    // frame cost of 2200 would select the fields.
    return 0;
  }
  *position = top;
  *second = bottom;
  return 128;
}

// Searches the field-decimated plane for the block the core holds at the moment, which is not
// necessarily currentMb. The position is left alone when the grid is empty or the search does not
// move.
void CMotionSearch::SearchHierarchicalField(const Window& window, Position* position) {
  core->DecimateBlock(scratch, core->block, core->stride);
  const int x0 = (window.x0 + 1) >> 1;
  const int x1 = window.x1 >> 1;
  const int y0 = (window.y0 + 1) >> 1;
  const int y1 = window.y1 >> 1;
  if (x1 < x0 || y1 < y0) return;
  const int y = position->y;
  const int sx = std::clamp(((position->x + 1) >> 1) - x0, 0, x1 - x0);
  // Grid rows alternate between the fields, so the row's parity is kept and only its field line is
  // halved: y = 7 becomes 1 + 2 * 1 = 3.
  const int sy = std::clamp((y & 1) + 2 * (y >> 2) - y0, 0, y1 - y0);
  int rx = sx;
  int ry = sy;
  core->SearchWindow8x4Stride4(At(decimated + offsetField, decimatedStride, x0, y0), scratch,
                               decimatedStride, x1 - x0 + 1, y1 - y0 + 1, &rx, &ry);
  if (rx == sx && ry == sy) return;
  // The inverse mapping sends v = 3 to row 1 + 4 * 1 = 5. The clamp matters near the top: with
  // window.y0 = 2 the grid starts at v = 1, which maps to row 1.
  const int v = y0 + ry;
  *position = {std::clamp(2 * (x0 + rx), window.x0, window.x1),
               std::clamp((v & 1) + 4 * (v >> 1), window.y0, window.y1)};
}

// Improves on the given full-pel position, whose cost the caller supplies. The mode word selects
// either a full window around it or a short cross.
int CMotionSearch::SearchWindow(Position* position, const Window& window, int cost,
                                const uint8_t* plane) {
  uint32_t best = static_cast<uint32_t>(cost);
  // A copy is needed because consider overwrites *position while the ranges must stay centred on
  // the start.
  const Position origin = *position;
  auto consider = [&](int x, int y) {
    const uint32_t c = core->Sad16(At(plane, stride, x, y));
    if (c < best) {
      best = c;
      *position = {x, y};
    }
  };
  // Bits 24 to 27 give the reach in columns and bits 28 to 31 the reach in rows: 0x21000000 tries
  // one column and two rows to each side. Both zero selects the cross.
  if (searchModeWord >= 0x1000000) {
    const int hw = static_cast<int>((searchModeWord >> 24) & 15);
    const int hh = static_cast<int>(searchModeWord >> 28);
    for (int y = std::max(origin.y - hh, window.y0); y <= std::min(origin.y + hh, window.y1); ++y) {
      for (int x = std::max(origin.x - hw, window.x0); x <= std::min(origin.x + hw, window.x1);
           ++x) {
        consider(x, y);
      }
    }
    return static_cast<int>(best);
  }
  // Cross: left, right, then one row up or down at the column chosen.
  if (origin.x - 1 >= window.x0) consider(origin.x - 1, origin.y);
  if (origin.x + 1 <= window.x1) consider(origin.x + 1, origin.y);
  const int x = position->x;
  // The core picks between the rows above and below itself, so it is used only when both lie in
  // the window. On a border row only the inner neighbour is tried, and a one-row window has no
  // vertical step.
  if (origin.y > window.y0 && origin.y < window.y1) {
    int direction = 0;
    const uint32_t c =
        static_cast<uint32_t>(core->RefineFullPelVert(At(plane, stride, x, origin.y), &direction));
    if (c < best) {
      best = c;
      *position = {x, origin.y + direction};
    }
  } else if (origin.y == window.y0 && origin.y < window.y1) {
    consider(x, origin.y + 1);
  } else if (origin.y == window.y1 && origin.y > window.y0) {
    consider(x, origin.y - 1);
  }
  return static_cast<int>(best);
}

// Takes a full-pel position and returns it in half-pel units, even when nothing better is found.
// Reaches and loop limits are in half-pels, and the prediction plays no part in the choice.
int CMotionSearch::ExhaustiveHalfPel(Position* position, int cost, const Window& window,
                                     const uint8_t* plane, int pitch) {
  const int hw = static_cast<int>((subPelWord >> 24) & 15);
  const int hh = static_cast<int>(subPelWord >> 28);
  const Position centre{2 * position->x, 2 * position->y};
  const bool fullPelDone = (searchModeWord & 1) != 0;
  uint32_t best = static_cast<uint32_t>(cost);
  Position found = centre;
  for (int y = std::max(centre.y - hh, 2 * window.y0); y <= std::min(centre.y + hh, 2 * window.y1);
       ++y) {
    for (int x = std::max(centre.x - hw, 2 * window.x0);
         x <= std::min(centre.x + hw, 2 * window.x1); ++x) {
      // Even pairs are full-pel positions, skipped when bit 0 of the mode word says that they were
      // already searched.
      if (fullPelDone && (x & 1) == 0 && (y & 1) == 0) continue;
      // The shift rounds down and the low bit gives the half, also for negative values: x = -3
      // reads from column -2 plus a half.
      const uint32_t c = core->SadHalfPel16(At(plane, pitch, x >> 1, y >> 1), x & 1, y & 1);
      if (c < best) {
        best = c;
        found = {x, y};
      }
    }
  }
  *position = found;
  return static_cast<int>(best);
}

// One horizontal step, then one vertical step at the chosen column. The position enters in
// full-pels and leaves in half-pels, like the prediction; the returned cost has the bonuses added
// back.
int CMotionSearch::RefineHalfPel(Position* position, int cost, const Window& window,
                                 const uint8_t* plane, int pitch, int predictedX, int predictedY) {
  if ((subPelWord & 2) != 0 || (subPelWord & 0xFF000000u) != 0) {
    return ExhaustiveHalfPel(position, cost, window, plane, pitch);
  }
  const int h = vectorPenalty >> 1;
  const int x = position->x;
  const int y = position->y;
  int hx = 2 * x;
  int hy = 2 * y;
  // The running cost carries the bonus of every component equal to the prediction.
  int c = cost - (hx == predictedX ? h : 0) - (hy == predictedY ? h : 0);
  // Horizontal candidates share the current row, so they all get its bonus; without it they would
  // compare unfairly with c.
  const int rowBias = hy == predictedY ? h : 0;
  const uint8_t* at = At(plane, pitch, x, y);
  // Horizontal step.
  int candidate = 0;
  int candidateCost = 0;
  bool tried = true;
  if (x > window.x0 && x < window.x1) {
    // Tells the core which neighbour, if either, matches the prediction and earns the bonus.
    const int predictedDirection = predictedX == hx - 1 ? -1 : predictedX == hx + 1 ? 1 : 0;
    int direction = 0;
    candidateCost = core->RefineHalfPelHorz(at, &direction, predictedDirection, h);
    candidate = hx + direction;
  } else if (x == window.x0 && x < window.x1) {
    candidate = hx + 1;
    candidateCost =
        static_cast<int>(core->SadHalfPel16(at, 1, 0)) - (candidate == predictedX ? h : 0);
  } else if (x == window.x1 && x > window.x0) {
    candidate = hx - 1;
    // Starting one pixel to the left with the half flag set gives the position x - 1/2.
    candidateCost =
        static_cast<int>(core->SadHalfPel16(at - 1, 1, 0)) - (candidate == predictedX ? h : 0);
  } else {
    tried = false;
  }
  if (tried && candidateCost - rowBias < c) {
    c = candidateCost - rowBias;
    hx = candidate;
  }
  // Vertical step at the column chosen.
  const int halfX = hx & 1;
  // After a step to the left hx is 2x - 1, so the shift selects column x - 1 and halfX is 1.
  const uint8_t* column = At(plane, pitch, hx >> 1, y);
  const int columnBias = hx == predictedX ? h : 0;
  tried = true;
  if (y > window.y0 && y < window.y1) {
    const int predictedDirection = predictedY == hy - 1 ? -1 : predictedY == hy + 1 ? 1 : 0;
    int direction = 0;
    candidateCost = core->RefineHalfPelVert(column, halfX, &direction, predictedDirection, h);
    candidate = hy + direction;
  } else if (y == window.y0 && y < window.y1) {
    candidate = hy + 1;
    candidateCost =
        static_cast<int>(core->SadHalfPel16(column, halfX, 1)) - (candidate == predictedY ? h : 0);
  } else if (y == window.y1 && y > window.y0) {
    candidate = hy - 1;
    candidateCost = static_cast<int>(core->SadHalfPel16(column - pitch, halfX, 1)) -
                    (candidate == predictedY ? h : 0);
  } else {
    tried = false;
  }
  // Example on the top row with h = 8, cost 1000, hx predicted and hy + 1 predicted: c starts at
  // 992. A SAD of 996 below counts as 996 - 8 - 8 = 980 and wins, and the method returns 996.
  if (tried && candidateCost - columnBias < c) {
    c = candidateCost - columnBias;
    hy = candidate;
  }
  *position = {hx, hy};
  return c + (hx == predictedX ? h : 0) + (hy == predictedY ? h : 0);
}

}  // namespace orx::venc
