#pragma once
// An independent walk over a transport stream: PCR spacing, PAT/PMT repetition, continuity
// counters, reserved bits and PES lengths, and each PID's time stamps against the PCR clock.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/mux/pes_timing.h"

namespace orx::mux::test {

struct TsWalk {
  size_t packets = 0;
  std::vector<std::string> faults;   // everything found wrong, one line each
  double maxPcrGapMs = 0;
  double maxTableGapMs = 0;           // between PATs, on the PCR clock
  size_t pcrCount = 0;
  size_t patCount = 0;
  size_t pmtCount = 0;
  uint32_t pmtPcrPid = 0;
  // Each PID's time stamps; a packet arrives on the clock interpolated between PCRs, and
  // packets outside the first and last PCR have no defined arrival and are not counted.
  std::map<uint32_t, PesTiming> timing;
};

TsWalk WalkTransportStream(const std::vector<uint8_t>& bytes);

}  // namespace orx::mux::test
