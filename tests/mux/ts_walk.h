#pragma once
// An independent walk over a transport stream: PCR spacing, PAT/PMT repetition, continuity
// counters, reserved bits and PES lengths, and each PID's time stamps against the PCR clock.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orx::mux::test {

// The time stamps of one PID's PES packets. The lead is a PES packet's decoding time (its DTS,
// else its PTS) less the time its first packet arrives on the clock interpolated between PCRs:
// a decoder holds every access unit between 0 and 1 s. Packets outside the first and last PCR
// have no defined arrival and are not counted.
struct TsPidTiming {
  size_t stamps = 0;
  double minLeadMs = 0;
  double maxLeadMs = 0;
  double maxPtsGapMs = 0;  // between consecutive PTS in presentation order
};

struct TsWalk {
  size_t packets = 0;
  std::vector<std::string> faults;   // everything found wrong, one line each
  double maxPcrGapMs = 0;
  double maxTableGapMs = 0;           // between PATs, on the PCR clock
  size_t pcrCount = 0;
  size_t patCount = 0;
  size_t pmtCount = 0;
  uint32_t pmtPcrPid = 0;
  std::map<uint32_t, TsPidTiming> timing;  // by PID
};

TsWalk WalkTransportStream(const std::vector<uint8_t>& bytes);

}  // namespace orx::mux::test
