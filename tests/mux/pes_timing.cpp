/*
 * Decodes 90 kHz PES time stamps to milliseconds and reduces such times to extreme leads and a
 * widest gap.
 */
#include "tests/mux/pes_timing.h"

#include <algorithm>

namespace orx::mux::test {

double PesStampMs(const uint8_t* field) {
  // The shifts drop the marker bits: 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000, so 1000 ms.
  const uint64_t value = (static_cast<uint64_t>(field[0] >> 1) & 7) << 30 | static_cast<uint64_t>(field[1]) << 22 |
                         static_cast<uint64_t>(field[2] >> 1) << 15 | static_cast<uint64_t>(field[3]) << 7 |
                         field[4] >> 1;
  return static_cast<double>(value) / 90.0;
}

void PesTiming::AddLead(double leadMs) {
  // The first lead replaces the initial 0, which would otherwise stick as the minimum of positive
  // leads; hence stamps is counted last.
  minLeadMs = stamps == 0 ? leadMs : std::min(minLeadMs, leadMs);
  maxLeadMs = stamps == 0 ? leadMs : std::max(maxLeadMs, leadMs);
  ++stamps;
}

double LargestGapMs(std::vector<double> stampsMs) {
  std::sort(stampsMs.begin(), stampsMs.end());
  double largest = 0;
  for (size_t i = 1; i < stampsMs.size(); ++i) largest = std::max(largest, stampsMs[i] - stampsMs[i - 1]);
  return largest;
}

}  // namespace orx::mux::test
