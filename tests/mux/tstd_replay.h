#pragma once
// A replay of a transport stream through the transport decoder's buffers, read from the file's
// own bytes alone: the PCRs on the program's PCR PID give every byte its arrival time (between two
// PCRs at the constant rate they state), every packet of an elementary stream's PID enters its
// 512-byte transport buffer, which leaks at the stream's rate into the stream's main buffer (video:
// the multiplexing and elementary buffers taken as one), and each access unit leaves the main
// buffer at its decoding time. An access unit is what a PES packet with a stamp begins, up to the
// next such packet: the multiplexer under test sends one a packet, and ffmpeg does when asked.
// Beside the buffers: PCR spacing, continuity counters, PAT and PMT repetition. Nothing here
// shares code with the multiplexer.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orx::mux::test {

struct TstdStreamReplay {
  uint32_t pid = 0;
  uint8_t streamType = 0;
  // The model's bounds: the transport buffer's leak rate (bytes per second) and the main buffer's
  // size (bytes).
  double leakRate = 0;
  size_t mainBufferSize = 0;
  size_t packets = 0;
  size_t units = 0;
  // The transport buffer: its fullest, and how often it held more than its 512 bytes.
  double transportMaxFill = 0;
  size_t transportOverflows = 0;
  // The main buffer: its fullest, how often past its size and by how many bytes at most.
  size_t mainMaxFill = 0;
  size_t mainOverflows = 0;
  size_t worstMainOverflowBytes = 0;
  // Units whose last byte left the transport buffer after their decoding time, the worst by (ms).
  size_t underflows = 0;
  double worstLateMs = 0;
  // A unit's decoding time less the arrival of its first byte (ms): below 0 it is late before it
  // begins, above 1000 it stays in the decoder longer than the model allows.
  double minLeadMs = 0;
  double maxLeadMs = 0;
};

struct TstdReplay {
  size_t packets = 0;
  uint32_t pcrPid = 0;
  size_t pcrCount = 0;
  double maxPcrGapMs = 0;
  // The transport rate the PCRs state between each two (bytes per second), least and most.
  double minRate = 0;
  double maxRate = 0;
  // On the arrival clock: the longest time between two PATs and between two PMTs (ms).
  double maxPatGapMs = 0;
  double maxPmtGapMs = 0;
  size_t continuityErrors = 0;
  std::map<uint32_t, TstdStreamReplay> streams;  // by PID
  // What the replay could not read or found broken in the stream's structure: each line names
  // the place and why (PCRs that go back or stand still, a PES packet before the PMT, ...).
  std::vector<std::string> problems;
};

TstdReplay ReplayTstd(const std::vector<uint8_t>& file);

// One line for the clock and tables, one per stream.
std::string DescribeTstd(const TstdReplay& replay);

}  // namespace orx::mux::test
