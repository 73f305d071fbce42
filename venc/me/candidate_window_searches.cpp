// CCandidateSearch: the alternative window searches of a candidate (quarter-pel windows, searches
// weighted by the distance from the window's centre) and the 2 x 2 decimator. The candidate
// search of the estimator reaches none of them; they are its other ways to settle a candidate.
#include <algorithm>
#include <cstdlib>

#include "venc/me/candidate_search.h"
#include "venc/me/mpeg4_motion_estimator.h"

namespace orx::venc {

namespace {

constexpr int kWeightedStartCost = 16384;

inline const uint8_t* At(const uint8_t* plane, int pitch, int x, int y) {
  return plane + static_cast<ptrdiff_t>(y) * pitch + x;
}

}  // namespace

int CCandidateSearch::SearchQuarterPel(const uint8_t* plane, Position* position, int cost, int halfWidth,
                                       int halfHeight, int margin) const {
  // Quarter-pel positions of the allowed full-pel block positions.
  const int x0 = std::max(position->x - halfWidth, 4 * e_.minX);
  const int x1 = std::min(position->x + halfWidth, 4 * e_.maxX);
  const int y0 = std::max(position->y - halfHeight, 4 * e_.minY);
  const int y1 = std::min(position->y + halfHeight, 4 * e_.maxY);
  int best = cost;
  for (int qy = y0; qy <= y1; ++qy) {
    for (int qx = x0; qx <= x1; ++qx) {
      const int c = static_cast<int>(e_.core->QuarterPelSads16(At(plane, e_.stride, qx >> 2, qy >> 2), qx & 3, qy & 3));
      if (c + margin < best) {
        best = c;
        *position = {qx, qy};
      }
    }
  }
  return best;
}

int CCandidateSearch::SearchWeighted(const uint8_t* plane, const Window& window, int predictorX, int predictorY,
                                     Position* position, bool largerComponent) const {
  // A long predictor trusts far positions more: the weight grows with the distance from the
  // centre over the predictor's full-pel length.
  const int length = (std::abs(predictorX) + std::abs(predictorY)) / 4;
  const int cx = (window.x0 + window.x1) / 2;
  const int cy = (window.y0 + window.y1) / 2;
  int best = kWeightedStartCost;
  for (int y = window.y0; y <= window.y1; ++y) {
    for (int x = window.x0; x <= window.x1; ++x) {
      const int dx = std::abs(x - cx);
      const int dy = std::abs(y - cy);
      const int distance = largerComponent ? std::max(dx, dy) : dx + dy;
      const int sad = static_cast<int>(e_.core->Sad16Prefetch(At(plane, e_.stride, x, y)));
      const int weighted = sad + sad * distance / (length + 1);
      if (weighted < best) {
        best = weighted;
        *position = {x, y};
      }
    }
  }
  return best;
}

void CCandidateSearch::Decimate2x2(uint8_t* destination, int destinationPitch, const uint8_t* source,
                                   int sourcePitch, int width, int height) {
  for (int y = 0; y < height / 2; ++y) {
    const uint8_t* a = At(source, sourcePitch, 0, 2 * y);
    const uint8_t* b = a + sourcePitch;
    uint8_t* to = destination + static_cast<ptrdiff_t>(y) * destinationPitch;
    for (int x = 0; x < width / 2; ++x) {
      to[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
  }
}

}  // namespace orx::venc
