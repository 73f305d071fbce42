#pragma once
// Edges for the H.264 deblocking checks: lines of eight samples p3..p0 | q0..q3 across an edge,
// drawn so that the edge test and the ap, aq and strong-filter tests pass and fail in about
// equal numbers, and threshold records as the encoder's table holds them.
#include <cstddef>
#include <cstdint>

#include "tests/venc/dsp/check/harness.h"

namespace orx::dsp::check {

// Draws `lines` lines; p0 of line i is at p0 + i * along, p_k k * across before it, q_k
// k * across after q0 + i * along.
void DrawH264Edges(Rng& rng, uint8_t* p0, uint8_t* q0, std::ptrdiff_t across, std::ptrdiff_t along,
                   int lines, int alpha, int beta);

// A threshold record within the encoder's contract: alpha 0 or 4..255, 2 <= beta <= alpha,
// tC0 rising with bS (0..25), byte 6 a copy of byte 5, bytes 2 and 7 zero.
void DrawThresholdRecord(Rng& rng, uint8_t record[8]);

// A strength word the encoder passes: 0x04040404 or bytes of 0..3.
uint32_t DrawStrengths(Rng& rng);

}  // namespace orx::dsp::check
