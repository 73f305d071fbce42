/*
 * Checks a transport stream in two passes over its 188-byte packets. The first collects the PCRs,
 * because the arrival time of a packet is interpolated and needs the PCR after it as well as the
 * one before. The second keeps one state per PID and checks counters, adaptation fields, tables
 * and PES lengths as it goes, adding faults and measured gaps to the result. PES packets still
 * open at the end are settled after the last packet.
 */
#include "tests/mux/ts_walk.h"

#include <algorithm>
#include <map>

namespace orx::mux::test {
namespace {

struct PidState {
  // -1 until the PID's first packet, which has no earlier counter to be compared with.
  int lastCounter = -1;
  bool inPes = false;
  int64_t pesDeclared = -1;  // bytes after the length field, -1 unbounded
  int64_t pesSeen = 0;
  std::vector<double> ptsMs;
};

}  // namespace

// PCR values by packet index, for the time of the packets between them.
std::vector<std::pair<size_t, double>> CollectPcr(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<size_t, double>> pcr;
  for (size_t at = 0, index = 0; at + 188 <= bytes.size(); at += 188, ++index) {
    const uint8_t* p = bytes.data() + at;
    // The index also counts packets that fail this test, so it matches the packet count of the
    // walk.
    if (p[0] == 0x47 && (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x10)) {
      const uint64_t base = static_cast<uint64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7;
      // 27 MHz ticks to milliseconds: base 90000 with extension 0 is 27000000 ticks, or 1000 ms.
      pcr.emplace_back(index, static_cast<double>(base * 300 + ((p[10] & 1u) << 8 | p[11])) / 27000.0);
    }
  }
  return pcr;
}

// Linear between the two PCRs around the packet: with 100 ms at packet 10 and 140 ms at packet 30,
// packet 15 arrives at 110 ms. Outside the first and last PCR the nearest pair is extended, and a
// lone PCR gives its own time to every packet.
double PacketTime(const std::vector<std::pair<size_t, double>>& pcr, size_t index) {
  if (pcr.size() < 2) return pcr.empty() ? 0 : pcr[0].second;
  size_t k = 1;
  while (k + 1 < pcr.size() && pcr[k].first < index) ++k;
  const auto& [i0, t0] = pcr[k - 1];
  const auto& [i1, t1] = pcr[k];
  return t0 + (t1 - t0) * (static_cast<double>(index) - i0) / static_cast<double>(i1 - i0);
}

TsWalk WalkTransportStream(const std::vector<uint8_t>& bytes) {
  TsWalk walk;
  const auto pcrByPacket = CollectPcr(bytes);
  std::map<uint32_t, PidState> pids;
  double clockMs = -1;
  double lastPcrMs = -1;
  size_t lastPcrPacket = 0;
  double lastPatClock = -1;
  auto fault = [&](const std::string& text) {
    // The cap keeps a badly broken stream from flooding the test output.
    if (walk.faults.size() < 20) walk.faults.push_back("packet " + std::to_string(walk.packets) + ": " + text);
  };
  auto closePes = [&](PidState& state, uint32_t pid) {
    if (state.inPes && state.pesDeclared >= 0 && state.pesSeen != state.pesDeclared)
      fault("PES on PID " + std::to_string(pid) + " declared " + std::to_string(state.pesDeclared) + " bytes, carried " +
            std::to_string(state.pesSeen));
    state.inPes = false;
  };
  if (bytes.size() % 188 != 0) walk.faults.push_back("size is not a multiple of 188");
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188, ++walk.packets) {
    const uint8_t* p = bytes.data() + at;
    if (p[0] != 0x47) {
      fault("no sync byte");
      continue;
    }
    const bool unitStart = p[1] & 0x40;
    const uint32_t pid = (p[1] & 0x1F) << 8 | p[2];
    const uint32_t control = (p[3] >> 4) & 3;
    const int counter = p[3] & 15;
    if (pid == 0x1FFF) continue;
    PidState& state = pids[pid];
    const bool payload = control & 1;
    if (state.lastCounter >= 0) {
      // The counter moves only with payload and wraps from 15 to 0; a packet with an adaptation
      // field alone repeats the last value.
      const int expected = payload ? (state.lastCounter + 1) & 15 : state.lastCounter;
      if (counter != expected) fault("counter " + std::to_string(counter) + " on PID " + std::to_string(pid));
    }
    state.lastCounter = counter;
    size_t start = 4;
    if (control & 2) {
      const size_t length = p[4];
      if (length > 183) fault("adaptation field too long");
      if (length > 0 && (p[5] & 0x10)) {
        const uint64_t base = static_cast<uint64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7;
        const uint32_t extension = (p[10] & 1u) << 8 | p[11];
        if ((p[10] & 0x7E) != 0x7E) fault("PCR reserved bits");
        const double pcrMs = static_cast<double>(base * 300 + extension) / 27000.0;
        if (lastPcrMs >= 0) {
          if (pcrMs < lastPcrMs) fault("PCR goes back");
          // The packets between two PCRs take time to arrive at any mux rate.
          if (pcrMs == lastPcrMs && walk.packets > lastPcrPacket)
            fault("PCR stands still over " + std::to_string(walk.packets - lastPcrPacket) + " packets");
          walk.maxPcrGapMs = std::max(walk.maxPcrGapMs, pcrMs - lastPcrMs);
        }
        lastPcrMs = pcrMs;
        lastPcrPacket = walk.packets;
        ++walk.pcrCount;
        // The PMT's PCR PID is 0 until a PMT has been read, so PCRs ahead of it are not held to
        // it.
        if (pid != walk.pmtPcrPid && walk.pmtPcrPid != 0) fault("PCR on a PID the PMT does not name");
      }
      // Stuffing begins after the flags byte, or at byte 12 when a PCR fills bytes 6 to 11.
      for (size_t i = 6 + ((p[5] & 0x10) ? 6 : 0); length > 1 && i < 5 + length; ++i)
        if (p[i] != 0xFF) {
          fault("adaptation stuffing is not 0xFF");
          break;
        }
      start = 5 + length;
    }
    if (!payload || start >= 188) continue;
    const uint8_t* data = p + start;
    const size_t size = 188 - start;
    if (pid == 0 || pid == 0x01D0) {
      // The first payload byte is the pointer field, the number of bytes to skip before the
      // section.
      const uint8_t* section = data + 1 + data[0];
      if ((section[1] & 0x30) != 0x30 || (section[5] & 0xC0) != 0xC0) fault("table reserved bits");
      if (pid == 0) {
        ++walk.patCount;
        if ((section[10] & 0xE0) != 0xE0) fault("PAT PID reserved bits");
        clockMs = PacketTime(pcrByPacket, walk.packets);
        if (lastPatClock >= 0) walk.maxTableGapMs = std::max(walk.maxTableGapMs, clockMs - lastPatClock);
        lastPatClock = clockMs;
      } else {
        ++walk.pmtCount;
        walk.pmtPcrPid = (section[8] & 0x1F) << 8 | section[9];
        if ((section[8] & 0xE0) != 0xE0 || (section[10] & 0xF0) != 0xF0) fault("PMT reserved bits");
      }
      continue;
    }
    if (unitStart) {
      closePes(state, pid);
      if (!(data[0] == 0 && data[1] == 0 && data[2] == 1)) fault("unit start without a PES header");
      // 19 bytes hold the 9 fixed header bytes and two 5-byte stamps, so a DTS can be read as
      // well.
      const bool hasPts = size >= 19 && (data[7] & 0x80);
      const bool hasDts = hasPts && (data[7] & 0x40);
      const bool clocked = !pcrByPacket.empty() && walk.packets >= pcrByPacket.front().first &&
                           walk.packets <= pcrByPacket.back().first;
      if (hasPts) state.ptsMs.push_back(PesStampMs(data + 9));
      if (hasPts && clocked) {
        // Decoding time less arrival, so a negative lead is a late unit; without a DTS the PTS
        // stands for it.
        walk.timing[pid].AddLead(PesStampMs(data + (hasDts ? 14 : 9)) - PacketTime(pcrByPacket, walk.packets));
      }
      const int64_t length = data[4] << 8 | data[5];
      state.inPes = true;
      state.pesDeclared = length == 0 ? -1 : length;
      // The declared length starts after the 6 bytes of start code, stream id and length: a full
      // 184-byte payload counts 178.
      state.pesSeen = static_cast<int64_t>(size) - 6;
    } else {
      state.pesSeen += static_cast<int64_t>(size);
    }
    if (state.pesDeclared >= 0 && state.pesSeen > state.pesDeclared) {
      fault("PES payload past its declared length on PID " + std::to_string(pid));
      // Treated as unbounded from here, so one overrun is not reported again by later packets or
      // on closing.
      state.pesDeclared = -1;
    }
  }
  for (auto& [pid, state] : pids) {
    // No further unit start closes the last PES of a PID, so a truncated one shows up only here.
    closePes(state, pid);
    if (state.ptsMs.size() > 1) walk.timing[pid].maxPtsGapMs = LargestGapMs(state.ptsMs);
  }
  return walk;
}

}  // namespace orx::mux::test
