#pragma once
// The hard signals the audio sweeps code at every coding an encoder takes, and the check of the
// level each stretch comes back at.
#include <cstddef>

#include "tests/aenc/audio_oracle.h"

namespace orx::test {

// The stretches, in their order: a full-scale square wave, a sine clipped at full scale,
// silence, a tone on the left beside a silent right channel, and the two channels in opposite
// phase (nothing in mid, everything in side).
enum HardStretch { kHardSquare, kHardClipped, kHardSilence, kHardOneSide, kHardOpposite };

// `count` stretches (from the square on) of `stretch` frames each.
Pcm HardSignal(int rate, int channels, size_t stretch, int count);

// Each stretch of the source against the decoded samples (decoded frame n + lag is source frame
// n), leaving out `margin` frames at each edge: silence (and the silent side) below -80 dBFS,
// every other stretch within 3 dB of its level. Mono leaves out the two-channel stretches.
void ExpectHardStretchLevels(const Pcm& source, const Pcm& decoded, size_t stretch, int count, size_t margin,
                             std::ptrdiff_t lag);

}  // namespace orx::test
