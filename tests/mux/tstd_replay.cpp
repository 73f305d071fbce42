#include "tests/mux/tstd_replay.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace orx::mux::test {
// The model's own names, apart from the program stream replay's beside it in a unity build.
namespace tstd {
namespace {

constexpr size_t kPacket = 188;
constexpr double kTicksPerSecond = 27e6;
constexpr double kTransportBufferBytes = 512;
// The stamps count whole 90 kHz ticks: a unit is late only past one tick.
constexpr double kLateTolerance = 300;
// The PCR stamps the byte holding its base's last bit: byte 10 of its packet.
constexpr size_t kPcrByte = 10;
constexpr double kAudioLeakRate = 2e6 / 8;
// Main buffers of audio: MPEG audio and AAC (up to two channels) 3584 bytes, AC-3 2592.
constexpr size_t kMpegAudioBuffer = 3584;
constexpr size_t kAc3Buffer = 2592;

uint64_t StampAt(const uint8_t* f) {
  return (static_cast<uint64_t>(f[0] >> 1) & 7) << 30 | static_cast<uint64_t>(f[1]) << 22 |
         static_cast<uint64_t>(f[2] >> 1) << 15 | static_cast<uint64_t>(f[3]) << 7 | f[4] >> 1;
}

// MPEG-2 video's Main profile bounds by level (the low nibble of profile_and_level_indication):
// the most bits per second and the largest VBV buffer in bits.
struct VideoLevel {
  double maxBitRate;
  double maxBufferBits;
};
VideoLevel Mpeg2Level(int level) {
  switch (level) {
    case 10: return {4e6, 475136};
    case 6: return {60e6, 7340032};
    case 4: return {80e6, 9781248};
    default: return {15e6, 1835008};  // Main Level (8), and MPEG-1 held to it
  }
}

// H.264's level limits: MaxBR in 1000 bit/s and MaxCPB in 1000 bits, by level_idc (9 for 1b).
VideoLevel H264Level(int levelIdc) {
  struct Row {
    int idc;
    double maxBr;
    double maxCpb;
  };
  static constexpr Row kRows[] = {{9, 128, 350},        {10, 64, 175},        {11, 192, 500},
                                  {12, 384, 1000},      {13, 768, 2000},      {20, 2000, 2000},
                                  {21, 4000, 4000},     {22, 4000, 4000},     {30, 10000, 10000},
                                  {31, 14000, 14000},   {32, 20000, 20000},   {40, 20000, 25000},
                                  {41, 50000, 62500},   {42, 50000, 62500},   {50, 135000, 135000},
                                  {51, 240000, 240000}, {52, 240000, 240000}};
  for (const Row& row : kRows)
    if (row.idc == levelIdc) return {row.maxBr * 1000, row.maxCpb * 1000};
  return {0, 0};
}

// The NAL HRD factor on the VCL limits by profile_idc.
double H264NalFactor(int profileIdc) {
  switch (profileIdc) {
    case 100: return 1.25;
    case 110: return 3.0;
    case 122: case 244: return 4.0;
    default: return 1.2;
  }
}

bool StartCode(const std::vector<uint8_t>& es, size_t at) {
  return at + 4 <= es.size() && es[at] == 0 && es[at + 1] == 0 && es[at + 2] == 1;
}

struct Unit {
  size_t firstByte = 0;  // in the stream's elementary byte count
  double decodeTicks = 0;
  double firstArrival = 0;
  double lastExit = 0;
};

// One packet's elementary bytes entering the main buffer when the packet has left the transport
// buffer.
struct Entry {
  double at = 0;
  size_t bytes = 0;
};

struct StreamState {
  TstdStreamReplay report;
  std::vector<uint8_t> es;  // the first payload bytes of the stream, for its level
  size_t esBytes = 0;
  int lastCounter = -1;
  bool inPes = false;
  size_t pesHeaderLeft = 0;  // PES header bytes still to skip in the next packet
  double transportFill = 0;
  double transportFreeAt = 0;  // when the transport buffer has sent all it holds
  std::vector<Unit> units;
  std::vector<Entry> entries;
};

class Replayer {
 public:
  explicit Replayer(const std::vector<uint8_t>& file) : file_(file) {}

  TstdReplay Run() {
    if (file_.size() % kPacket != 0) Problem(file_.size(), "a size that is no multiple of 188");
    replay_.packets = file_.size() / kPacket;
    ReadTables();
    GatherStreamHeads();
    for (auto& [pid, stream] : streams_) SetBounds(stream);
    CollectPcrs();
    if (pcrs_.size() < 2) {
      Problem(0, "fewer than two PCRs: no arrival clock");
      return replay_;
    }
    WalkPackets();
    for (auto& [pid, stream] : streams_) Evaluate(stream);
    for (auto& [pid, stream] : streams_) replay_.streams[pid] = stream.report;
    return replay_;
  }

 private:
  void Problem(size_t offset, const std::string& what) {
    if (replay_.problems.size() < 20) replay_.problems.push_back("byte " + std::to_string(offset) + ": " + what);
  }

  const uint8_t* Packet(size_t index) const { return file_.data() + index * kPacket; }
  static uint32_t Pid(const uint8_t* p) { return (p[1] & 0x1Fu) << 8 | p[2]; }
  // Where a packet's payload begins, kPacket when it has none.
  static size_t PayloadStart(const uint8_t* p) {
    const uint32_t control = (p[3] >> 4) & 3;
    if (!(control & 1)) return kPacket;
    return (control & 2) ? std::min<size_t>(kPacket, 5 + p[4]) : 4;
  }
  static bool HasPcr(const uint8_t* p) { return (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x10); }

  // The PMT's PID from the first PAT, the PCR PID and the streams from the first PMT.
  void ReadTables() {
    for (size_t k = 0; k < replay_.packets; ++k) {
      const uint8_t* p = Packet(k);
      if (p[0] != 0x47 || !(p[1] & 0x40)) continue;
      const size_t start = PayloadStart(p);
      if (start + 1 >= kPacket) continue;
      const uint8_t* section = p + start + 1 + p[start];
      if (section + 12 > p + kPacket) continue;
      const size_t length = static_cast<size_t>((section[1] & 0x0F) << 8 | section[2]);
      if (section + 3 + length > p + kPacket) continue;
      if (Pid(p) == 0 && section[0] == 0x00 && pmtPid_ == 0 && length >= 13) {
        pmtPid_ = (section[10] & 0x1Fu) << 8 | section[11];
      } else if (pmtPid_ != 0 && Pid(p) == pmtPid_ && section[0] == 0x02) {
        replay_.pcrPid = (section[8] & 0x1Fu) << 8 | section[9];
        size_t at = 12 + static_cast<size_t>((section[10] & 0x0F) << 8 | section[11]);
        while (at + 5 <= 3 + length - 4) {
          const uint32_t pid = (section[at + 1] & 0x1Fu) << 8 | section[at + 2];
          StreamState& stream = streams_[pid];
          stream.report.pid = pid;
          stream.report.streamType = section[at];
          at += 5 + static_cast<size_t>((section[at + 3] & 0x0F) << 8 | section[at + 4]);
        }
        return;
      }
    }
    Problem(0, "no PAT and PMT");
  }

  // The first payload bytes of each stream, where its sequence header or parameter set lies.
  void GatherStreamHeads() {
    for (size_t k = 0; k < replay_.packets; ++k) {
      const uint8_t* p = Packet(k);
      auto found = streams_.find(Pid(p));
      if (p[0] != 0x47 || found == streams_.end() || found->second.es.size() >= 4096) continue;
      const size_t start = PayloadStart(p);
      if (start < kPacket) found->second.es.insert(found->second.es.end(), p + start, p + kPacket);
    }
  }

  void CollectPcrs() {
    for (size_t k = 0; k < replay_.packets; ++k) {
      const uint8_t* p = Packet(k);
      if (p[0] != 0x47 || Pid(p) != replay_.pcrPid || !HasPcr(p)) continue;
      const uint64_t base = static_cast<uint64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7;
      const double ticks = static_cast<double>(base * 300 + ((p[10] & 1u) << 8 | p[11]));
      const size_t byte = k * kPacket + kPcrByte;
      if (!pcrs_.empty()) {
        const auto& [lastByte, lastTicks] = pcrs_.back();
        if (ticks <= lastTicks) {
          Problem(byte, ticks < lastTicks ? "the PCR goes back" : "the PCR stands still");
          continue;
        }
        const double rate = static_cast<double>(byte - lastByte) * kTicksPerSecond / (ticks - lastTicks);
        replay_.minRate = replay_.minRate == 0 ? rate : std::min(replay_.minRate, rate);
        replay_.maxRate = std::max(replay_.maxRate, rate);
        replay_.maxPcrGapMs = std::max(replay_.maxPcrGapMs, (ticks - lastTicks) / 27000.0);
      }
      pcrs_.emplace_back(byte, ticks);
    }
    replay_.pcrCount = pcrs_.size();
  }

  // A byte's arrival: between the PCRs around it at the rate they state; before the first and
  // after the last at the rate of the nearest two.
  double Arrival(size_t byte) const {
    auto it = std::upper_bound(pcrs_.begin(), pcrs_.end(), byte,
                               [](size_t value, const std::pair<size_t, double>& pcr) { return value < pcr.first; });
    size_t k = static_cast<size_t>(it - pcrs_.begin());
    k = std::clamp<size_t>(k, 1, pcrs_.size() - 1);
    const auto& [b0, t0] = pcrs_[k - 1];
    const auto& [b1, t1] = pcrs_[k];
    return t0 + (static_cast<double>(byte) - static_cast<double>(b0)) * (t1 - t0) / static_cast<double>(b1 - b0);
  }

  void WalkPackets() {
    // (Arrivals before the first PCR may lie before 0.)
    bool patSeen = false;
    bool pmtSeen = false;
    double lastPat = 0;
    double lastPmt = 0;
    for (size_t k = 0; k < replay_.packets; ++k) {
      const uint8_t* p = Packet(k);
      const size_t offset = k * kPacket;
      if (p[0] != 0x47) {
        Problem(offset, "no sync byte");
        continue;
      }
      const uint32_t pid = Pid(p);
      // Null packets, and the service information PIDs below the program's (ffmpeg's SDT).
      if (pid == 0x1FFF || (pid > 0 && pid < 0x20)) continue;
      const double arrival = Arrival(offset);
      if (pid == 0 || pid == pmtPid_) {
        double& last = pid == 0 ? lastPat : lastPmt;
        bool& seen = pid == 0 ? patSeen : pmtSeen;
        double& gap = pid == 0 ? replay_.maxPatGapMs : replay_.maxPmtGapMs;
        if (seen) gap = std::max(gap, (arrival - last) / 27000.0);
        last = arrival;
        seen = true;
        CheckCounter(pid, p);
        continue;
      }
      auto found = streams_.find(pid);
      if (found == streams_.end()) {
        Problem(offset, "a packet on PID " + std::to_string(pid) + ", which the PMT does not list");
        continue;
      }
      if (!pmtSeen) Problem(offset, "a stream's packet before the first PMT");
      CheckCounter(pid, p);
      Transport(found->second, p, offset);
    }
  }

  void CheckCounter(uint32_t pid, const uint8_t* p) {
    int& last = counters_.try_emplace(pid, -1).first->second;
    const bool payload = (p[3] & 0x10) != 0;
    const int counter = p[3] & 15;
    if (last >= 0 && counter != (payload ? (last + 1) & 15 : last)) ++replay_.continuityErrors;
    last = counter;
  }

  // One packet through the stream's transport buffer: its 188 bytes come in at the transport
  // rate while the buffer leaks at the stream's rate; its elementary bytes reach the main buffer
  // as the last of them leaves.
  void Transport(StreamState& stream, const uint8_t* p, size_t offset) {
    TstdStreamReplay& r = stream.report;
    if (r.leakRate == 0) return;
    ++r.packets;
    const double first = Arrival(offset);
    const double last = Arrival(offset + kPacket - 1);
    const double ticksPerLeakedByte = kTicksPerSecond / r.leakRate;
    const double held = std::max(0.0, (stream.transportFreeAt - first) / ticksPerLeakedByte);
    const double leakedMeanwhile = std::min(held + kPacket, (last - first) / ticksPerLeakedByte);
    const double fill = held + kPacket - leakedMeanwhile;
    r.transportMaxFill = std::max(r.transportMaxFill, fill);
    if (fill > kTransportBufferBytes + 1e-6) ++r.transportOverflows;
    stream.transportFreeAt = std::max(std::max(stream.transportFreeAt, first) + kPacket * ticksPerLeakedByte,
                                      last + ticksPerLeakedByte);
    const double exit = stream.transportFreeAt;

    size_t at = PayloadStart(p);
    if (at >= kPacket) return;
    if (p[1] & 0x40) {
      const uint8_t* pes = p + at;
      if (at + 9 > kPacket || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) {
        Problem(offset, "a unit start without a PES header");
        return;
      }
      const size_t headerLength = 9 + static_cast<size_t>(pes[8]);
      if ((pes[7] & 0x80) && at + 14 <= kPacket) {
        const uint64_t stamp = StampAt(pes + ((pes[7] & 0x40) && at + 19 <= kPacket ? 14 : 9));
        stream.units.push_back({stream.esBytes, static_cast<double>(stamp) * 300.0, first, 0});
      }
      stream.inPes = true;
      stream.pesHeaderLeft = headerLength;
    }
    if (!stream.inPes) return;
    const size_t skip = std::min(stream.pesHeaderLeft, kPacket - at);
    stream.pesHeaderLeft -= skip;
    at += skip;
    const size_t bytes = kPacket - at;
    if (bytes == 0) return;
    stream.esBytes += bytes;
    stream.entries.push_back({exit, bytes});
    if (!stream.units.empty()) stream.units.back().lastExit = exit;
  }

  // The transport buffer's leak and the main buffer's size by stream type.
  void SetBounds(StreamState& stream) {
    TstdStreamReplay& r = stream.report;
    switch (r.streamType) {
      case 0x01: case 0x02: {
        int level = 8;
        for (size_t i = 0; i + 6 <= stream.es.size(); ++i)
          if (StartCode(stream.es, i) && stream.es[i + 3] == 0xB5 && (stream.es[i + 4] >> 4) == 1) {
            level = stream.es[i + 5] >> 4;
            break;
          }
        const VideoLevel bounds = Mpeg2Level(level);
        r.leakRate = 1.2 * bounds.maxBitRate / 8;
        r.mainBufferSize = static_cast<size_t>((0.004 * bounds.maxBitRate + bounds.maxBitRate / 750 + bounds.maxBufferBits) / 8);
        break;
      }
      case 0x1B: {
        VideoLevel bounds{0, 0};
        double factor = 1.2;
        for (size_t i = 0; i + 7 <= stream.es.size(); ++i)
          if (StartCode(stream.es, i) && (stream.es[i + 3] & 0x1F) == 7) {
            factor = H264NalFactor(stream.es[i + 4]);
            const bool level1b = stream.es[i + 6] == 11 && (stream.es[i + 5] & 0x10) && stream.es[i + 4] < 100;
            bounds = H264Level(level1b ? 9 : stream.es[i + 6]);
            break;
          }
        if (bounds.maxBitRate == 0) {
          Problem(0, "H.264 on PID " + std::to_string(r.pid) + " without a sequence parameter set of a known level");
          return;
        }
        const double rate = factor * bounds.maxBitRate;
        const double muxRate = std::max(rate, 2e6);
        r.leakRate = rate / 8;
        r.mainBufferSize = static_cast<size_t>((0.004 * muxRate + muxRate / 750 + factor * bounds.maxBufferBits) / 8);
        break;
      }
      case 0x03: case 0x04: case 0x0F:
        r.leakRate = kAudioLeakRate;
        r.mainBufferSize = kMpegAudioBuffer;
        break;
      case 0x81:
        r.leakRate = kAudioLeakRate;
        r.mainBufferSize = kAc3Buffer;
        break;
      default:
        Problem(0, "stream type " + std::to_string(r.streamType) + " on PID " + std::to_string(r.pid) +
                       " is not modelled");
        break;
    }
  }

  void Evaluate(StreamState& stream) {
    TstdStreamReplay& r = stream.report;
    if (stream.units.empty()) {
      if (r.leakRate != 0) Problem(0, "PID " + std::to_string(r.pid) + " carries no stamped PES packet");
      return;
    }
    std::vector<Unit>& units = stream.units;
    r.units = units.size();
    for (size_t k = 1; k < units.size(); ++k)
      if (units[k].decodeTicks < units[k - 1].decodeTicks)
        Problem(0, "decoding times go back on PID " + std::to_string(r.pid) + " at unit " + std::to_string(k));
    r.minLeadMs = r.maxLeadMs = (units[0].decodeTicks - units[0].firstArrival) / 27000.0;
    for (const Unit& unit : units) {
      const double lead = (unit.decodeTicks - unit.firstArrival) / 27000.0;
      r.minLeadMs = std::min(r.minLeadMs, lead);
      r.maxLeadMs = std::max(r.maxLeadMs, lead);
      if (unit.lastExit > unit.decodeTicks + kLateTolerance) {
        ++r.underflows;
        r.worstLateMs = std::max(r.worstLateMs, (unit.lastExit - unit.decodeTicks) / 27000.0);
      }
    }
    // The main buffer's fill: bytes that left the transport buffer by t, less the units decoded
    // before t, looked at after every entry and just before every decoding.
    std::vector<size_t> unitEnd(units.size());
    for (size_t k = 0; k < units.size(); ++k) unitEnd[k] = k + 1 < units.size() ? units[k + 1].firstByte : stream.esBytes;
    std::vector<size_t> enteredBy(stream.entries.size());
    for (size_t k = 0; k < stream.entries.size(); ++k)
      enteredBy[k] = (k == 0 ? 0 : enteredBy[k - 1]) + stream.entries[k].bytes;
    auto entered = [&](double t, bool atToo) {
      auto it = std::upper_bound(stream.entries.begin(), stream.entries.end(), t, [&](double value, const Entry& entry) {
        return atToo ? value < entry.at : value <= entry.at;
      });
      return it == stream.entries.begin() ? size_t{0} : enteredBy[static_cast<size_t>(it - stream.entries.begin()) - 1];
    };
    auto removedBefore = [&](double t) {
      size_t removed = 0;
      for (size_t k = 0; k < units.size() && units[k].decodeTicks < t; ++k) removed = unitEnd[k];
      return removed;
    };
    auto consider = [&](size_t fill) {
      r.mainMaxFill = std::max(r.mainMaxFill, fill);
      if (fill > r.mainBufferSize) {
        ++r.mainOverflows;
        r.worstMainOverflowBytes = std::max(r.worstMainOverflowBytes, fill - r.mainBufferSize);
      }
    };
    for (const Entry& entry : stream.entries) {
      const size_t in = entered(entry.at, true);
      const size_t out = removedBefore(entry.at);
      consider(in > out ? in - out : 0);
    }
    for (const Unit& unit : units) {
      const size_t in = entered(unit.decodeTicks, false);
      const size_t out = removedBefore(unit.decodeTicks);
      consider(in > out ? in - out : 0);
    }
  }

  const std::vector<uint8_t>& file_;
  TstdReplay replay_;
  uint32_t pmtPid_ = 0;
  std::vector<std::pair<size_t, double>> pcrs_;  // the byte each PCR stamps, its 27 MHz value
  std::map<uint32_t, StreamState> streams_;
  std::map<uint32_t, int> counters_;
};

}  // namespace
}  // namespace tstd

TstdReplay ReplayTstd(const std::vector<uint8_t>& file) { return tstd::Replayer(file).Run(); }

std::string DescribeTstd(const TstdReplay& replay) {
  std::ostringstream out;
  out << replay.packets << " packets; " << replay.pcrCount << " PCRs on PID " << replay.pcrPid << ", at most "
      << replay.maxPcrGapMs << " ms apart, rate " << replay.minRate << ".." << replay.maxRate
      << " bytes/s; PAT at most " << replay.maxPatGapMs << " ms apart, PMT " << replay.maxPmtGapMs << " ms; "
      << replay.continuityErrors << " continuity errors";
  for (const auto& [pid, s] : replay.streams) {
    out << "\n  PID " << pid << " (type 0x" << std::hex << static_cast<int>(s.streamType) << std::dec << "): "
        << s.packets << " packets, " << s.units << " units; transport buffer fullest " << s.transportMaxFill
        << " of 512 bytes (" << s.transportOverflows << " overflows, leak " << s.leakRate
        << " bytes/s); main buffer fullest " << s.mainMaxFill << " of " << s.mainBufferSize << " bytes ("
        << s.mainOverflows << " overflows, worst " << s.worstMainOverflowBytes << " bytes); " << s.underflows
        << " units late (worst " << s.worstLateMs << " ms); lead " << s.minLeadMs << ".." << s.maxLeadMs << " ms";
  }
  for (const std::string& problem : replay.problems) out << "\n  " << problem;
  return out.str();
}

}  // namespace orx::mux::test
