/*
 * Runs the multiplexer core in memory and measures what it wrote. RunCore opens a multiplexer on a
 * MemoryBitStream, and FeedMultiplexer offers it samples in the order it asks for until both
 * streams have ended. WalkProgramStream then steps through a program stream pack by pack and
 * passes MPEG-2 packs to WalkPackPes, which gathers buffer bounds, time stamps and video bytes
 * across packs; the video buffer's fullest point is worked out from them after the last pack. The
 * remaining functions put files through ffmpeg, ffprobe and dvdauthor and turn their text output
 * into values a test can compare.
 */
#include "tests/mux/mux_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <sstream>

#include "mux/core/multiplexer.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {

using orx::test::RunProcess;

// The buffer only grows, and never below kMinBitStreamBuffer. Growing may move it, so a pointer
// from an earlier call must not be used after a larger request.
uint8_t* MemoryBitStream::GetBuffer(uint32_t size) {
  if (buffer_.size() < std::max(size, kMinBitStreamBuffer)) buffer_.resize(std::max(size, kMinBitStreamBuffer));
  return buffer_.data();
}

// A count of 0 writes nothing and opens a new segment, into which later writes go. A write with
// bytes needs a segment to exist already, because it takes segments.back().
uint8_t* MemoryBitStream::Write(MuxWriteDesc* desc, uint32_t count) {
  writes.push_back(*desc);
  if (count == 0) {
    segments.emplace_back();
    return buffer_.data();
  }
  std::vector<uint8_t>& out = segments.back();
  // Positions count from the start of the current segment. Writing 4 bytes at 28 into a 1000-byte
  // segment replaces bytes 28 to 31, and the next plain write still appends at 1000, not at 32.
  if (desc->kind == kWriteSeekThenWrite) {
    const size_t at = static_cast<size_t>(desc->position);
    if (out.size() < at + count) out.resize(at + count);
    std::memcpy(out.data() + at, desc->data, count);
  } else {
    out.insert(out.end(), desc->data, desc->data + count);
  }
  return buffer_.data();
}

bool FeedMultiplexer(IMultiplexer& mux, const std::vector<EsSample>* video, const std::vector<EsSample>* audio,
                     bool* everyStreamStarted) {
  const std::vector<EsSample>* lists[2] = {audio, video};  // by stream id
  size_t next[2] = {0, 0};
  // A missing stream counts as ended from the outset, which keeps its null list from being
  // dereferenced below.
  bool ended[2] = {audio == nullptr, video == nullptr};
  // A stream without samples has nothing to start; the probe answers 0 for the sample that starts
  // a stream (it is offered again), and the whole length for one it drops.
  bool started[2] = {audio == nullptr || audio->empty(), video == nullptr || video->empty()};
  // The bound turns a multiplexer that keeps refusing the same sample into a test failure instead
  // of an endless loop.
  for (int guard = 0; guard < 10000000; ++guard) {
    if (ended[0] && ended[1]) {
      if (everyStreamStarted != nullptr) *everyStreamStarted = started[0] && started[1];
      return true;
    }
    // The multiplexer's choice holds only while both streams are running. Once one has ended the
    // other is fed whatever the answer, and kStreamNone with both running picks video.
    uint32_t stream = mux.NextStream();
    if (ended[kStreamVideo] && !ended[kStreamAudio]) stream = kStreamAudio;
    if (!ended[kStreamVideo] && ended[kStreamAudio]) stream = kStreamVideo;
    if (stream == kStreamNone) stream = !ended[kStreamVideo] ? kStreamVideo : kStreamAudio;
    const std::vector<EsSample>& list = *lists[stream];
    MuxSampleDesc sample;
    if (next[stream] >= list.size()) {
      sample.flags = kSampleEndOfStream;
      mux.Write(stream, &sample);
      ended[stream] = true;
      continue;
    }
    const EsSample& es = list[next[stream]];
    sample.data = es.bytes.data();
    sample.length = static_cast<uint32_t>(es.bytes.size());
    sample.flags = (es.timed ? uint32_t{kSampleTimeValid} : 0u) | (es.key ? uint32_t{kSamplePictureStart} : 0u);
    sample.time = static_cast<double>(es.timeMs) / 1000.0;
    const uint32_t taken = mux.Write(stream, &sample);
    // An answer below the length marks the stream as started and leaves next alone, so the whole
    // sample is offered again from its first byte. Only an answer of the full length moves on.
    if (taken < sample.length) started[stream] = true;
    if (taken >= sample.length) ++next[stream];
  }
  ADD_FAILURE() << "the multiplexer stopped taking samples";
  return false;
}

MuxVideoFormat VideoFormatAt25(uint32_t width, uint32_t height) {
  MuxVideoFormat format;
  format.width = width;
  format.height = height;
  format.frameRateNum = 25000;
  format.frameRateDen = 1000;
  return format;
}

bool RunCore(const CoreRun& run, MemoryBitStream& out) {
  IMultiplexer* mux = NewMultiplexer();
  // The config takes pointers to these copies, so they have to live until the multiplexer is
  // closed.
  MuxVideoFormat videoFormat = run.videoFormat;
  MuxAudioFormat audioFormat = run.audioFormat;
  MuxConfig config;
  config.videoPresent = run.video != nullptr;
  config.audioPresent = run.audio != nullptr;
  config.muxType = run.muxType;
  config.bitStream = &out;
  config.maxFileSize = run.maxFileSize;
  config.audioClass = run.audioClass;
  config.audioFormat = &audioFormat;
  config.videoCodecHint = run.codecHint;
  config.videoFormat = &videoFormat;
  bool ok = mux->Open(&config);
  bool everyStreamStarted = false;
  if (ok) ok = FeedMultiplexer(*mux, run.video, run.audio, &everyStreamStarted);
  // Taking all samples is not enough: a stream whose samples were all dropped never started, and
  // that fails the run too.
  ok = ok && everyStreamStarted && mux->Failure() == 0;
  mux->Close();
  mux->Release();
  return ok;
}

namespace {

// The P-STD buffer size in bytes of an MPEG-2 PES header, or 0 when it has none.
uint32_t PesStdBytes(const uint8_t* pes, size_t available) {
  const uint8_t flags = pes[7];
  if (!(flags & 0x01)) return 0;
  // The optional fields lie between the fixed 9 bytes and the extension byte. With flags 0xC1,
  // both time stamps and an extension, the extension byte is at 9 + 5 + 5 = 19.
  size_t at = 9 + ((flags & 0x80) ? 5 : 0) + ((flags & 0x40) ? 5 : 0) + ((flags & 0x20) ? 6 : 0) +
              ((flags & 0x10) ? 3 : 0) + ((flags & 0x08) ? 1 : 0) + ((flags & 0x04) ? 2 : 0);
  if (at >= available) return 0;
  const uint8_t extension = pes[at++];
  if (extension & 0x80) at += 16;
  if ((extension & 0x40) && at < available) at += 1 + pes[at];
  if (extension & 0x20) at += 2;
  if (!(extension & 0x10) || at + 2 > available) return 0;
  // Thirteen bits of size and one scale bit: 0x60 0xE8 has the scale bit set and the value 232, so
  // 232 x 1024 = 237568 bytes; 0x40 0x20 gives 32 x 128 = 4096.
  return ((pes[at] & 0x1F) << 8 | pes[at + 1]) * ((pes[at] & 0x20) ? 1024u : 128u);
}

// The system header's buffer bound for a stream id: its own entry, else the all-video (0xB9) or
// all-audio (0xB8) one; 0 when it names none (the DVD form lists no private stream 1).
uint32_t BoundFor(const std::map<uint8_t, uint32_t>& bounds, uint8_t id) {
  if (auto it = bounds.find(id); it != bounds.end()) return it->second;
  const uint8_t all = id >= 0xE0 ? 0xB9 : id >= 0xC0 ? 0xB8 : 0;
  if (auto it = bounds.find(all); all != 0 && it != bounds.end()) return it->second;
  return 0;
}

// The video's bytes as they reach the P-STD buffer: each PES packet's payload, entering between
// two times, and the decoding times its packets' stamps give.
struct VideoArrivals {
  struct Piece {
    double fromMs;
    double toMs;
    size_t bytes;
  };
  std::vector<uint8_t> bytes;
  std::vector<Piece> pieces;
  std::map<size_t, double> dtsAt;  // by the offset of the picture start code a stamp belongs to

  void Add(const uint8_t* payload, size_t size, double fromMs, double toMs, const double* dtsMs) {
    if (dtsMs != nullptr)
      for (size_t i = 0; i + 3 < size; ++i)
        if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1 && payload[i + 3] == 0) {
          // The payload is not appended yet, so bytes.size() is the offset at which it will begin.
          // Only the first picture start code in the packet takes the stamp; without one the stamp
          // is dropped.
          dtsAt[bytes.size() + i] = *dtsMs;
          break;
        }
    bytes.insert(bytes.end(), payload, payload + size);
    pieces.push_back({fromMs, toMs, size});
  }

  // The fullest the buffer gets: just before each picture leaves.
  size_t MaxFill() const {
    std::vector<size_t> starts;  // each picture's first byte, its sequence and GOP headers with it
    std::vector<size_t> pictures;
    size_t headerAt = SIZE_MAX;
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
      if (!(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)) continue;
      const uint8_t code = bytes[i + 3];
      if ((code == 0xB3 || code == 0xB8) && headerAt == SIZE_MAX) headerAt = i;
      if (code != 0) continue;
      // A picture begins at the earliest sequence or GOP header since the previous picture, or at
      // its own start code when there was none, as headerAt is then SIZE_MAX. The first picture
      // begins at 0, so all bytes before it count with it.
      starts.push_back(starts.empty() ? 0 : std::min(headerAt, i));
      pictures.push_back(i);
      headerAt = SIZE_MAX;
    }
    if (pictures.empty() || dtsAt.empty()) return 0;
    // The smallest step between neighbouring stamps stands for one frame: stamps at 0, 40 and 120
    // ms give 40. It times the pictures that carry no stamp.
    double frameMs = 0;
    for (auto it = dtsAt.begin(), next = std::next(it); next != dtsAt.end(); ++it, ++next)
      if (const double step = next->second - it->second; step > 0.001 && (frameMs == 0 || step < frameMs)) frameMs = step;
    size_t worst = 0;
    size_t piece = 0;
    double arrivedWhole = 0;  // bytes of the pieces wholly in
    double dts = 0;
    for (size_t k = 0; k < pictures.size(); ++k) {
      auto stamp = dtsAt.find(pictures[k]);
      dts = stamp != dtsAt.end() ? stamp->second : dts + frameMs;
      while (piece < pieces.size() && pieces[piece].toMs <= dts) arrivedWhole += static_cast<double>(pieces[piece++].bytes);
      double arrived = arrivedWhole;
      // A piece still arriving counts in proportion: 2000 bytes entering from 10 to 14 ms count as
      // 500 at 11 ms. The divisor cannot be 0, since such a piece begins before dts and ends after
      // it.
      for (size_t p = piece; p < pieces.size() && pieces[p].fromMs < dts; ++p)
        arrived += static_cast<double>(pieces[p].bytes) * (dts - pieces[p].fromMs) / (pieces[p].toMs - pieces[p].fromMs);
      // Everything before this picture has been decoded and has left the buffer. With 90000 bytes
      // arrived and the picture starting at 50000, the fill is 40000. The lower limit of 0 covers
      // a picture that is due before its bytes arrive.
      worst = std::max(worst, static_cast<size_t>(std::max(0.0, arrived - static_cast<double>(starts[k]))));
    }
    return worst;
  }
};

// Each stream's PES time stamps and P-STD sizes in one MPEG-2 pack.
void WalkPackPes(const uint8_t* pack, size_t header, size_t packSize, double scrMs, uint32_t rate,
                 std::map<uint8_t, uint32_t>& bounds, std::map<uint8_t, std::vector<double>>& pts,
                 ProgramStreamWalk& walk, VideoArrivals& video, bool& navigationSinceSequence) {
  for (size_t at = header; at + 9 <= packSize;) {
    const uint8_t* s = pack + at;
    if (!(s[0] == 0 && s[1] == 0 && s[2] == 1)) break;
    const uint8_t id = s[3];
    // The length field does not count the 6 bytes up to its own end. Adding them also makes every
    // step at least 6, so the walk always advances.
    const size_t length = 6 + (s[4] << 8 | s[5]);
    // A DVD navigation pack holds two 0xBF packets whose first payload bytes are 0 and 1; looking
    // for the 0 counts each pack once.
    if (id == 0xBF && at + 6 < packSize && s[6] == 0) {
      ++walk.navigationPacks;
      navigationSinceSequence = true;
    }
    if (id == 0xBB) {
      // Entries of three bytes follow the 12-byte fixed part: a stream id, then a scale bit and a
      // 13-bit size. They stay in bounds for later packs, since not every pack has a system
      // header.
      for (size_t e = 12; e + 3 <= length; e += 3)
        bounds[s[e]] = ((s[e + 1] & 0x1F) << 8 | s[e + 2]) * ((s[e + 1] & 0x20) ? 1024u : 128u);
    } else if ((id == 0xBD || id >= 0xC0) && (s[6] & 0xC0) == 0x80) {
      const size_t available = std::min(length, packSize - at);
      const uint32_t bound = BoundFor(bounds, id);
      if (const uint32_t std = PesStdBytes(s, available); bound > 0 && std > bound) walk.pstdSizesWithinBounds = false;
      double dtsMs = 0;
      const bool stamped = (s[7] & 0x80) && available >= 14;
      if (stamped) {
        const bool hasDts = (s[7] & 0x40) && available >= 19;
        pts[id].push_back(PesStampMs(s + 9));
        // A packet with a presentation time alone is decoded at that time, so the first stamp then
        // serves as the decoding time.
        dtsMs = PesStampMs(s + (hasDts ? 14 : 9));
        // The lead is the decoding time minus the arrival of the packet's first byte. With the
        // clock at 100 ms, offset 1000 and 1000000 bytes a second, it arrives at 101 ms; a
        // decoding time of 300 ms gives 199 ms.
        walk.timing[id].AddLead(dtsMs - (scrMs + 1000.0 * static_cast<double>(at) / rate));
      }
      if (id == 0xE0 && 9u + s[8] <= available) {
        static constexpr uint8_t kSequenceHeader[] = {0, 0, 1, 0xB3};
        const uint8_t* payload = s + 9 + s[8];
        const uint8_t* end = s + available;
        if (std::search(payload, end, std::begin(kSequenceHeader), std::end(kSequenceHeader)) != end) {
          // The flag is carried from pack to pack and used up by each packet holding a sequence
          // header, so every such packet needs a navigation pack of its own before it.
          if (!navigationSinceSequence) ++walk.sequencesWithoutNavigation;
          navigationSinceSequence = false;
        }
        video.Add(payload, static_cast<size_t>(end - payload), scrMs + 1000.0 * static_cast<double>(at) / rate,
                  scrMs + 1000.0 * static_cast<double>(at + available) / rate, stamped ? &dtsMs : nullptr);
      }
    }
    at += length;
  }
}

}  // namespace

ProgramStreamWalk WalkProgramStream(const std::vector<uint8_t>& bytes, size_t packSize) {
  ProgramStreamWalk walk;
  uint64_t lastScr = 0;
  uint32_t lastRate = 0;
  std::map<uint8_t, uint32_t> bounds;
  std::map<uint8_t, std::vector<double>> pts;
  VideoArrivals video;
  bool navigationSinceSequence = false;
  for (size_t at = 0; at + 4 <= bytes.size(); at += packSize) {
    const uint8_t* p = bytes.data() + at;
    ++walk.packs;
    if (!(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA)) {
      walk.everyPackStartsWithBa = false;
      continue;
    }
    const bool mpeg2 = (p[4] & 0xC0) == 0x40;
    uint64_t scr;
    size_t header;
    uint32_t rate;
    if (mpeg2) {
      const uint64_t base = (static_cast<uint64_t>(p[4] >> 3) & 7) << 30 | static_cast<uint64_t>(p[4] & 3) << 28 |
                            static_cast<uint64_t>(p[5]) << 20 | static_cast<uint64_t>(p[6] >> 3) << 15 |
                            static_cast<uint64_t>(p[6] & 3) << 13 | static_cast<uint64_t>(p[7]) << 5 | p[8] >> 3;
      // A 90 kHz base and a 27 MHz remainder from 0 to 299. The MPEG-1 clock below has the base
      // alone and is multiplied by 300, so both forms compare in the same unit.
      scr = base * 300 + ((p[8] & 3u) << 7 | p[9] >> 1);
      // The field counts units of 50 bytes a second: 25200 means 1260000 bytes a second, or 10.08
      // Mbit/s.
      rate = (p[10] << 14 | p[11] << 6 | p[12] >> 2) * 50u;
      header = 14 + (p[13] & 7);
    } else {
      scr = ((static_cast<uint64_t>(p[4] >> 1) & 7) << 30 | static_cast<uint64_t>(p[5]) << 22 |
             static_cast<uint64_t>(p[6] >> 1) << 15 | static_cast<uint64_t>(p[7]) << 7 | p[8] >> 1) *
            300;
      rate = ((p[9] & 0x7F) << 15 | p[10] << 7 | p[11] >> 1) * 50u;
      header = 12;
    }
    if (walk.packs == 1) walk.muxRate = rate;
    if (scr < lastScr) walk.scrNeverDecreases = false;
    // The clock counts whole ticks (27 MHz, 90 kHz in MPEG-1 packs): one tick of rounding a pack.
    const double tick = mpeg2 ? 1.0 : 300.0;
    // A pack may not be due before the previous one has passed at its own rate. At 1260000 bytes a
    // second, 2048 bytes take 43885.7 ticks, so an MPEG-2 step of 43885 passes with the one tick
    // allowed and 43884 counts as early.
    if (lastRate != 0 && static_cast<double>(scr) + tick < static_cast<double>(lastScr) + 27e6 * static_cast<double>(packSize) / lastRate)
      ++walk.packsDueEarly;
    lastScr = scr;
    lastRate = rate;
    walk.scr27MHz.push_back(scr);
    const uint8_t* s = p + header;
    if (walk.packs == 1 && s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xBB) {
      walk.firstPackHasSystemHeader = true;
      const size_t length = s[4] << 8 | s[5];
      walk.systemRateBound = ((s[6] & 0x7F) << 15 | s[7] << 7 | s[8] >> 1) * 50u;
      walk.firstSystemHeaderEntries.assign(s + 12, s + 6 + length);
    }
    for (size_t i = at; i + 4 <= std::min(bytes.size(), at + packSize); ++i)
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB9) ++walk.endCodes;
    // WalkPackPes reads MPEG-2 packet headers, needs the whole pack in memory and divides by the
    // rate, so packs that fail one of these conditions stop here.
    if (!mpeg2 || at + packSize > bytes.size() || rate == 0) continue;
    WalkPackPes(p, header, packSize, static_cast<double>(scr) / 27000.0, rate, bounds, pts, walk, video, navigationSinceSequence);
    if (walk.systemRateBound != 0 && rate > walk.systemRateBound) walk.muxRatesWithinBound = false;
  }
  for (const auto& [id, stamps] : pts) {
    if (stamps.size() > 1) walk.timing[id].maxPtsGapMs = LargestGapMs(stamps);
  }
  walk.maxVideoBufferBytes = video.MaxFill();
  walk.videoBufferBound = BoundFor(bounds, 0xE0);
  return walk;
}

std::vector<uint8_t> CopyStream(const std::string& path, const std::string& map, const std::string& format) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", map, "-c", "copy"};
  // The MP3 writer would add its own tags.
  if (format == "mp3") args.insert(args.end(), {"-id3v2_version", "0", "-write_xing", "0"});
  args.insert(args.end(), {"-f", format, "-"});
  auto result = RunProcess(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return std::vector<uint8_t>(result.out.begin(), result.out.end());
}

std::string DecodeErrors(const std::string& path) {
  auto result = orx::test::DecodeStrictly(path);
  // An empty string means no error text and exit code 0; a failure that prints nothing still shows
  // up through its exit code.
  return result.err + (result.exitCode != 0 ? "exit " + std::to_string(result.exitCode) : "");
}

std::vector<double> ProbePacketPts(const std::string& path, const std::string& stream) {
  auto result = RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                            "packet=pts_time", "-of", "csv=p=0", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<double> pts;
  std::istringstream in(result.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line != "N/A") pts.push_back(std::stod(line) * 1000.0);
  return pts;
}

double ProbeStreamSeconds(const std::string& path, const std::string& stream) {
  auto result = RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                            "packet=pts_time,duration_time", "-of", "csv=p=0", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  double first = 0, end = 0;
  bool any = false;
  std::istringstream in(result.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || line.compare(0, 3, "N/A") == 0) continue;
    const double pts = std::stod(line.substr(0, comma));
    const double duration = line.compare(comma + 1, 3, "N/A") == 0 ? 0 : std::stod(line.substr(comma + 1));
    // Packets come in file order, which with B pictures is not display order, so the earliest
    // start and latest end are tracked. Packets of 0.04 s at 0, 0.12 and 0.04 s give 0.16 s.
    first = any ? std::min(first, pts) : pts;
    end = any ? std::max(end, pts + duration) : pts + duration;
    any = true;
  }
  return end - first;
}

std::string DvdauthorErrors(const std::string& path, const std::string& videoFormat) {
  if (orx::test::RequireProgram("dvdauthor").empty()) return "dvdauthor is missing";
  const std::string dir = orx::test::MakeTempDir("dvdauthor");
  orx::test::ProcessOptions options;
  options.setEnv["VIDEO_FORMAT"] = videoFormat;
  // The first run adds the title and the second, with -T, writes the disc's table of contents into
  // the same folder. Errors are gathered from both runs and both output streams, so an empty
  // result means neither complained.
  auto title = RunProcess({"dvdauthor", "-o", dir + "/dvd", "-t", path}, options);
  auto toc = RunProcess({"dvdauthor", "-o", dir + "/dvd", "-T"}, options);
  std::string errors;
  for (const std::string* text : {&title.out, &title.err, &toc.out, &toc.err}) {
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line))
      if (line.find("ERR:") != std::string::npos) errors += line + "\n";
  }
  if (title.exitCode != 0) errors += "dvdauthor -t exit " + std::to_string(title.exitCode) + "\n";
  if (toc.exitCode != 0) errors += "dvdauthor -T exit " + std::to_string(toc.exitCode) + "\n";
  return errors;
}

std::vector<uint8_t> Concatenate(const std::vector<EsSample>& samples) {
  std::vector<uint8_t> out;
  for (const EsSample& sample : samples) out.insert(out.end(), sample.bytes.begin(), sample.bytes.end());
  return out;
}

}  // namespace orx::mux::test
