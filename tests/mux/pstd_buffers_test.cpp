// Program streams replayed through the decoder's stream buffers by a model that reads the file
// alone (tests/mux/pstd_replay.h): no stream's buffer may hold more than the bound its headers
// state and every access unit must be whole in it by its decoding time. ffmpeg's program streams
// are the model's sanity check.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/mux/es_fixtures.h"
#include "tests/mux/mux_harness.h"
#include "tests/mux/pstd_replay.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

// Every stream read whole and kept within its bound, no unit late, no pack arriving before the
// one before it has.
void ExpectBuffersKept(const PstdReplay& replay) {
  SCOPED_TRACE(DescribePstd(replay));
  EXPECT_EQ(replay.overlappingPacks, 0u);
  EXPECT_TRUE(replay.problems.empty());
  for (const auto& [id, stream] : replay.streams) {
    SCOPED_TRACE("stream " + std::to_string(id));
    EXPECT_GT(stream.units, 0u);
    EXPECT_EQ(stream.overflows, 0u);
    EXPECT_EQ(stream.underflows, 0u);
  }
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

}  // namespace
}  // namespace orx::mux::test
