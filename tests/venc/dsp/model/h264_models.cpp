/*
 * Chooses a 4x4 intra mode by trying each allowed one against the current block. Decide hands
 * neighbouring samples through a lambda to standard::Intra4x4, keeps the prediction with the
 * smallest key, and writes prediction and residual once the search ends. The two entry points
 * differ just in the condition that admits modes 4 to 6.
 */
#include "tests/venc/dsp/model/h264_models.h"

#include <cstdlib>

#include "tests/venc/dsp/model/h264_standard.h"

namespace orx::dsp::model {

namespace {

// The decision of both variants; `diagonals` says whether modes 4 to 6 are candidates (and the
// corner sample is read).
int Decide(int16_t* residual, uint8_t* prediction, const uint8_t* neighbours, const uint8_t* current,
           int stride, uint32_t flags, bool diagonals) {
  bool left = flags & 0x100, top = flags & 0x200, topRight = flags & 0x800;
  // neighbours points at the block's own top-left position, so the row above and the column to the
  // left lie at negative offsets from it.
  auto p = [&](int x, int y) -> int {
    if (y == -1 && x == -1) return diagonals ? neighbours[-1 - stride] : 0;
    if (y == -1) {
      if (!top) return 0;
      return neighbours[(x > 3 && !topRight ? 3 : x) - stride];
    }
    return left ? neighbours[y * stride - 1] : 0;
  };
  const bool allowed[9] = {top, left, true, top, diagonals, diagonals, diagonals, top, left};
  uint32_t predicted = flags & 0xF, penalty = (flags >> 16) & 0xFFF;
  int chosen = 2;
  int best[4][4];
  uint32_t bestKey = 0xFFFFFFFFu;
  for (int m = 0; m < 9; ++m) {
    if (!allowed[m]) continue;
    int pred[4][4];
    standard::Intra4x4(m, p, left, top, pred);
    // With neither edge, mode 2 is the sole candidate in both variants, so its flat 128 block is
    // taken without computing a cost.
    if (!left && !top) {
      chosen = 2;
      for (int i = 0; i < 16; ++i) best[i / 4][i % 4] = pred[i / 4][i % 4];
      break;
    }
    uint32_t sad = 0;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) sad += static_cast<uint32_t>(std::abs(current[y * stride + x] - pred[y][x]));
    }
    // The mode number in the low four bits settles ties in favour of the lower mode: cost 120
    // gives 1922 for mode 2 but 1921 for mode 1, which wins. Keys stay far below the starting
    // bestKey, so the first candidate is sure to fill best.
    uint32_t key = 16 * (sad + (static_cast<uint32_t>(m) != predicted ? penalty : 0)) + static_cast<uint32_t>(m);
    if (key < bestKey) {
      bestKey = key;
      chosen = m;
      for (int i = 0; i < 16; ++i) best[i / 4][i % 4] = pred[i / 4][i % 4];
    }
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      prediction[4 * y + x] = static_cast<uint8_t>(best[y][x]);
      residual[4 * y + x] = static_cast<int16_t>(current[y * stride + x] - best[y][x]);
    }
  }
  return chosen;
}

}  // namespace

int PredictIntra4x4Best(int16_t* residual, uint8_t* prediction, const uint8_t* neighbours,
                        const uint8_t* current, int stride, uint32_t flags) {
  const bool top = flags & 0x200, topLeft = flags & 0x400;
  return Decide(residual, prediction, neighbours, current, stride, flags, top && topLeft);
}

int PredictIntra4x4BestIntegerSse(int16_t* residual, uint8_t* prediction, const uint8_t* neighbours,
                                  const uint8_t* current, int stride, uint32_t flags) {
  const bool left = flags & 0x100, top = flags & 0x200;
  return Decide(residual, prediction, neighbours, current, stride, flags, left && top);
}

}  // namespace orx::dsp::model
