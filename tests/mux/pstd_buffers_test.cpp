// Program streams replayed through the decoder's stream buffers by a model that reads the file
// alone (tests/mux/pstd_replay.h): no stream's buffer may hold more than the bound its headers
// state, every access unit must be whole in it by its decoding time, and each system header's
// bound must hold what the stream's PES headers state. ffmpeg's program streams are the model's
// sanity check; the multiplexer's own forms and orx-export's program streams are held to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/mux/es_fixtures.h"
#include "tests/mux/mux_harness.h"
#include "tests/mux/pstd_replay.h"
#include "tests/support/exporter_environment.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

// The system headers list every stream the file carries and no other; a DVD navigation pack's
// lists the DVD's four entries (all video, all MPEG audio, private streams 1 and 2) whichever audio
// the file carries.
void ExpectSystemHeadersListTheStreams(const PstdReplay& replay) {
  EXPECT_TRUE(replay.streamsWithoutEntry.empty());
  EXPECT_TRUE(replay.entriesWithoutStream.empty());
  if (!replay.navigationSystemHeaderIds.empty()) {
    EXPECT_EQ(replay.navigationSystemHeaderIds, (std::vector<uint8_t>{0xB9, 0xB8, 0xBD, 0xBF}));
  }
}

// Every stream read whole and kept within its bound, no unit late, no pack arriving before the
// one before it has, and every system header's bound at least what the PES headers state
// (private stream 2's at least what one pack carries of it).
void ExpectBuffersKept(const PstdReplay& replay) {
  SCOPED_TRACE(DescribePstd(replay));
  EXPECT_EQ(replay.overlappingPacks, 0u);
  EXPECT_TRUE(replay.problems.empty());
  for (const auto& [id, stream] : replay.streams) {
    SCOPED_TRACE("stream " + std::to_string(id));
    EXPECT_GT(stream.units, 0u);
    EXPECT_EQ(stream.overflows, 0u);
    EXPECT_EQ(stream.underflows, 0u);
    for (uint32_t bound : stream.systemHeaderBounds) EXPECT_GE(bound, stream.largestPesBound);
  }
  if (replay.largestPrivateStream2Bytes > 0) {
    auto found = replay.systemHeaderBounds.find(0xBF);
    ASSERT_NE(found, replay.systemHeaderBounds.end());
    for (uint32_t bound : found->second) EXPECT_GE(bound, replay.largestPrivateStream2Bytes);
  }
  ExpectSystemHeadersListTheStreams(replay);
}

std::string FfmpegProgramStream(const std::string& path, const std::vector<std::string>& codecArgs) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=720x480:rate=30000/1001", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000", "-t", "1", "-ac", "2"};
  argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
  argv.push_back(path);
  const auto result = orx::test::RunProcess(argv);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return path;
}

struct FfmpegRow {
  const char* name;
  std::vector<std::string> args;
  bool withinBounds;  // ffmpeg keeps every buffer within its bound and its packs at their rate
};

// ffmpeg's MPEG-1 system stream keeps to the model. Its DVD form ('vob') states a mux rate 0.4%
// below the one its SCRs step at (every pack arrives 7 us before the one before it has), runs its
// video a few hundred bytes over the bound of its 1835 kbit VBV and sends LPCM some 30 ms ahead, so
// three packs of it sit in the 4 KB buffer: the model reads all of it, and finds no unit late.
TEST(PstdReplay, FfmpegProgramStreamsAreReadWholeAndNeverLate) {
  const std::string dir = orx::test::MakeTempDir("pstd-ffmpeg");
  const std::vector<std::string> dvdVideo = {"-c:v", "mpeg2video", "-b:v", "6M", "-maxrate", "9M", "-bufsize", "1835k"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const FfmpegRow rows[] = {
      {"system stream, MPEG-1 and Layer II",
       {"-s", "352x240", "-c:v", "mpeg1video", "-b:v", "1150k", "-c:a", "mp2", "-b:a", "224k", "-f", "mpeg"},
       true},
      {"DVD form, Layer II", with(dvdVideo, {"-c:a", "mp2", "-b:a", "192k", "-f", "vob"}), false},
      {"DVD form, AC-3", with(dvdVideo, {"-c:a", "ac3", "-b:a", "192k", "-f", "vob"}), false},
      {"DVD form, LPCM", with(dvdVideo, {"-c:a", "pcm_dvd", "-f", "vob"}), false},
  };
  for (const FfmpegRow& row : rows) {
    SCOPED_TRACE(row.name);
    const PstdReplay replay = ReplayPstd(ReadBytes(FfmpegProgramStream(dir + "/out.mpg", row.args)));
    if (row.withinBounds) {
      ExpectBuffersKept(replay);
      continue;
    }
    SCOPED_TRACE(DescribePstd(replay));
    EXPECT_TRUE(replay.problems.empty());
    ExpectSystemHeadersListTheStreams(replay);
    ASSERT_EQ(replay.streams.size(), 2u);
    for (const auto& [id, stream] : replay.streams) {
      EXPECT_GT(stream.units, 25u);
      EXPECT_EQ(stream.underflows, 0u);
    }
  }
}

// The model finds what it is there to find: ffmpeg's MPEG-1 system stream, which keeps to it, with
// its packs' clocks moved later (every unit arrives late), or with a system header bound below
// what its audio or its video takes.
TEST(PstdReplay, FindsLateUnitsAndOverfullBuffers) {
  const std::string path = FfmpegProgramStream(
      orx::test::MakeTempDir("pstd-faults") + "/system.mpg",
      {"-s", "352x240", "-c:v", "mpeg1video", "-b:v", "1150k", "-c:a", "mp2", "-b:a", "224k", "-f", "mpeg"});
  const std::vector<uint8_t> original = ReadBytes(path);
  // The MPEG-1 packs one after the other: each one's SCR field, and the system header's entries.
  std::vector<size_t> scrFields;
  size_t systemHeader = 0;
  for (size_t at = 0; at + 12 <= original.size();) {
    ASSERT_TRUE(original[at] == 0 && original[at + 1] == 0 && original[at + 2] == 1 && original[at + 3] == 0xBA);
    scrFields.push_back(at + 4);
    size_t q = at + 12;
    while (q + 6 <= original.size() && original[q + 3] != 0xBA && original[q + 3] != 0xB9) {
      if (original[q + 3] == 0xBB) systemHeader = q;
      q += 6 + (original[q + 4] << 8 | original[q + 5]);
    }
    at = q + 4 <= original.size() && original[q + 3] == 0xB9 ? original.size() : q;
  }
  ASSERT_NE(systemHeader, 0u);
  auto laterClock = [&](uint64_t ticks90kHz) {
    std::vector<uint8_t> bytes = original;
    for (size_t field : scrFields) {
      uint8_t* f = bytes.data() + field;
      const uint64_t scr = ((static_cast<uint64_t>(f[0] >> 1) & 7) << 30 | static_cast<uint64_t>(f[1]) << 22 |
                            static_cast<uint64_t>(f[2] >> 1) << 15 | static_cast<uint64_t>(f[3]) << 7 | f[4] >> 1) +
                           ticks90kHz;
      f[0] = static_cast<uint8_t>(0x21 | ((scr >> 29) & 0x0E));
      f[1] = static_cast<uint8_t>(scr >> 22);
      f[2] = static_cast<uint8_t>((scr >> 14) | 1);
      f[3] = static_cast<uint8_t>(scr >> 7);
      f[4] = static_cast<uint8_t>((scr << 1) | 1);
    }
    return bytes;
  };
  auto boundOf = [&](uint8_t id, uint32_t bytes128) {
    std::vector<uint8_t> bytes = original;
    const size_t length = 6 + (bytes[systemHeader + 4] << 8 | bytes[systemHeader + 5]);
    for (size_t e = systemHeader + 12; e + 3 <= systemHeader + length; e += 3)
      if (bytes[e] == id) {
        bytes[e + 1] = static_cast<uint8_t>(0xC0 | (bytes128 >> 8));
        bytes[e + 2] = static_cast<uint8_t>(bytes128);
      }
    return bytes;
  };
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t stream;
    bool overflows;
    bool underflows;
  };
  const Row rows[] = {
      {"as ffmpeg wrote it", original, 0xC0, false, false},
      {"every pack 1 s late", laterClock(90000), 0xE0, false, true},
      {"audio bound 2 KB", boundOf(0xC0, 16), 0xC0, true, false},
      {"video bound 40 KB", boundOf(0xE0, 320), 0xE0, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PstdReplay replay = ReplayPstd(row.bytes);
    SCOPED_TRACE(DescribePstd(replay));
    EXPECT_TRUE(replay.problems.empty());
    ASSERT_EQ(replay.streams.count(row.stream), 1u);
    const PstdStreamReplay& stream = replay.streams.at(row.stream);
    EXPECT_EQ(stream.overflows > 0, row.overflows);
    EXPECT_EQ(stream.underflows > 0, row.underflows);
  }
}

// The system header check finds what it is there to find: ffmpeg's MPEG-1 system stream lists its
// two streams; with the audio's entry renamed to private stream 1 the audio has no entry and the
// renamed one names no stream of the file.
TEST(PstdReplay, FindsSystemHeaderEntriesThatMissTheFilesStreams) {
  std::vector<uint8_t> bytes = ReadBytes(FfmpegProgramStream(
      orx::test::MakeTempDir("pstd-entries") + "/system.mpg",
      {"-s", "352x240", "-c:v", "mpeg1video", "-b:v", "1150k", "-c:a", "mp2", "-b:a", "224k", "-f", "mpeg"}));
  const PstdReplay asWritten = ReplayPstd(bytes);
  SCOPED_TRACE(DescribePstd(asWritten));
  ExpectSystemHeadersListTheStreams(asWritten);
  size_t renamed = 0;
  for (size_t at = 0; at + 12 <= bytes.size(); ++at) {
    if (!(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xBB)) continue;
    const size_t length = 6 + (bytes[at + 4] << 8 | bytes[at + 5]);
    for (size_t e = at + 12; e + 3 <= at + length && e + 3 <= bytes.size(); e += 3)
      if (bytes[e] == 0xC0) {
        bytes[e] = 0xBD;
        ++renamed;
      }
  }
  ASSERT_GT(renamed, 0u);
  const PstdReplay replay = ReplayPstd(bytes);
  SCOPED_TRACE(DescribePstd(replay));
  EXPECT_EQ(replay.streamsWithoutEntry, std::vector<uint8_t>{0xC0});
  EXPECT_EQ(replay.entriesWithoutStream, std::vector<uint8_t>{0xBD});
}

enum class Video { kMpeg1Sif, kMpeg2Svcd, kMpeg2Sd };
enum class Audio { kMp2, kAc3, kLpcm };

struct CoreRow {
  const char* name;
  uint32_t muxType;
  Video video;
  const char* videoRate;  // average bit rate; MPEG-2's peak is 1.6 times it (at most 9.8 Mbit/s)
  Audio audio;
  int audioKbps = 0;  // Layer II
};

EsFixture CoreVideo(const CoreRow& row) {
  constexpr int kFrames = 30;
  switch (row.video) {
    case Video::kMpeg1Sif: return Mpeg1Video(352, 240, "30000/1001", kFrames, row.videoRate);
    case Video::kMpeg2Svcd: return Mpeg2Video(480, 480, "30000/1001", kFrames, {"-b:v", row.videoRate, "-maxrate", "2600k"});
    case Video::kMpeg2Sd: break;
  }
  const std::string peak = std::string(row.videoRate) == "8M" ? "9800k" : std::string(row.videoRate) == "1M" ? "1600k" : "8M";
  return Mpeg2Video(720, 480, "30000/1001", kFrames, {"-b:v", row.videoRate, "-maxrate", peak});
}

// The multiplexer's program stream forms of one second of ffmpeg's video and audio: the MPEG-1
// system stream, the SVCD form, the generic MPEG-2 program stream, the DVD form and its
// large-buffer form, with Layer II from 128 to 384 kbit/s, AC-3 and LPCM, and the DVD form's video
// from 1 to 8 Mbit/s (peaks up to its 9.8).
TEST(PstdBuffers, TheMultiplexersProgramStreamsKeepEveryBuffer) {
  const CoreRow rows[] = {
      {"system stream, Layer II 128", kMuxGeneric, Video::kMpeg1Sif, "1150k", Audio::kMp2, 128},
      {"system stream, Layer II 192", kMuxGeneric, Video::kMpeg1Sif, "1150k", Audio::kMp2, 192},
      {"system stream, Layer II 224", kMuxGeneric, Video::kMpeg1Sif, "1150k", Audio::kMp2, 224},
      {"system stream, Layer II 256", kMuxGeneric, Video::kMpeg1Sif, "1150k", Audio::kMp2, 256},
      {"system stream, Layer II 384", kMuxGeneric, Video::kMpeg1Sif, "1150k", Audio::kMp2, 384},
      {"VCD, Layer II 224", kMuxVcd, Video::kMpeg1Sif, "1150k", Audio::kMp2, 224},
      {"VCD, AC-3", kMuxVcd, Video::kMpeg1Sif, "1150k", Audio::kAc3},
      {"SVCD, Layer II 224", kMuxSvcd, Video::kMpeg2Svcd, "2M", Audio::kMp2, 224},
      {"MPEG-2 program stream, Layer II 384", kMuxGeneric, Video::kMpeg2Sd, "5M", Audio::kMp2, 384},
      {"MPEG-2 program stream, AC-3", kMuxGeneric, Video::kMpeg2Sd, "5M", Audio::kAc3},
      {"MPEG-2 program stream, LPCM", kMuxGeneric, Video::kMpeg2Sd, "5M", Audio::kLpcm},
      {"DVD, Layer II 128", kMuxDvd, Video::kMpeg2Sd, "5M", Audio::kMp2, 128},
      {"DVD, Layer II 192", kMuxDvd, Video::kMpeg2Sd, "5M", Audio::kMp2, 192},
      {"DVD, Layer II 224", kMuxDvd, Video::kMpeg2Sd, "5M", Audio::kMp2, 224},
      {"DVD, Layer II 256", kMuxDvd, Video::kMpeg2Sd, "5M", Audio::kMp2, 256},
      {"DVD, Layer II 384", kMuxDvd, Video::kMpeg2Sd, "5M", Audio::kMp2, 384},
      {"DVD, AC-3", kMuxDvd, Video::kMpeg2Sd, "5M", Audio::kAc3},
      {"DVD, LPCM", kMuxDvd, Video::kMpeg2Sd, "5M", Audio::kLpcm},
      {"DVD at 1 Mbit/s, Layer II 384", kMuxDvd, Video::kMpeg2Sd, "1M", Audio::kMp2, 384},
      {"DVD at 8 Mbit/s, Layer II 384", kMuxDvd, Video::kMpeg2Sd, "8M", Audio::kMp2, 384},
      {"DVD at 8 Mbit/s, LPCM", kMuxDvd, Video::kMpeg2Sd, "8M", Audio::kLpcm},
      {"DVD large buffer, Layer II 384", kMuxDvdLargeBuffer, Video::kMpeg2Sd, "8M", Audio::kMp2, 384},
      {"DVD large buffer, LPCM", kMuxDvdLargeBuffer, Video::kMpeg2Sd, "8M", Audio::kLpcm},
  };
  for (const CoreRow& row : rows) {
    SCOPED_TRACE(row.name);
    const EsFixture video = CoreVideo(row);
    EsFixture audio;
    CoreRun run;
    run.muxType = row.muxType;
    switch (row.audio) {
      case Audio::kMp2: audio = Mp2Audio(48000, row.audioKbps, 1.0); break;
      case Audio::kAc3:
        audio = Ac3Audio(1.0);
        run.audioClass = kAudioClassAc3;
        break;
      case Audio::kLpcm:
        audio = PcmAudioBigEndian(1.0);
        run.audioClass = kAudioClassLpcm;
        break;
    }
    run.video = &video.samples;
    run.audio = &audio.samples;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    ASSERT_EQ(out.segments.size(), 1u);
    const PstdReplay replay = ReplayPstd(out.segments[0]);
    ASSERT_EQ(replay.streams.size(), 2u) << DescribePstd(replay);
    ExpectBuffersKept(replay);
  }
}

struct ExportRow {
  const char* name;
  std::vector<std::string> args;
};

// orx-export's program streams: the MPEG-2 exporter's DVD form at NTSC and PAL, its Layer II at
// each rate it lists and its PCM, its video at the least rate it takes and at the most (50 Mbit/s
// asked, which its encoder codes at 15), and the Blu-ray exporter's program stream at 720x480 and
// at 1080 lines at 50 Mbit/s.
TEST(PstdBuffers, OrxExportsProgramStreamsKeepEveryBuffer) {
  ORX_RELEASE_ONLY();  // (two seconds of SD video a row, one of HD)
  const std::vector<std::string> ntsc = {"--type", "MPG2", "--pattern", "720x480@29.97", "--frames", "60"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const ExportRow rows[] = {
      {"NTSC DVD, Layer II 96", with(ntsc, {"--set", "ORXAudioBitRate=96000"})},
      {"NTSC DVD, Layer II 128", ntsc},
      {"NTSC DVD, Layer II 192", with(ntsc, {"--set", "ORXAudioBitRate=192000"})},
      {"NTSC DVD, PCM", with(ntsc, {"--unlisted", "--set", "ADBEAudioCodec=0"})},
      {"NTSC DVD at 0.25 Mbit/s, Layer II 192", with(ntsc, {"--set", "ORXAverageBitrate=250", "--set", "ORXAudioBitRate=192000"})},
      {"NTSC DVD at 50 Mbit/s, Layer II 192", with(ntsc, {"--set", "ORXAverageBitrate=50000", "--set", "ORXAudioBitRate=192000"})},
      {"PAL DVD, Layer II 192",
       {"--type", "MPG2", "--pattern", "720x576@25", "--frames", "50", "--set", "ORXAudioBitRate=192000"}},
      {"Blu-ray program stream 720x480, Layer II 192",
       {"--type", "MP2B", "--pattern", "720x480@29.97", "--frames", "60", "--set", "ORXMultiplexerContainer=1",
        "--set", "ORXAudioBitRate=192000"}},
      {"Blu-ray program stream 1080 at 50 Mbit/s, Layer II 192",
       {"--type", "MP2B", "--pattern", "1920x1080@29.97", "--frames", "30", "--set", "ORXMultiplexerContainer=1",
        "--set", "ORXVideoDimension=125830200", "--set", "ORXAverageBitrate=50", "--set", "ORXAudioBitRate=192000"}},
  };
  const std::string dir = orx::test::MakeTempDir("pstd-export");
  const orx::test::ProcessOptions options = orx::test::AllExportersProcessOptions(dir);
  for (const ExportRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir + "/out.mpg";
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress", "--tone",
                                     "--output", path};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const auto result = orx::test::RunProcess(argv, options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const PstdReplay replay = ReplayPstd(ReadBytes(path));
    ASSERT_EQ(replay.streams.size(), 2u) << DescribePstd(replay);
    ExpectBuffersKept(replay);
  }
}

}  // namespace
}  // namespace orx::mux::test
