#pragma once
// The time stamps of one stream's PES packets against its multiplex's clock, as the program
// and transport stream walks measure them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orx::mux::test {

// A 33-bit PTS or DTS field of a PES header, in ms.
double PesStampMs(const uint8_t* field);

// The lead is a PES packet's decoding time (its DTS, else its PTS) less the time its first byte
// arrives on the multiplex's clock: a decoder holds every access unit between 0 and 1 s.
struct PesTiming {
  size_t stamps = 0;
  double minLeadMs = 0;
  double maxLeadMs = 0;
  double maxPtsGapMs = 0;  // between consecutive PTS in presentation order

  void AddLead(double leadMs);
};

// The largest gap between consecutive stamps once sorted (presentation order); 0 for fewer
// than two.
double LargestGapMs(std::vector<double> stampsMs);

}  // namespace orx::mux::test
