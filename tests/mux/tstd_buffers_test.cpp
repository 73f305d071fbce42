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

// A stream's buffers kept: neither overflows, every unit there by its decoding time and at most 1 s
// before it.
void ExpectBuffersKept(const TstdStreamReplay& stream) {
  SCOPED_TRACE("PID " + std::to_string(stream.pid));
  EXPECT_EQ(stream.transportOverflows, 0u);
  EXPECT_EQ(stream.mainOverflows, 0u);
  EXPECT_EQ(stream.underflows, 0u);
  EXPECT_GE(stream.minLeadMs, 0.0);
  EXPECT_LE(stream.maxLeadMs, kMaxLeadMs);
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

enum class TsVideo { kOurMpeg2, kH264 };
enum class TsAudio { kOurMp2, kOurMp3, kAc3, kAac };

struct TsRow {
  const char* name;
  TsVideo video;
  uint32_t videoRate;  // bits per second
  TsAudio audio;
};

EsFixture TsVideoFixture(const TsRow& row, CoreRun& run) {
  constexpr int kFrames = 25;
  if (row.video == TsVideo::kOurMpeg2) {
    run.videoFormat = VideoFormatAt25(720, 576);
    run.videoFormat.bitrate = row.videoRate;
    return OurMpeg2Video(720, 576, 25000, kFrames, row.videoRate);
  }
  const std::string rate = std::to_string(row.videoRate / 1000) + "k";
  EsFixture video;
  video.path = MakeEsFile("tstd-" + rate + ".h264",
                          {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-frames:v", std::to_string(kFrames),
                           "-c:v", "libx264", "-threads", "1", "-bf", "2", "-b-pyramid", "none", "-g", "12", "-b:v", rate, "-maxrate",
                           rate, "-bufsize", rate, "-f", "h264"});
  video.samples = SplitVideoByProbe(video.path, 25.0);
  run.codecHint = kHintH264;
  run.videoFormat = VideoFormatAt25(720, 576);
  run.videoFormat.bitrate = row.videoRate;
  return video;
}

EsFixture TsAudioFixture(const TsRow& row, CoreRun& run) {
  switch (row.audio) {
    case TsAudio::kOurMp2: return OurMp2Audio(1.0);
    case TsAudio::kOurMp3: return OurMp3Audio(1.0);
    case TsAudio::kAc3: run.audioClass = kAudioClassAc3; return Ac3Audio(1.0);
    case TsAudio::kAac: break;
  }
  run.audioClass = kAudioClassAac;
  EsFixture audio;
  audio.path = MakeEsFile("tstd.aac", {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-ac", "2", "-t", "1", "-c:a",
                                       "aac", "-b:a", "128k", "-f", "adts"});
  audio.samples = SplitAudioByProbe(audio.path, 1024.0 / 48000);
  return audio;
}

// The multiplexer's transport streams of one second: our MPEG-2 at 1, 4 and 15 Mbit/s (the least
// an export asks, the default and Main Level's most) with our Layer II and Layer III, AC-3 and AAC
// (ADTS), and H.264 at 1 and 4 Mbit/s beside Layer II and AAC.
const TsRow kTsRows[] = {
    {"MPEG-2 1M, Layer II", TsVideo::kOurMpeg2, 1000000, TsAudio::kOurMp2},
    {"MPEG-2 4M, Layer II", TsVideo::kOurMpeg2, 4000000, TsAudio::kOurMp2},
    {"MPEG-2 15M, Layer II", TsVideo::kOurMpeg2, 15000000, TsAudio::kOurMp2},
    {"MPEG-2 1M, Layer III", TsVideo::kOurMpeg2, 1000000, TsAudio::kOurMp3},
    {"MPEG-2 4M, Layer III", TsVideo::kOurMpeg2, 4000000, TsAudio::kOurMp3},
    {"MPEG-2 15M, Layer III", TsVideo::kOurMpeg2, 15000000, TsAudio::kOurMp3},
    {"MPEG-2 1M, AC-3", TsVideo::kOurMpeg2, 1000000, TsAudio::kAc3},
    {"MPEG-2 4M, AC-3", TsVideo::kOurMpeg2, 4000000, TsAudio::kAc3},
    {"MPEG-2 15M, AC-3", TsVideo::kOurMpeg2, 15000000, TsAudio::kAc3},
    {"MPEG-2 1M, AAC", TsVideo::kOurMpeg2, 1000000, TsAudio::kAac},
    {"MPEG-2 4M, AAC", TsVideo::kOurMpeg2, 4000000, TsAudio::kAac},
    {"MPEG-2 15M, AAC", TsVideo::kOurMpeg2, 15000000, TsAudio::kAac},
    {"H.264 1M, Layer II", TsVideo::kH264, 1000000, TsAudio::kOurMp2},
    {"H.264 4M, AAC", TsVideo::kH264, 4000000, TsAudio::kAac},
};

TstdReplay ReplayOurTransportStream(const TsRow& row) {
  CoreRun run;
  run.muxType = kMuxTransport;
  const EsFixture video = TsVideoFixture(row, run);
  const EsFixture audio = TsAudioFixture(row, run);
  EXPECT_FALSE(video.samples.empty());
  EXPECT_FALSE(audio.samples.empty());
  run.video = &video.samples;
  run.audio = &audio.samples;
  MemoryBitStream out;
  EXPECT_TRUE(RunCore(run, out));
  EXPECT_EQ(out.segments.size(), 1u);
  return ReplayTstd(out.segments.front());
}

// Read whole, and the video's buffers kept: the margin the schedule gave the video beyond its VBV
// was the program stream's (8 ms of its rate, at least 6 KB), which ran a 15 Mbit/s stream 2.9 KB
// past the transport decoder's buffer (its VBV and 4 ms and 1/750 s of the level's most bits).
TEST(TstdBuffers, TheMultiplexersTransportStreamsKeepTheClockAndTheVideosBuffers) {
  for (const TsRow& row : kTsRows) {
    SCOPED_TRACE(row.name);
    const TstdReplay replay = ReplayOurTransportStream(row);
    SCOPED_TRACE(DescribeTstd(replay));
    ASSERT_EQ(replay.streams.size(), 2u);
    ExpectReadWhole(replay, kOurTableBoundMs);
    ASSERT_EQ(replay.streams.count(replay.pcrPid), 1u);
    ExpectBuffersKept(replay.streams.at(replay.pcrPid));
  }
}

// And the audio's. The schedule held a transport stream's audio to the program stream's 4 KB
// bound (4.0 to 4.2 KB in the 3584-byte buffer of MPEG audio and AAC, up to 4.6 KB of AC-3 in its
// 2592); the transport packets of one audio frame went out back to back (from 4 Mbit/s of video
// on, up to 1.2 KB in the 512-byte transport buffer); and at 1 Mbit/s Layer III and AAC frames
// arrived up to 25 ms after their decoding time: they waited for a whole picture's packets, and
// the clock moved on without packets between two PCRs, which a decoder spreads over the packets
// between them.
TEST(TstdBuffers, TheMultiplexersTransportStreamsKeepTheAudiosBuffers) {
  for (const TsRow& row : kTsRows) {
    SCOPED_TRACE(row.name);
    const TstdReplay replay = ReplayOurTransportStream(row);
    SCOPED_TRACE(DescribeTstd(replay));
    ASSERT_EQ(replay.streams.size(), 2u);
    for (const auto& [pid, stream] : replay.streams)
      if (pid != replay.pcrPid) ExpectBuffersKept(stream);
  }
}

}  // namespace
}  // namespace orx::mux::test
