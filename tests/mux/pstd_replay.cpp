/*
 * Parses a program stream pack by pack, gives each payload byte an arrival time, and compares the
 * arrivals with the times at which a decoder would take the access units out. A first pass
 * collects each stream's elementary bytes, PES packet records and stated bounds. Only when the
 * whole file is read does a second pass cut the streams into units, time them and measure fill,
 * overflow and lateness. Two byte counts run side by side: positions in the elementary stream find
 * units and stamps, and positions in the buffer, which include substream headers, measure fill.
 * Times are 27 MHz ticks held as doubles. Faults in the file become entries in a problem list and
 * the replay goes on past them.
 */
#include "tests/mux/pstd_replay.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "tests/aenc/code_table_csv.h"

namespace orx::mux::test {
namespace {

constexpr double kTicksPerSecond = 27e6;
constexpr double kTicksPerStampTick = 300.0;  // 27 MHz ticks per 90 kHz tick
// The stamps count whole 90 kHz ticks: a unit is late only past one tick.
constexpr double kLateTolerance = kTicksPerStampTick;
// The SCR is the time the byte holding its base's last bit arrives: byte 8 of the pack.
constexpr size_t kScrByte = 8;

// True only when the byte after the prefix is in the file too, so callers may read the id at at +
// 3 without a check of their own.
bool StartCodeAt(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1;
}

// Joins the 33-bit stamp from its pieces of 3, 15 and 15 bits; the shifts drop the marker bits
// unchecked. The bytes 21 00 05 BF 21 give 2 << 15 | 191 << 7 | 16 = 90000, one second. The caller
// must make sure five bytes can be read.
uint64_t StampAt(const uint8_t* f) {
  return (static_cast<uint64_t>(f[0] >> 1) & 7) << 30 | static_cast<uint64_t>(f[1]) << 22 |
         static_cast<uint64_t>(f[2] >> 1) << 15 | static_cast<uint64_t>(f[3]) << 7 | f[4] >> 1;
}

// A 13-bit size whose unit is picked by the 0x20 bit: 60 20 is 32 * 1024 = 32768 bytes, C0 20 is
// 32 * 128 = 4096. The top two bits are ignored here because they differ between a system header
// entry and a PES header.
uint32_t StdBytes(uint8_t first, uint8_t second) {
  return static_cast<uint32_t>((first & 0x1F) << 8 | second) * ((first & 0x20) ? 1024u : 128u);
}

// The audio frame tables, read from the code tables kept with the tests (the CSV files of the
// MPEG audio and AC-3 standards' tables), so that the model does not retype them.
std::vector<std::vector<std::string>> ReadCodeTable(const std::string& codec, const std::string& name) {
  return orx::test::ReadCodeTableCsv(orx::test::CodeTableDir(codec), name);
}

// Keyed by the fields as a frame header codes them. Readers use find, so a combination without a
// row is reported instead of passing for a zero rate or size.
struct AudioCodeTables {
  // MPEG audio: kbit/s by (MPEG-1, layer, bitrate_index) and sample rate by (version word,
  // sampling_frequency_index); MPEG-2.5 takes the lower-frequency bit rates.
  std::map<std::tuple<bool, int, int>, int> mpegKbps;
  std::map<std::pair<int, int>, int> mpegRate;
  // AC-3: 16-bit words of a sync frame by (frmsizecod, fscod), sample rate by fscod.
  std::map<std::pair<int, int>, int> ac3Words;
  std::map<int, int> ac3Rate;
};

// The CSV files are read on the first call only and the tables shared by all later replays. Rows
// with too few columns are skipped; a cell that is not a number makes std::stoi throw.
const AudioCodeTables& CodeTables() {
  static const AudioCodeTables tables = [] {
    AudioCodeTables t;
    for (const auto& row : ReadCodeTable("mp3", "bitrate.csv")) {
      // Any first column other than MPEG-1 falls under false, which is where MpegAudioUnits looks
      // for both MPEG-2 and MPEG-2.5.
      if (row.size() >= 4) t.mpegKbps[{row[0] == "MPEG-1", std::stoi(row[1]), std::stoi(row[2])}] = std::stoi(row[3]);
    }
    for (const auto& row : ReadCodeTable("mp3", "sampling-frequency.csv")) {
      if (row.size() < 3) continue;
      // The header's version word: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5.
      const int version = row[0] == "MPEG-1" ? 3 : row[0].rfind("MPEG-2.5", 0) == 0 ? 0 : 2;
      t.mpegRate[{version, std::stoi(row[1])}] = std::stoi(row[2]);
    }
    for (const auto& row : ReadCodeTable("ac3", "frame-size.csv")) {
      // Columns 2 to 4 hold the frame sizes for fscod 0 to 2, so five columns are needed; column 1
      // is not read.
      if (row.size() < 5) continue;
      for (int fscod = 0; fscod < 3; ++fscod) t.ac3Words[{std::stoi(row[0]), fscod}] = std::stoi(row[2 + fscod]);
    }
    for (const auto& row : ReadCodeTable("ac3", "sample-rate.csv")) {
      if (row.size() >= 2) t.ac3Rate[std::stoi(row[0])] = std::stoi(row[1]);
    }
    return t;
  }();
  return tables;
}

// One PES packet's data as its stream's buffer takes it.
struct PesData {
  // esStart and esEnd count elementary bytes only, while bufferStart also counts the substream
  // headers of all packets before, so the two drift apart by 4 or 7 bytes a packet in private
  // stream 1.
  size_t esStart = 0;      // the first elementary byte (substream header left out)
  size_t esEnd = 0;
  size_t bufferStart = 0;  // the first data byte in the buffer's byte count (substream header in)
  size_t headerBytes = 0;  // the substream header at the front of the data
  // When the first data byte arrives, the substream header included; the PES header's own bytes
  // are already behind it.
  double firstArrival = 0;  // 27 MHz ticks
  double ticksPerByte = 0;
  bool hasPts = false;
  bool hasDts = false;
  uint64_t pts = 0;
  uint64_t dts = 0;
  uint32_t pstdBytes = 0;  // 0: the header states none
  size_t fileOffset = 0;

  // Also the bufferStart of the stream's next packet: a start of 0 with 4 header bytes and 2000
  // elementary bytes ends at 2004.
  size_t BufferEnd() const { return bufferStart + headerBytes + (esEnd - esStart); }
  // Takes a position in the buffer's count that lies in this packet; one below bufferStart would
  // wrap the unsigned subtraction. A packet lies in one pack, so one rate serves all its bytes.
  double ArrivalOf(size_t bufferByte) const {
    return firstArrival + static_cast<double>(bufferByte - bufferStart) * ticksPerByte;
  }
};

// An access unit: where its bytes begin in the elementary stream, where the byte its stamp belongs
// to lies (a picture's start code, an audio frame's first byte), and its decoding time.
struct Unit {
  // esStart decides what leaves the buffer with the unit and stampAt which PES packet's stamp it
  // takes. They differ for a picture with headers before it, and the two may then lie in different
  // packets.
  size_t esStart = 0;
  size_t stampAt = 0;
  double decodeTicks = 0;
  bool stamped = false;
};

// pes is in file order with esStart and bufferStart never falling, which the binary searches below
// rely on.
struct StreamState {
  PstdStreamReplay report;
  std::vector<uint8_t> es;
  std::vector<PesData> pes;
};

// Holds the state of one replay. The members only accumulate, so Run is meant to be called once on
// each object.
class Replayer {
 public:
  explicit Replayer(const std::vector<uint8_t>& file) : file_(file) {}

  PstdReplay Run() {
    size_t at = 0;
    double previousLastArrival = 0;
    double previousTicksPerByte = 0;
    bool anyPack = false;
    while (at < file_.size()) {
      // ReadPack normally stops on a pack or at the file's end, so this branch handles a file that
      // begins otherwise or has stray bytes at its end. A lone end code with no pack after it is
      // no problem.
      if (!StartCodeAt(file_, at) || file_[at + 3] != 0xBA) {
        const size_t next = FindPack(at + 1);
        if (next == file_.size() && IsEndCode(at)) break;
        Problem("file", at, "no pack start code; skipped to the next pack");
        at = next;
        continue;
      }
      size_t end = 0;
      double firstArrival = 0;
      double lastArrival = 0;
      double ticksPerByte = 0;
      if (!ReadPack(at, end, firstArrival, lastArrival, ticksPerByte)) {
        // Searching from at + 1 steps past the pack that failed, without which the loop would meet
        // it again forever.
        at = FindPack(at + 1);
        continue;
      }
      const bool mpeg1 = (file_[at + 4] & 0xF0) == 0x20;
      // An MPEG-1 SCR counts whole 90 kHz ticks, so it may be off by up to 300 ticks of 27 MHz; an
      // MPEG-2 SCR has the finer extension and is allowed one.
      const double tolerance = mpeg1 ? kTicksPerStampTick : 1.0;
      // A pack may begin no sooner than one byte time after the last byte of the pack before. At
      // 1,260,000 bytes/s a byte takes 21.43 ticks and a 2048-byte pack 43,885.7, so between two
      // such MPEG-2 packs an SCR step of 43,885 passes and one of 43,884 counts as an overlap.
      if (anyPack && firstArrival + tolerance < previousLastArrival + previousTicksPerByte) ++replay_.overlappingPacks;
      anyPack = true;
      previousLastArrival = lastArrival;
      previousTicksPerByte = ticksPerByte;
      ++replay_.packs;
      at = end;
    }
    // Evaluate needs every packet and every system header bound, so it waits for the last pack,
    // and the reports are copied out only after it has filled them.
    for (auto& [id, stream] : streams_) Evaluate(stream);
    for (auto& [id, stream] : streams_) replay_.streams[id] = stream.report;
    replay_.systemHeaderBounds = systemBounds_;
    MatchSystemHeaderEntries();
    return replay_;
  }

 private:
  // Whether a system header entry's id names a stream the file carries (carried: the ids of its
  // streams).
  static bool NamesACarriedStream(uint8_t entry, const std::vector<uint8_t>& carried) {
    for (uint8_t id : carried) {
      // 0xB8 stands for all MPEG audio streams and 0xB9 for all video streams, so an entry 0xB9
      // covers a carried 0xE0.
      if (id == entry || (entry == 0xB8 && id >= 0xC0 && id <= 0xDF) || (entry == 0xB9 && id >= 0xE0 && id <= 0xEF))
        return true;
    }
    return false;
  }

  // Compares both ways. A carried stream may be covered by an entry from any system header, but
  // only entries outside navigation packs are reported for naming no stream, since a navigation
  // pack's list is handed over for the caller to judge.
  void MatchSystemHeaderEntries() {
    std::vector<uint8_t> carried;
    for (const auto& [id, stream] : streams_) carried.push_back(id);
    // Private stream 2 is only counted, not replayed, so it has no entry in streams_ and must be
    // added by hand.
    if (sawPrivateStream2_) carried.push_back(0xBF);
    std::vector<uint8_t> listed = headerIds_;
    listed.insert(listed.end(), navigationHeaderIds_.begin(), navigationHeaderIds_.end());
    for (uint8_t id : carried)
      if (!std::any_of(listed.begin(), listed.end(), [&](uint8_t entry) { return NamesACarriedStream(entry, {id}); }))
        replay_.streamsWithoutEntry.push_back(id);
    for (uint8_t entry : headerIds_)
      if (!NamesACarriedStream(entry, carried)) replay_.entriesWithoutStream.push_back(entry);
    replay_.navigationSystemHeaderIds = navigationHeaderIds_;
  }

  // Keeps the order of first appearance, so a caller can compare the list with the order of a
  // header's entries.
  static void AddOnce(std::vector<uint8_t>& list, uint8_t id) {
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }

  bool IsEndCode(size_t at) const { return StartCodeAt(file_, at) && file_[at + 3] == 0xB9; }

  // Returns the file's size when no pack is left, which ends the loop in Run.
  size_t FindPack(size_t from) const {
    for (size_t at = from; at + 4 <= file_.size(); ++at)
      if (StartCodeAt(file_, at) && file_[at + 3] == 0xBA) return at;
    return file_.size();
  }

  void Problem(const std::string& where, size_t offset, const std::string& what) {
    // Stops at 20 messages: an empty list means that nothing was found, but a full one is not a
    // count.
    if (replay_.problems.size() < 20) replay_.problems.push_back(where + " at byte " + std::to_string(offset) + ": " + what);
  }

  // One pack: its header, then its packets up to the next pack (or the end code). end is where
  // the next pack may begin.
  bool ReadPack(size_t at, size_t& end, double& firstArrival, double& lastArrival, double& ticksPerByte) {
    const uint8_t* p = file_.data() + at;
    if (at + 12 > file_.size()) {
      Problem("pack", at, "cut short");
      return false;
    }
    uint64_t scr = 0;
    uint32_t rate = 0;
    size_t header = 0;
    // The top bits after the start code tell the two forms apart: '01' begins an MPEG-2 header,
    // '0010' an MPEG-1 one.
    if ((p[4] & 0xC0) == 0x40) {
      if (at + 14 > file_.size()) {
        Problem("pack", at, "cut short");
        return false;
      }
      const uint64_t base = (static_cast<uint64_t>(p[4] >> 3) & 7) << 30 | static_cast<uint64_t>(p[4] & 3) << 28 |
                            static_cast<uint64_t>(p[5]) << 20 | static_cast<uint64_t>(p[6] >> 3) << 15 |
                            static_cast<uint64_t>(p[6] & 3) << 13 | static_cast<uint64_t>(p[7]) << 5 | p[8] >> 3;
      // The base counts 90 kHz ticks and the 9-bit extension the 27 MHz ticks within one, hence
      // the factor of 300.
      scr = base * 300 + ((p[8] & 3u) << 7 | p[9] >> 1);
      // The 22-bit field counts units of 50 bytes/s: 25200 means 1,260,000 bytes/s, or 10.08
      // Mbit/s.
      rate = static_cast<uint32_t>(p[10] << 14 | p[11] << 6 | p[12] >> 2) * 50u;
      // The low three bits of the fixed header's last byte give the number of stuffing bytes after
      // it, 0 to 7.
      header = 14 + (p[13] & 7);
    } else if ((p[4] & 0xF0) == 0x20) {
      // The MPEG-1 SCR is laid out in the same five bytes as a PES stamp; times 300 it is on the
      // MPEG-2 clock's scale.
      scr = StampAt(p + 4) * 300;
      rate = static_cast<uint32_t>((p[9] & 0x7F) << 15 | p[10] << 7 | p[11] >> 1) * 50u;
      header = 12;
    } else {
      Problem("pack", at, "neither an MPEG-1 nor an MPEG-2 pack header");
      return false;
    }
    // The rate is a divisor just below; a pack without one gives its bytes no arrival times.
    if (rate == 0) {
      Problem("pack", at, "mux rate 0");
      return false;
    }
    ticksPerByte = kTicksPerSecond / rate;
    const double scrTicks = static_cast<double>(scr);
    // Takes a file offset. Byte 8 of the pack arrives exactly at the SCR and the bytes before it
    // earlier, about 171 ticks for the first one at 1,260,000 bytes/s. The offsets become doubles
    // before the subtraction because an unsigned difference would wrap for those bytes.
    auto arrival = [&](size_t offset) {
      return scrTicks + (static_cast<double>(offset) - static_cast<double>(at + kScrByte)) * ticksPerByte;
    };
    firstArrival = arrival(at);
    size_t q = at + header;
    size_t privateStream2Bytes = 0;
    std::vector<uint8_t> packHeaderIds;
    while (q + 4 <= file_.size()) {
      if (!StartCodeAt(file_, q)) {
        // Zero bytes may fill a pack's end (a VCD's audio packs end with 20).
        size_t z = q;
        while (z < file_.size() && file_[z] == 0) ++z;
        // The run of zeros takes in the two that open the next start code, so the step back
        // returns them: after 20 fill bytes z is q + 22 and q becomes q + 20. This moves forward
        // each time, as z - 2 equal to q would mean a start code at q, which was ruled out above.
        if (z - q >= 2 && StartCodeAt(file_, z - 2)) {
          q = z - 2;
          continue;
        }
        if (z == file_.size()) {
          q = z;
          break;
        }
        Problem("pack", q, "bytes that start no packet");
        q = FindPack(q);
        break;
      }
      const uint8_t id = file_[q + 3];
      if (id == 0xBA) break;
      // The end code is four bytes with no length field. Reading goes on behind it, so it counts
      // towards this pack's bytes.
      if (id == 0xB9) {
        q += 4;
        continue;
      }
      // Ids below 0xBB carry no packet length, so there is no way to step over them; reading
      // resumes at the next pack.
      if (id < 0xBB || q + 6 > file_.size()) {
        Problem("pack", q, "start code 0x" + Hex(id) + " where a packet belongs");
        q = FindPack(q + 1);
        break;
      }
      // The length field counts the bytes after itself, so the six bytes before them are added.
      const size_t length = 6 + (file_[q + 4] << 8 | file_[q + 5]);
      if (q + length > file_.size()) {
        Problem("packet", q, "runs past the end of the file");
        q = file_.size();
        break;
      }
      if (id == 0xBB) {
        // Ids not named in this chain, padding among them, are stepped over. Their bytes still
        // take up arrival time, because arrival depends on the file offset alone.
        ReadSystemHeader(q, length, packHeaderIds);
      } else if (id == 0xBD || (id >= 0xC0 && id <= 0xEF)) {
        ReadPes(q, length, arrival, ticksPerByte);
      } else if (id == 0xBF) {
        privateStream2Bytes += length - 6;
      }
      q += length;
    }
    replay_.largestPrivateStream2Bytes = std::max(replay_.largestPrivateStream2Bytes, privateStream2Bytes);
    if (privateStream2Bytes > 0) sawPrivateStream2_ = true;
    // The ids wait for the pack's end because a pack counts as a navigation pack only if it
    // carries private stream 2, and those packets may follow the system header.
    for (uint8_t id : packHeaderIds) AddOnce(privateStream2Bytes > 0 ? navigationHeaderIds_ : headerIds_, id);
    end = q;
    lastArrival = arrival(q - 1);
    return true;
  }

  void ReadSystemHeader(size_t at, size_t length, std::vector<uint8_t>& ids) {
    // The entries follow six bytes of start code and length and six of fixed fields, three bytes
    // each: an id and a size. A header shorter than 15 bytes yields none.
    for (size_t e = at + 12; e + 3 <= at + length; e += 3) {
      const uint8_t id = file_[e];
      AddOnce(ids, id);
      if ((file_[e + 1] & 0xC0) != 0xC0) {
        Problem("system header", e, "an entry without its '11' marker");
        return;
      }
      const uint32_t bound = StdBytes(file_[e + 1], file_[e + 2]);
      // Keeps the distinct bounds for each id, those of navigation packs included, so a file that
      // states two sizes for one stream shows both.
      auto& list = systemBounds_[id];
      if (std::find(list.begin(), list.end(), bound) == list.end()) list.push_back(bound);
    }
  }

  // Reads either form of PES header, then appends the data to its stream. A packet whose header
  // does not parse returns before the stream is touched, so its bytes are missing from both byte
  // counts.
  template <class Arrival>
  void ReadPes(size_t at, size_t length, const Arrival& arrival, double ticksPerByte) {
    const uint8_t id = file_[at + 3];
    const uint8_t* s = file_.data() + at;
    PesData pes;
    pes.fileOffset = at;
    size_t data = 0;
    // '10' at byte 6 marks an MPEG-2 header. An MPEG-1 header cannot be mistaken for one: there
    // the byte is 0xFF stuffing, a size starting with '01', or a stamp or 0x0F starting with '00'.
    if (length >= 9 && (s[6] & 0xC0) == 0x80) {
      const uint8_t flags = s[7];
      data = 9 + s[8];
      if (data > length) {
        Problem("PES", at, "header longer than the packet");
        return;
      }
      size_t f = 9;
      // A PTS takes 5 bytes and a PTS with a DTS 10; both must fit in the stated header length
      // before StampAt reads them.
      if ((flags & 0x80) && f + ((flags & 0x40) ? 10 : 5) > data) {
        Problem("PES", at, "stamps beyond the header's length");
        return;
      }
      if (flags & 0x80) {
        pes.hasPts = true;
        pes.pts = StampAt(s + f);
        f += 5;
        if (flags & 0x40) {
          pes.hasDts = true;
          pes.dts = StampAt(s + f);
          f += 5;
        }
      }
      f += ((flags & 0x20) ? 6 : 0) + ((flags & 0x10) ? 3 : 0) + ((flags & 0x08) ? 1 : 0) + ((flags & 0x04) ? 2 : 0);
      if ((flags & 0x01) && f < data) {
        const uint8_t extension = s[f++];
        if (extension & 0x80) f += 16;
        if ((extension & 0x40) && f < data) f += 1 + s[f];
        if (extension & 0x20) f += 2;
        // The size is read only if both bytes lie inside the header; otherwise pstdBytes stays 0,
        // which means none stated.
        if ((extension & 0x10) && f + 2 <= data) pes.pstdBytes = StdBytes(s[f], s[f + 1]);
      }
    } else {
      // An MPEG-1 header is any number of 0xFF bytes, an optional two-byte buffer size, then a
      // PTS, a PTS with a DTS, or the single byte 0x0F for no stamp.
      size_t f = 6;
      while (f < length && s[f] == 0xFF) ++f;
      if (f + 2 <= length && (s[f] & 0xC0) == 0x40) {
        pes.pstdBytes = StdBytes(s[f], s[f + 1]);
        f += 2;
      }
      if (f < length && (s[f] & 0xF0) == 0x20 && f + 5 <= length) {
        pes.hasPts = true;
        pes.pts = StampAt(s + f);
        f += 5;
      } else if (f < length && (s[f] & 0xF0) == 0x30 && f + 10 <= length) {
        pes.hasPts = pes.hasDts = true;
        pes.pts = StampAt(s + f);
        pes.dts = StampAt(s + f + 5);
        f += 10;
      } else if (f < length && s[f] == 0x0F) {
        f += 1;
      } else {
        Problem("PES", at, "an MPEG-1 packet header that does not parse");
        return;
      }
      data = f;
    }
    // Creates the stream on its first packet. From here on it counts as carried, even if its
    // substream is rejected below.
    StreamState& stream = streams_[id];
    stream.report.streamId = id;
    ++stream.report.pesPackets;
    size_t headerBytes = 0;
    if (id == 0xBD && data < length) {
      const uint8_t sub = s[data];
      // The first packet settles which substream is replayed. Packets of another one are reported
      // and their data left out, since units of two substreams cannot be cut from one run of
      // bytes.
      if (stream.report.pesPackets == 1) stream.report.substreamId = sub;
      if (sub != stream.report.substreamId) {
        Problem("private stream 1", at, "a second substream (0x" + Hex(sub) + ")");
        return;
      }
      if ((sub & 0xF8) == 0x80) {
        // The substream header fills the decoder's buffer but is no part of the elementary stream:
        // 4 bytes for ids 0x80 to 0x87, 7 for 0xA0 to 0xA7.
        headerBytes = 4;
      } else if ((sub & 0xF8) == 0xA0) {
        headerBytes = 7;
        // Each packet overwrites the format, so LpcmUnits cuts the whole stream by the last one
        // seen.
        if (data + 7 <= length) lpcmFormat_ = s[data + 5];
      } else {
        Problem("private stream 1", at, "substream 0x" + Hex(sub) + " is not replayed");
        return;
      }
      // A packet may end inside its substream header; without the cap the copy below would start
      // past the packet's end.
      headerBytes = std::min(headerBytes, length - data);
    }
    // Both starts must be taken before the bytes and the packet are appended, as they are the ends
    // of what the stream holds so far.
    pes.esStart = stream.es.size();
    pes.bufferStart = stream.pes.empty() ? 0 : stream.pes.back().BufferEnd();
    pes.headerBytes = headerBytes;
    pes.firstArrival = arrival(at + data);
    pes.ticksPerByte = ticksPerByte;
    stream.es.insert(stream.es.end(), s + data + headerBytes, s + length);
    pes.esEnd = stream.es.size();
    if (pes.pstdBytes != 0) {
      PstdStreamReplay& r = stream.report;
      // 0 means no bound seen yet, so the first one is taken as it is; a plain minimum would stay
      // at 0.
      r.smallestPesBound = r.smallestPesBound == 0 ? pes.pstdBytes : std::min(r.smallestPesBound, pes.pstdBytes);
      r.largestPesBound = std::max(r.largestPesBound, pes.pstdBytes);
    }
    stream.pes.push_back(pes);
  }

  static std::string Hex(uint8_t value) {
    static const char* digits = "0123456789ABCDEF";
    return std::string{digits[value >> 4], digits[value & 15]};
  }

  // The units of a video stream: each picture with the sequence, GOP and extension headers before
  // it; the picture's own start code carries its stamp. The frame period from the sequence header.
  std::vector<Unit> VideoUnits(const StreamState& stream, double& period) {
    // Indexed by the sequence header's frame rate code, 1 to 8; entry 0 only fills the place of a
    // code the reader below refuses.
    static constexpr double kRates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    std::vector<Unit> units;
    const std::vector<uint8_t>& es = stream.es;
    bool inPicture = false;
    size_t unitStart = 0;
    period = 0;
    for (size_t i = 0; i + 4 <= es.size(); ++i) {
      if (!(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)) continue;
      const uint8_t code = es[i + 3];
      // The code is the low half of byte 7, after the start code and three bytes of picture size.
      // Code 4 gives 27,000,000 * 1001 / 30000 = 900,900 ticks. The first valid header sets the
      // period for the whole stream.
      if (code == 0xB3 && period == 0 && i + 8 <= es.size() && (es[i + 7] & 15) >= 1 && (es[i + 7] & 15) <= 8)
        period = kTicksPerSecond / kRates[es[i + 7] & 15];
      if (code == 0xB3 || code == 0xB8 || code == 0x00) {
        // Only the first header after a picture moves the unit's start. With a sequence header, a
        // GOP header and a picture in a row, all three belong to the new unit, while its stamp
        // position is the picture's code.
        if (inPicture) {
          unitStart = i;
          inPicture = false;
        }
        if (code == 0x00) {
          // The first unit begins at byte 0 whatever precedes its picture, so that no byte of the
          // stream is left without a unit.
          units.push_back({units.empty() ? 0 : unitStart, i, 0, false});
          inPicture = true;
        }
      }
      // With the loop's own step this passes the four bytes of the start code.
      i += 3;
    }
    if (period == 0) Problem("video 0x" + Hex(stream.report.streamId), 0, "no sequence header with a frame rate");
    return units;
  }

  // MPEG audio frames (Layers I-III, MPEG-1, 2 and 2.5) laid end to end from the first sync word.
  std::vector<Unit> MpegAudioUnits(const StreamState& stream, double& duration) {
    const AudioCodeTables& tables = CodeTables();
    std::vector<Unit> units;
    const std::vector<uint8_t>& es = stream.es;
    duration = 0;
    size_t at = 0;
    while (at + 4 <= es.size()) {
      const uint8_t* h = es.data() + at;
      const int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
      // The field counts down: 3 is Layer I, 2 Layer II, 1 Layer III. The reserved 0 comes out as
      // 4 and is refused below.
      const int layer = 4 - ((h[1] >> 1) & 3);
      const int bitIndex = h[2] >> 4;
      const int rateIndex = (h[2] >> 2) & 3;
      // Bit rate index 0 states no rate and 15 is not allowed, so neither gives a frame length to
      // step by. Units found before a bad header are kept.
      if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || version == 1 || layer == 4 || bitIndex == 0 || bitIndex == 15 ||
          rateIndex == 3) {
        Problem("audio 0x" + Hex(stream.report.streamId), at, "no frame header where a frame should begin");
        break;
      }
      const bool mpeg1 = version == 3;
      const auto rate = tables.mpegRate.find({version, rateIndex});
      const auto kbps = tables.mpegKbps.find({mpeg1, layer, bitIndex});
      if (rate == tables.mpegRate.end() || kbps == tables.mpegKbps.end()) {
        Problem("audio 0x" + Hex(stream.report.streamId), at, "no code table row for its frame header");
        break;
      }
      const int sampleRate = rate->second;
      const int bitRate = kbps->second * 1000;
      const int padding = (h[2] >> 1) & 1;
      size_t length;
      int samples;
      if (layer == 1) {
        length = static_cast<size_t>((12 * bitRate / sampleRate + padding) * 4);
        samples = 384;
      } else {
        samples = layer == 3 && !mpeg1 ? 576 : 1152;
        // Samples / 8 is 144 for Layer II: at 224 kbit/s and 48 kHz that is 144 * 224000 / 48000 =
        // 672 bytes, lasting 648,000 ticks or 24 ms.
        length = static_cast<size_t>(samples / 8 * bitRate / sampleRate + padding);
      }
      // The caller gets the last frame's duration and uses it for all unstamped frames, so one
      // sample rate for the stream is assumed.
      duration = kTicksPerSecond * samples / sampleRate;
      units.push_back({at, at, 0, false});
      at += length;
    }
    return units;
  }

  // AC-3 sync frames laid end to end.
  std::vector<Unit> Ac3Units(const StreamState& stream, double& duration) {
    const AudioCodeTables& tables = CodeTables();
    std::vector<Unit> units;
    const std::vector<uint8_t>& es = stream.es;
    duration = 0;
    size_t at = 0;
    while (at + 5 <= es.size()) {
      const uint8_t* h = es.data() + at;
      // One byte holds both codes: the sample rate code in the top two bits and the frame size
      // code in the low six.
      const int fscod = h[4] >> 6;
      const int frmsizecod = h[4] & 0x3F;
      if (h[0] != 0x0B || h[1] != 0x77 || fscod == 3 || frmsizecod >= 38) {
        Problem("AC-3", at, "no sync frame where a frame should begin");
        break;
      }
      const auto words = tables.ac3Words.find({frmsizecod, fscod});
      const auto sampleRate = tables.ac3Rate.find(fscod);
      if (words == tables.ac3Words.end() || sampleRate == tables.ac3Rate.end()) {
        Problem("AC-3", at, "no code table row for its sync frame");
        break;
      }
      const int rate = sampleRate->second;
      duration = kTicksPerSecond * 1536 / rate;
      units.push_back({at, at, 0, false});
      // The table counts 16-bit words, so 384 words are 768 bytes. A frame's 1536 samples last 32
      // ms, or 864,000 ticks, at 48 kHz.
      at += static_cast<size_t>(2 * words->second);
    }
    return units;
  }

  // DVD LPCM: frames of 1/600 s of samples, the format from the substream header's fifth byte.
  std::vector<Unit> LpcmUnits(const StreamState& stream, double& duration) {
    const int bits = 16 + 4 * (lpcmFormat_ >> 6);
    const int rate = (lpcmFormat_ & 0x30) == 0x10 ? 96000 : 48000;
    const int channels = (lpcmFormat_ & 7) + 1;
    // Format 0x01 is 16 bits, 48 kHz and two channels: 80 samples * 2 * 16 / 8 = 320 bytes. LPCM
    // has no sync word, so frames are counted off from byte 0 and the last may be short.
    const size_t frame = static_cast<size_t>(rate / 600 * channels * bits / 8);
    duration = kTicksPerSecond / 600;
    std::vector<Unit> units;
    for (size_t at = 0; at < stream.es.size(); at += frame) units.push_back({at, at, 0, false});
    return units;
  }

  // Gives each unit its decoding time: the stamp of the PES packet its stamp byte lies in (DTS,
  // else PTS), else one unit's duration after the unit before.
  void TimeUnits(StreamState& stream, std::vector<Unit>& units, double duration) {
    PstdStreamReplay& r = stream.report;
    // u only moves forward: units and packets both lie in stream order, so one pass matches them.
    // A stamp goes to the first unit whose stamp byte lies in its packet; later units in that
    // packet are timed by duration.
    size_t u = 0;
    for (const PesData& pes : stream.pes) {
      while (u < units.size() && units[u].stampAt < pes.esStart) ++u;
      if (!pes.hasPts) continue;
      if (u >= units.size() || units[u].stampAt >= pes.esEnd) {
        Problem("stream 0x" + Hex(r.streamId), pes.fileOffset, "a stamp in a PES packet where no unit begins");
        continue;
      }
      units[u].decodeTicks = static_cast<double>(pes.hasDts ? pes.dts : pes.pts) * kTicksPerStampTick;
      units[u].stamped = true;
    }
    size_t first = 0;
    while (first < units.size() && !units[first].stamped) ++first;
    // Without a single stamp there is nothing to count from. The cleared list makes Evaluate stop
    // before it measures anything.
    if (first == units.size()) {
      Problem("stream 0x" + Hex(r.streamId), 0, "no unit carries a stamp");
      units.clear();
      return;
    }
    if (first > 0) Problem("stream 0x" + Hex(r.streamId), 0, "units before the first stamp, timed back from it");
    // Runs from first - 1 down to 0; testing before the decrement keeps the unsigned index from
    // wrapping.
    for (size_t k = first; k-- > 0;) units[k].decodeTicks = units[k + 1].decodeTicks - duration;
    for (size_t k = first + 1; k < units.size(); ++k) {
      if (!units[k].stamped) {
        // Each step builds on the unit before, so after a stamp at 900,900 two unstamped pictures
        // of 900,900 ticks decode at 1,801,800 and 2,702,700.
        units[k].decodeTicks = units[k - 1].decodeTicks + duration;
        ++r.unstampedUnits;
      } else if (units[k].decodeTicks < units[k - 1].decodeTicks) {
        Problem("stream 0x" + Hex(r.streamId), k, "decoding times go back");
      }
    }
    r.unstampedUnits += first;
  }

  // The PES packet holding an elementary byte, and that byte's place in the buffer's count.
  const PesData& PesOf(const StreamState& stream, size_t esByte) const {
    // The packets' bytes follow one another, so the last packet beginning at or before the byte
    // holds it (an empty packet beginning there comes before the one holding it).
    auto it = std::upper_bound(stream.pes.begin(), stream.pes.end(), esByte,
                               [](size_t value, const PesData& pes) { return value < pes.esStart; });
    // The first packet's esStart is 0, so the search cannot return begin() as long as the stream
    // has a packet; Evaluate returns early when it has none.
    return *(it - 1);
  }

  // Adds the substream headers up to and including this packet's. With packets of 7 header and
  // 2000 elementary bytes, elementary byte 2100 is in the second one, at 2007 + 7 + 100 = 2114. A
  // position past the data maps to the buffer count's end.
  size_t BufferByteOf(const StreamState& stream, size_t esByte) const {
    if (esByte >= stream.es.size()) return stream.pes.back().BufferEnd();
    const PesData& pes = PesOf(stream, esByte);
    return pes.bufferStart + pes.headerBytes + (esByte - pes.esStart);
  }

  // Bytes in the buffer's count that arrived by t.
  static size_t ArrivedBy(const StreamState& stream, double t) {
    auto it = std::upper_bound(stream.pes.begin(), stream.pes.end(), t,
                               [](double value, const PesData& pes) { return value < pes.firstArrival; });
    if (it == stream.pes.begin()) return 0;
    const PesData& pes = *(it - 1);
    const size_t length = pes.BufferEnd() - pes.bufferStart;
    // The byte arriving exactly at t counts, hence the + 1: at 20 ticks a byte, 50 ticks after the
    // first arrival three bytes are in, those at 0, 20 and 40. The cap below covers times after
    // the packet's end.
    const double inside = std::floor((t - pes.firstArrival) / pes.ticksPerByte) + 1;
    return pes.bufferStart + std::min(length, static_cast<size_t>(inside));
  }

  // The bound in force at t: the P-STD size of the last PES header that stated one and arrived
  // by then, else the system header's.
  struct BoundChange {
    double from;
    uint32_t bytes;
  };
  // The changes must be in order of time, as the scan stops at the first one later than t. A
  // result of 0 means that no bound is known.
  static uint32_t BoundAt(const std::vector<BoundChange>& changes, double t, uint32_t systemBound) {
    uint32_t bound = systemBound;
    for (const BoundChange& change : changes) {
      if (change.from > t) break;
      bound = change.bytes;
    }
    return bound;
  }

  // Fills in one stream's report from what the packs left. The fill rises only as bytes arrive and
  // falls only at decoding times, so it is enough to look just before each removal and at the end
  // of each packet.
  void Evaluate(StreamState& stream) {
    PstdStreamReplay& r = stream.report;
    const uint8_t id = r.streamId;
    // A stream's bound may be stated under its own id or under the collective one for all video or
    // all audio; private stream 1 has no collective id.
    const uint8_t all = id >= 0xE0 ? 0xB9 : id >= 0xC0 ? 0xB8 : 0;
    for (uint8_t key : {id, all}) {
      if (key == 0) continue;
      auto found = systemBounds_.find(key);
      if (found == systemBounds_.end()) continue;
      for (uint32_t bound : found->second)
        if (std::find(r.systemHeaderBounds.begin(), r.systemHeaderBounds.end(), bound) == r.systemHeaderBounds.end())
          r.systemHeaderBounds.push_back(bound);
    }
    if (stream.pes.empty() || stream.es.empty()) return;
    r.bytes = stream.pes.back().BufferEnd();
    double duration = 0;
    std::vector<Unit> units;
    if (id >= 0xE0) {
      units = VideoUnits(stream, duration);
    } else if (id >= 0xC0) {
      units = MpegAudioUnits(stream, duration);
    } else if ((r.substreamId & 0xF8) == 0x80) {
      units = Ac3Units(stream, duration);
    } else {
      units = LpcmUnits(stream, duration);
    }
    TimeUnits(stream, units, duration);
    r.units = units.size();
    // Empty when no unit was found or none carried a stamp; the problem list then says why.
    if (units.empty()) return;
    // The system header's bound is the one in force before a PES header states one; with several
    // the smallest.
    uint32_t systemBound = 0;
    for (uint32_t bound : r.systemHeaderBounds) systemBound = systemBound == 0 ? bound : std::min(systemBound, bound);

    // Entry k is the number of bytes gone once k units are out, so the extra last entry is the
    // whole stream. Units starting at 0, 5000 and 8000 of 10,000 bytes leave 8000 removed after
    // two.
    std::vector<size_t> unitBufferStart(units.size() + 1);
    // The first entry is 0 and not BufferByteOf, which would count the first substream header as
    // removed before any unit was decoded.
    for (size_t k = 0; k < units.size(); ++k) unitBufferStart[k] = k == 0 ? 0 : BufferByteOf(stream, units[k].esStart);
    unitBufferStart[units.size()] = r.bytes;
    // Bytes removed by t: every unit whose decoding time lies before t (or at t, when atToo).
    auto removedBy = [&](double t, bool atToo) {
      auto it = atToo ? std::upper_bound(units.begin(), units.end(), t,
                                         [](double value, const Unit& unit) { return value < unit.decodeTicks; })
                      : std::lower_bound(units.begin(), units.end(), t,
                                         [](const Unit& unit, double value) { return unit.decodeTicks < value; });
      return unitBufferStart[static_cast<size_t>(it - units.begin())];
    };
    std::vector<BoundChange> changes;
    for (const PesData& pes : stream.pes)
      if (pes.pstdBytes != 0 && (changes.empty() || changes.back().bytes != pes.pstdBytes))
        changes.push_back({pes.firstArrival, pes.pstdBytes});
    // Records the fullest moment and counts overflows by checked instant, so one long overflow may
    // count several times. A fill equal to the bound is allowed, and a bound of 0 is not checked.
    auto consider = [&](double t, size_t fill) {
      const uint32_t bound = BoundAt(changes, t, systemBound);
      if (fill > r.maxFill) {
        r.maxFill = fill;
        r.maxFillAt = t;
        r.boundAtMaxFill = bound;
      }
      if (bound != 0 && fill > bound) {
        if (r.overflows++ == 0) r.firstOverflowAt = t;
        r.worstOverflowBytes = std::max(r.worstOverflowBytes, fill - bound);
      }
    };
    // Just before a unit leaves: everything that arrived by its decoding time, less only the units
    // due earlier.
    for (const Unit& unit : units) {
      const size_t arrived = ArrivedBy(stream, unit.decodeTicks);
      const size_t removed = removedBy(unit.decodeTicks, false);
      // A late unit can count as removed before its bytes are in, so removed may exceed arrived;
      // the guard keeps the unsigned difference from wrapping.
      consider(unit.decodeTicks, arrived > removed ? arrived - removed : 0);
    }
    // At a packet's last byte the fill has stopped rising. Units due at that very instant count as
    // already gone.
    for (const PesData& pes : stream.pes) {
      // A packet without data has no last byte to time.
      if (pes.BufferEnd() == pes.bufferStart) continue;
      const double end = pes.ArrivalOf(pes.BufferEnd() - 1);
      const size_t arrived = ArrivedBy(stream, end);
      const size_t removed = removedBy(end, true);
      consider(end, arrived > removed ? arrived - removed : 0);
    }
    // A unit is whole when its last byte, the one before the next unit's start, is in. That byte
    // must arrive by the unit's decoding time, one 90 kHz tick allowed.
    for (size_t k = 0; k < units.size(); ++k) {
      const size_t endEs = k + 1 < units.size() ? units[k + 1].esStart : stream.es.size();
      if (endEs == 0) continue;
      const size_t last = BufferByteOf(stream, endEs - 1);
      const double arrival = PesOf(stream, endEs - 1).ArrivalOf(last);
      if (arrival > units[k].decodeTicks + kLateTolerance) {
        ++r.underflows;
        // 27,000 ticks make a millisecond.
        r.worstLateMs = std::max(r.worstLateMs, (arrival - units[k].decodeTicks) / 27000.0);
      }
    }
    // With no bound from either place the overflow check passes everything, so the gap itself is
    // reported.
    if (systemBound == 0 && r.largestPesBound == 0)
      Problem("stream 0x" + Hex(id), 0, "no bound stated, in a system header or a PES header");
  }

  // A reference, not a copy: the file's bytes must outlive the object.
  const std::vector<uint8_t>& file_;
  PstdReplay replay_;
  std::map<uint8_t, StreamState> streams_;
  // Keyed by the id as the header writes it, so collective entries stay under 0xB8 and 0xB9 until
  // Evaluate looks them up.
  std::map<uint8_t, std::vector<uint32_t>> systemBounds_;
  // The ids the system headers list, those of navigation packs apart; each once.
  std::vector<uint8_t> headerIds_;
  std::vector<uint8_t> navigationHeaderIds_;
  bool sawPrivateStream2_ = false;
  // Stands for 16 bits, 48 kHz and two channels until an LPCM packet states its own format.
  uint8_t lpcmFormat_ = 0x01;
};

}  // namespace

PstdReplay ReplayPstd(const std::vector<uint8_t>& file) { return Replayer(file).Run(); }

// Ids are cast to int because a uint8_t would print as a character, and std::dec follows each hex
// id because the stream keeps its base. Times are divided by 27,000 to show milliseconds.
std::string DescribePstd(const PstdReplay& replay) {
  std::ostringstream out;
  out << replay.packs << " packs, " << replay.overlappingPacks << " overlapping";
  for (const auto& [id, s] : replay.streams) {
    out << "\n  stream 0x" << std::hex << static_cast<int>(id) << std::dec;
    if (s.substreamId) out << "/0x" << std::hex << static_cast<int>(s.substreamId) << std::dec;
    out << ": " << s.units << " units (" << s.unstampedUnits << " unstamped), fullest " << s.maxFill << " of "
        << s.boundAtMaxFill << " bytes at " << s.maxFillAt / 27000.0 << " ms; PES bounds " << s.smallestPesBound
        << ".." << s.largestPesBound << ", system header bounds";
    for (uint32_t bound : s.systemHeaderBounds) out << " " << bound;
    out << "; " << s.overflows << " overflows (worst " << s.worstOverflowBytes << " bytes, first at "
        << s.firstOverflowAt / 27000.0 << " ms), " << s.underflows
        << " underflows (worst " << s.worstLateMs << " ms late)";
  }
  out << "\n  system headers:";
  for (const auto& [id, bounds] : replay.systemHeaderBounds) {
    out << " 0x" << std::hex << static_cast<int>(id) << std::dec;
    for (uint32_t bound : bounds) out << " " << bound;
    out << ";";
  }
  if (replay.largestPrivateStream2Bytes > 0)
    out << " private stream 2: " << replay.largestPrivateStream2Bytes << " bytes in one pack at most";
  // An empty list prints nothing, so a heading appears only when there is something under it.
  auto ids = [&](const char* what, const std::vector<uint8_t>& list) {
    if (list.empty()) return;
    out << "\n  " << what << ":" << std::hex;
    for (uint8_t id : list) out << " 0x" << static_cast<int>(id);
    out << std::dec;
  };
  ids("streams no system header lists", replay.streamsWithoutEntry);
  ids("system header entries naming no stream of the file", replay.entriesWithoutStream);
  ids("navigation packs' system header entries", replay.navigationSystemHeaderIds);
  for (const std::string& problem : replay.problems) out << "\n  " << problem;
  return out.str();
}

}  // namespace orx::mux::test
