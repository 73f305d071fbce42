/*
 * Draws random input for the deblocking checks, steered toward the limits where the filter's
 * decisions change. The threshold record must be drawn first, because its alpha and beta then set
 * the steps and roughness of the edge samples. Strength words are drawn independently of both.
 */
#include "tests/venc/dsp/check/h264_edges.h"

#include <algorithm>

namespace orx::dsp::check {

void DrawH264Edges(Rng& rng, uint8_t* p0, uint8_t* q0, std::ptrdiff_t across, std::ptrdiff_t along,
                   int lines, int alpha, int beta) {
  for (int i = 0; i < lines; ++i) {
    const int base = rng.Uniform(0, 255);
    // The step across the edge: near alpha, near the strong-filter limit, or anywhere.
    int step;
    // With alpha 40, case 0 gives 38..41 and case 1 gives 10..13, on both sides of the limits 40
    // and 12.
    switch (rng.Uniform(0, 3)) {
      case 0: step = alpha + rng.Uniform(-2, 1); break;
      case 1: step = (alpha >> 2) + 2 + rng.Uniform(-2, 1); break;
      case 2: step = rng.Uniform(0, std::max(alpha, 1)); break;
      default: step = rng.Uniform(0, 255); break;
    }
    if (rng.Chance(50)) step = -step;
    // Roughness of each side: around beta, so ap, aq and the beta tests go either way.
    const int roughness = rng.Chance(70) ? std::max(beta, 1) + 1 : rng.Uniform(0, 40);
    for (int k = 0; k < 4; ++k) {
      // The factor 0 keeps roughness off p0 and q0, so they differ by exactly step unless clamping
      // shortens it: base 250 and step 40 give 255, a step of 5.
      const int pv = base + rng.Uniform(-roughness, roughness) * (k == 0 ? 0 : 1);
      const int qv = base + step + rng.Uniform(-roughness, roughness) * (k == 0 ? 0 : 1);
      p0[i * along - k * across] = static_cast<uint8_t>(std::clamp(pv, 0, 255));
      q0[i * along + k * across] = static_cast<uint8_t>(std::clamp(qv, 0, 255));
    }
  }
}

void DrawThresholdRecord(Rng& rng, uint8_t record[8]) {
  const int alpha = rng.Chance(10) ? 0 : rng.Uniform(4, 255);
  const int beta = alpha == 0 ? 0 : rng.Uniform(2, std::min(alpha, 18));
  const int tc1 = alpha == 0 ? 0 : rng.Uniform(0, 13);
  const int tc2 = std::min(25, tc1 + rng.Uniform(0, 4));
  const int tc3 = std::min(25, tc2 + rng.Uniform(0, 8));
  const uint8_t r[8] = {uint8_t(alpha), uint8_t(beta), 0, uint8_t(tc1), uint8_t(tc2), uint8_t(tc3), uint8_t(tc3), 0};
  std::copy(r, r + 8, record);
}

uint32_t DrawStrengths(Rng& rng) {
  if (rng.Chance(25)) return 0x04040404;
  uint32_t word = 0;
  // Draw k fills byte k from the low end: 1, 0, 3, 2 give 0x02030001.
  for (int k = 0; k < 4; ++k) word |= static_cast<uint32_t>(rng.Uniform(0, 3)) << (8 * k);
  return word;
}

}  // namespace orx::dsp::check
