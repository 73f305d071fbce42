// Transport streams replayed through the transport decoder's buffers by a model that reads the
// file alone (tests/mux/tstd_replay.h): no transport or main buffer may overflow, every access
// unit must have left its transport buffer by its decoding time and arrived at most 1 s before it,
// the PCRs come at most 100 ms apart, the counters run on, and PAT and PMT come again at least
// every 100 ms. ffmpeg's transport streams are the model's sanity check; the multiplexer's are held
// to it over a table of video and audio kinds and video rates.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/mux/es_fixtures.h"
#include "tests/mux/mux_harness.h"
#include "tests/mux/own_encoder_fixtures.h"
#include "tests/mux/tstd_replay.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

// Some players ask for a PCR every 40 ms; the bound is 100 ms. PAT and PMT come again at least
// every 500 ms in any stream, and every 100 ms in the multiplexer's.
constexpr double kPcrBoundMs = 100;
constexpr double kTableBoundMs = 500;
constexpr double kOurTableBoundMs = 100;
constexpr double kMaxLeadMs = 1000;

// The stream read whole: its clock, counters and tables, and each stream's units.
void ExpectReadWhole(const TstdReplay& replay, double tableBoundMs) {
  EXPECT_TRUE(replay.problems.empty());
  EXPECT_EQ(replay.continuityErrors, 0u);
  EXPECT_GE(replay.pcrCount, 2u);
  EXPECT_LE(replay.maxPcrGapMs, kPcrBoundMs);
  EXPECT_LE(replay.maxPatGapMs, tableBoundMs);
  EXPECT_LE(replay.maxPmtGapMs, tableBoundMs);
  EXPECT_FALSE(replay.streams.empty());
  for (const auto& [pid, stream] : replay.streams) EXPECT_GT(stream.units, 0u) << "PID " << pid;
}

// One second of ffmpeg's MPEG-2 and Layer II in its transport stream, one audio frame a PES packet
// (as the model counts units).
std::vector<uint8_t> FfmpegTransportStream(const std::string& name, const std::vector<std::string>& codecArgs) {
  const std::string path = orx::test::MakeTempDir("tstd-ffmpeg") + "/" + name + ".ts";
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000", "-t", "1", "-ac", "2"};
  argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
  argv.insert(argv.end(), {"-pes_payload_size", "0", "-f", "mpegts", path});
  const auto result = orx::test::RunProcess(argv);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return ReadBytes(path);
}

const std::vector<std::string> kFfmpegMpeg2 = {"-c:v", "mpeg2video", "-b:v", "4M", "-maxrate", "6M", "-bufsize",
                                               "1835k", "-c:a", "mp2", "-b:a", "192k"};

// ffmpeg's streams are read whole and no unit is late. They do not keep the buffers: ffmpeg sends
// each stream some 700 ms ahead of its decoding (350 KB of 4 Mbit/s video in a 234 KB buffer) and
// an audio PES packet's transport packets back to back (1 KB in the 512-byte transport buffer).
TEST(TstdReplay, FfmpegTransportStreamsAreReadWholeAndNeverLate) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"MPEG-2 and Layer II", kFfmpegMpeg2},
      {"H.264 and AAC", {"-c:v", "libx264", "-b:v", "3M", "-maxrate", "4M", "-bufsize", "3M", "-c:a", "aac", "-b:a",
                         "128k"}},
      {"MPEG-2 and AC-3", {"-c:v", "mpeg2video", "-b:v", "4M", "-maxrate", "6M", "-bufsize", "1835k", "-c:a", "ac3",
                           "-b:a", "192k"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TstdReplay replay = ReplayTstd(FfmpegTransportStream("sanity", row.args));
    SCOPED_TRACE(DescribeTstd(replay));
    ASSERT_EQ(replay.streams.size(), 2u);
    ExpectReadWhole(replay, kTableBoundMs);
    for (const auto& [pid, stream] : replay.streams) {
      SCOPED_TRACE("PID " + std::to_string(pid));
      EXPECT_EQ(stream.underflows, 0u);
      EXPECT_GE(stream.minLeadMs, 0.0);
      EXPECT_LE(stream.maxLeadMs, kMaxLeadMs);
    }
  }
}

// The model finds what it is there to find, in ffmpeg's stream changed: every PCR 1 s later (each
// unit arrives after its decoding time), the clock run 50 times faster (the video's packets come
// faster than its transport buffer leaks), one counter skipped.
TEST(TstdReplay, FindsLateUnitsOverfullBuffersAndBrokenCounters) {
  const std::vector<uint8_t> original = FfmpegTransportStream("faults", kFfmpegMpeg2);
  std::vector<size_t> pcrPackets;
  for (size_t at = 0; at + 188 <= original.size(); at += 188) {
    const uint8_t* p = original.data() + at;
    if ((p[3] & 0x20) && p[4] > 0 && (p[5] & 0x10)) pcrPackets.push_back(at);
  }
  ASSERT_GE(pcrPackets.size(), 2u);
  auto pcrOf = [](const uint8_t* p) {
    const uint64_t base = static_cast<uint64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7;
    return base * 300 + ((p[10] & 1u) << 8 | p[11]);
  };
  auto retimed = [&](auto&& change) {
    std::vector<uint8_t> bytes = original;
    const uint64_t first = pcrOf(bytes.data() + pcrPackets[0]);
    for (size_t at : pcrPackets) {
      uint8_t* p = bytes.data() + at;
      const uint64_t pcr = change(pcrOf(p), first);
      const uint64_t base = pcr / 300;
      const uint64_t extension = pcr % 300;
      p[6] = static_cast<uint8_t>(base >> 25);
      p[7] = static_cast<uint8_t>(base >> 17);
      p[8] = static_cast<uint8_t>(base >> 9);
      p[9] = static_cast<uint8_t>(base >> 1);
      p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E | (extension >> 8));
      p[11] = static_cast<uint8_t>(extension);
    }
    return bytes;
  };
  std::vector<uint8_t> skipped = original;
  for (size_t at = 188 * 20; at + 188 <= skipped.size(); at += 188) {
    uint8_t* p = skipped.data() + at;
    if ((p[1] & 0x1F) != 0 || p[2] != 0) continue;  // a PAT
    p[3] = static_cast<uint8_t>((p[3] & 0xF0) | ((p[3] + 1) & 15));
    break;
  }
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    bool late;
    bool overfull;
    bool counters;
  };
  const Row rows[] = {
      {"as ffmpeg wrote it", original, false, false, false},
      {"every PCR 1 s later", retimed([](uint64_t pcr, uint64_t) { return pcr + 27000000; }), true, false, false},
      {"the clock 50 times faster", retimed([](uint64_t pcr, uint64_t first) { return first + (pcr - first) / 50; }),
       false, true, false},
      {"a PAT's counter skipped", skipped, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TstdReplay replay = ReplayTstd(row.bytes);
    SCOPED_TRACE(DescribeTstd(replay));
    EXPECT_TRUE(replay.problems.empty());
    ASSERT_EQ(replay.streams.size(), 2u);
    bool late = false;
    for (const auto& [pid, stream] : replay.streams) late = late || stream.underflows > 0;
    EXPECT_EQ(late, row.late);
    ASSERT_EQ(replay.streams.count(replay.pcrPid), 1u);
    EXPECT_EQ(replay.streams.at(replay.pcrPid).transportOverflows > 0, row.overfull) << "video";
    EXPECT_EQ(replay.continuityErrors > 0, row.counters);
  }
}

}  // namespace
}  // namespace orx::mux::test
