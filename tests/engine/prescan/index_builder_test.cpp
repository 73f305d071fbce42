// The index builders: the MPEG I-picture index and the AVI idx1 index against ffprobe's packets,
// the ASF Simple Index on packet boundaries, the bit-rate index, and the edge cases of the
// source choice, with the mended ones (thinning, untimed audio, tiny bit rates, short ASF files).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "engine/prescan/asf_header.h"
#include "engine/prescan/container_prescan.h"
#include "engine/seekindex/index_builders.h"
#include "engine/seekindex/media_index.h"
#include "media/media_codes.h"
#include "media/media_params.h"
#include "tests/engine/prescan/byte_fixtures.h"
#include "tests/engine/prescan/prescan_fixtures.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

using namespace prescan_test;

namespace {

struct Built {
  uint32_t status = 0;
  uint8_t* index = nullptr;
  StreamMediaType stream{};
  VideoMediaType video{};
  ReaderState reader;
  std::vector<MediaIndexEntry> entries;
  MediaIndexHeader header{};
  ~Built() { Prescan_FreeIndex(index); }
};

void Collect(Built& b) {
  if (b.index == nullptr) return;
  b.header = MediaIndexHeader_Read(b.index);
  for (uint32_t i = 0; i < b.header.entryCount; ++i) b.entries.push_back(MediaIndexEntry_Read(MediaIndex_Entry(b.index, i)));
}

// Prescans the file and builds its index with the options.
void PrescanAndIndex(const std::string& path, uint32_t options, Built& b) {
  ComponentInstance* reader = OpenFileReader(path);
  ASSERT_NE(reader, nullptr);
  AudioMediaType audio{};
  QVAengine_Prescan(reader, &b.stream, &audio, &b.video);
  b.status = QVAengine_PrescanGetIndex(reader, &b.stream, &audio, &b.video, &b.index, options);
  b.reader = State(reader);
  b.reader.bytes.clear();
  ReleaseReader(reader);
  Collect(b);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Every key picture ffprobe lists is indexed, in order, at its picture (KeyPictureOffset), as a
// key entry, the first one marked first and none last (the index is not full). The last key
// picture is indexed only where a picture follows it (in its PES, for a program stream).
void ExpectEveryKeyPictureIndexed(const Built& b, const std::vector<KeyPacket>& keys, const Bytes& file,
                                  bool multiplexed) {
  ASSERT_GE(b.entries.size(), keys.size() - 1);
  ASSERT_LE(b.entries.size(), keys.size());
  ASSERT_EQ(b.header.entryCount, b.entries.size());
  EXPECT_EQ(b.header.size, kMediaIndexHeaderSize + b.entries.size() * kMediaIndexEntrySize);
  for (size_t i = 0; i < b.entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(b.entries[i].flags & kIndexEntryKey, kIndexEntryKey);
    EXPECT_EQ(b.entries[i].flags & kIndexEntryFirst, i == 0 ? kIndexEntryFirst : 0);
    EXPECT_EQ(b.entries[i].flags & kIndexEntryLast, 0) << "the index is not full";
    EXPECT_EQ(b.entries[i].position, KeyPictureOffset(file, keys[i].pos, multiplexed));
  }
}

// Every key picture of a system stream indexed at its PES and timed by that PES's stamp (plus
// offsetMs), with the header's start and end around them. The last key picture is indexed only
// where a picture follows it in its PES.
void ExpectKeysTimedAtTheirPes(const Built& b, const std::vector<KeyPacket>& keys, const Bytes& file,
                               double offsetMs) {
  ASSERT_GE(b.entries.size(), keys.size() - 1);
  ASSERT_LE(b.entries.size(), keys.size());
  EXPECT_EQ(b.header.flags & kMediaIndexHasTimes, kMediaIndexHasTimes);
  for (size_t i = 0; i < b.entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(b.entries[i].flags & (kIndexEntryKey | kIndexEntryTimed), kIndexEntryKey | kIndexEntryTimed);
    EXPECT_EQ(b.entries[i].position, KeyPictureOffset(file, keys[i].pos, true));
    EXPECT_NEAR(static_cast<double>(b.entries[i].time), keys[i].pts * 1000 + offsetMs, 1);
  }
  EXPECT_EQ(b.header.startTime, b.entries.front().time);
  EXPECT_GE(b.header.endTime, b.entries.back().time);
}

// A ten-second fixture of 176 x 144 pictures made by ffmpeg in the test's own folder.
std::string MakeLongFixture(const std::string& name, const std::vector<std::string>& args) {
  static const std::string folder = orx::test::MakeTempDir("index-fixtures");
  const std::string out = folder + "/" + name;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=176x144:rate=25", "-t", "10"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out);
  const orx::test::ProcessResult r = orx::test::RunProcess(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return out;
}

// Makes fixture `name` as MakeLongFixture does and builds its index into `b`; beside it,
// ffprobe's key packets and the file's bytes.
void IndexKeyedFixture(const std::string& name, const std::vector<std::string>& args, Built& b,
                       std::vector<KeyPacket>& keys, Bytes& file) {
  const std::string path = MakeLongFixture(name, args);
  PrescanAndIndex(path, kIndexBuild, b);
  ASSERT_EQ(b.status, 0u);
  keys = FfprobeKeys(path);
  file = ReadFile(path);
}

}  // namespace

TEST(IndexBuilders, MpegKeysAgainstFfprobe) {
  ORX_RELEASE_ONLY();
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool times;
  };
  // A peak rate makes ffmpeg write the true mux rate into the pack headers (without one it
  // writes about 880 Mbit/s, and an index estimated from that holds no entry).
  const std::vector<std::string> mpeg2 = {"-c:v", "mpeg2video", "-g", "12", "-bf", "2",
                                          "-b:v", "1M", "-maxrate", "1M", "-bufsize", "1M"};
  auto with = [&](const char* format) {
    std::vector<std::string> args = mpeg2;
    args.insert(args.end(), {"-f", format});
    return args;
  };
  const Row rows[] = {
      {"index10.vob", with("vob"), true},
      {"index10.m2v", with("mpeg2video"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Built b;
    std::vector<KeyPacket> keys;
    Bytes file;
    ASSERT_NO_FATAL_FAILURE(IndexKeyedFixture(row.name, row.args, b, keys, file));
    ASSERT_GE(keys.size(), 20u);
    // The last key picture has no picture after it within a PES, so the scan ends before its
    // entry: every other one is indexed.
    ASSERT_GE(b.entries.size(), keys.size() - 1);
    for (size_t i = 0; i < b.entries.size(); ++i) {
      EXPECT_EQ(b.entries[i].flags & kIndexEntryKey, kIndexEntryKey);
      EXPECT_EQ(b.entries[i].position, KeyPictureOffset(file, keys[i].pos, row.times)) << "entry " << i;
      if (row.times && keys[i].pts >= 0) {
        EXPECT_NEAR(static_cast<double>(b.entries[i].time), keys[i].pts * 1000, 1) << "entry " << i;
      }
    }
    EXPECT_EQ(b.header.flags & kMediaIndexBuiltByEngine, kMediaIndexBuiltByEngine);
    EXPECT_EQ(b.reader.position, 0u);
  }
}

// A program stream's packs state a peak rate, which a DVD-form stream (as our exports write it)
// sets to 10.08 Mbit/s whatever it carries. The index block was sized by that rate alone, at
// about four entries a second: a second of such a stream at 1.4 Mbit/s got no entry, and ten
// seconds got the key pictures of their first two and a half. Sized by the measured duration as
// well, every key picture is indexed, in order, at its PES and time. Short fixtures: the
// sanitizer runs take them.
TEST(IndexBuilders, MpegKeysOfAProgramStreamBelowItsStatedRate) {
  struct Row {
    const char* name;
    const char* muxRate;  // bit/s stated in the pack headers; "0" leaves ffmpeg's own figure
    const char* seconds;
  };
  const Row rows[] = {
      {"dvd-rate.vob", "10080000", "2.4"},
      {"dvd-rate-longer.vob", "10080000", "4.8"},
      {"true-rate.vob", "0", "2.4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-t", row.seconds, "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "1M",
                                     "-maxrate", "1M", "-bufsize", "1M", "-f", "vob"};
    if (std::string(row.muxRate) != "0") args.insert(args.end(), {"-muxrate", row.muxRate});
    Built b;
    std::vector<KeyPacket> keys;
    Bytes file;
    ASSERT_NO_FATAL_FAILURE(IndexKeyedFixture(row.name, args, b, keys, file));
    ASSERT_GE(keys.size(), 5u);
    ASSERT_NO_FATAL_FAILURE(ExpectEveryKeyPictureIndexed(b, keys, file, true));
    for (size_t i = 0; i < b.entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(b.entries[i].flags & kIndexEntryTimed, kIndexEntryTimed);
      EXPECT_NEAR(static_cast<double>(b.entries[i].time), keys[i].pts * 1000, 1);
      if (i > 0) {
        EXPECT_GT(b.entries[i].time, b.entries[i - 1].time);
      }
    }
    EXPECT_EQ(b.header.startTime, b.entries.front().time);
    EXPECT_GE(b.header.endTime, b.entries.back().time);
  }
}

// The key pictures of system streams in both packet header forms, against ffprobe: each entry
// at its picture's PES and timed by that PES's stamp. An MPEG-1 system stream's packet headers
// were read in the MPEG-2 form, which they fail: its entries had no time, and a seek by time
// found none of them. Short fixtures: the sanitizer runs take them.
TEST(IndexBuilders, MpegKeysTimedInEitherPacketForm) {
  struct Row {
    const char* name;
    const char* video;
    const char* format;
  };
  const Row rows[] = {
      {"keys.vob", "mpeg2video", "vob"},
      {"keys.mpg", "mpeg1video", "mpeg"},
      {"keys-vcd.mpg", "mpeg1video", "vcd"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-t", "2.4", "-c:v", row.video, "-g", "12", "-bf", "2", "-b:v", "1M",
                                     "-maxrate", "1M", "-bufsize", "1M", "-f", row.format};
    if (std::string(row.format) == "vcd") args = {"-t", "2.4", "-s", "352x288", "-c:v", row.video, "-g", "12",
                                                  "-b:v", "1150k", "-maxrate", "1150k", "-minrate", "1150k",
                                                  "-bufsize", "327680", "-f", row.format};
    Built b;
    std::vector<KeyPacket> keys;
    Bytes file;
    ASSERT_NO_FATAL_FAILURE(IndexKeyedFixture(row.name, args, b, keys, file));
    ASSERT_GE(keys.size(), 5u);
    ExpectKeysTimedAtTheirPes(b, keys, file, 0);
  }
}

// Two recordings joined end to end, the later one first (a recorder's files put together in the
// wrong order, or a clock set back): the stamps go back, so they give no duration, and ffmpeg's
// packs state hundreds of Mbit/s. The index block was sized from that rate alone and held no entry,
// with success reported. Every key picture of both parts is indexed, at its PES, in file order.
// Short fixtures: the sanitizer runs take them.
TEST(IndexBuilders, MpegKeysOfJoinedProgramStreamsWithoutADuration) {
  const std::vector<std::string> args = {"-t", "1.2", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "1M",
                                         "-f", "vob"};
  std::vector<std::string> later = args;
  later.insert(later.end() - 2, {"-output_ts_offset", "100"});
  const Bytes first = ReadFile(MakeLongFixture("joined-later.vob", later));
  const Bytes second = ReadFile(MakeLongFixture("joined-earlier.vob", args));
  const std::string folder = orx::test::MakeTempDir("index-joined");
  const std::string path = folder + "/joined.vob";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
    out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
  }
  Built b;
  PrescanAndIndex(path, kIndexBuild, b);
  ASSERT_EQ(b.status, 0u);
  EXPECT_EQ(b.stream.LenInTime, 0u) << "the stamps go back: no duration";
  const std::vector<KeyPacket> keys = FfprobeKeys(path);
  ASSERT_GE(keys.size(), 5u);
  ASSERT_NO_FATAL_FAILURE(ExpectEveryKeyPictureIndexed(b, keys, ReadFile(path), true));
  EXPECT_EQ(b.header.flags & kMediaIndexHasTimes, kMediaIndexHasTimes);
  std::remove(path.c_str());
  std::remove(folder.c_str());
}

// A recording that passes the time stamps' wrap (33 bits of 90 kHz ticks, about 26.5 hours: a
// broadcast recorder's clock runs on) in either packet header form. The entries after the wrap
// were timed from 0 again, below the start, and the end time lay before the start: a seek by
// time into the rest of the file found the last key picture before the wrap. Each entry's time
// now goes on from the start's, as ffprobe counts them (it puts the stamps before the wrap
// below 0, so its times lie a wrap's length below ours). Short fixtures: the sanitizer runs
// take them.
TEST(IndexBuilders, MpegKeysOfAProgramStreamThatPassesTheWrap) {
  struct Row {
    const char* name;
    const char* video;
    const char* format;
  };
  const Row rows[] = {
      {"wrap.vob", "mpeg2video", "vob"},
      {"wrap.mpg", "mpeg1video", "mpeg"},
  };
  constexpr double kWrapMs = 8589934592.0 / 90;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The wrap falls 1.7 s in, between two key pictures.
    const std::vector<std::string> args = {"-t", "3.6", "-c:v", row.video, "-g", "12", "-bf", "2", "-b:v", "1M",
                                           "-maxrate", "1M", "-bufsize", "1M", "-output_ts_offset", "95442",
                                           "-f", row.format};
    Built b;
    std::vector<KeyPacket> keys;
    Bytes file;
    ASSERT_NO_FATAL_FAILURE(IndexKeyedFixture(row.name, args, b, keys, file));
    ASSERT_GE(keys.size(), 6u);
    ASSERT_LT(keys.front().pts, 0) << "the fixture starts before the wrap";
    ASSERT_GT(keys.back().pts, 0) << "and ends after it";
    ASSERT_NO_FATAL_FAILURE(ExpectKeysTimedAtTheirPes(b, keys, file, kWrapMs));
    // A seek just past each key picture finds it, on both sides of the wrap.
    for (size_t i = 0; i < b.entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      uint32_t number = 0;
      EXPECT_NE(MediaIndex_FindKeyByTime(b.index, b.entries[i].time + 30, kIndexEntryKey, &number), nullptr);
      EXPECT_EQ(number, i);
    }
    EXPECT_NEAR(static_cast<double>(b.header.endTime - b.header.startTime), b.stream.LenInTime, 100);
  }
}

// An elementary video stream states its rate in its sequence header, and one made without a peak
// rate (ffmpeg's default) states the largest value, 0x3FFFF x 400 bit/s, which marks a variable
// rate. The index block was sized from that 104.8 Mbit/s, at about four entries a second: a file
// under about 3 MB got no entry, a larger one its first key picture only. Every key picture of
// such a stream is indexed now, in order, at its picture start code; a stream that states its
// real rate is indexed as before. Short fixtures: the sanitizer runs take them.
// The file is read in pieces of 32 KB: a key picture whose start code, or the picture type
// after it, a piece's end cut was found in neither piece and went unindexed. Zero bytes before
// the stream (stuffing a decoder passes over) move its second key picture across the end of the
// second piece, cut after each of the bytes the search reads.
TEST(IndexBuilders, MpegKeyPictureAcrossAPieceOfTheRead) {
  const std::string path = MakeLongFixture("straddled.m2v", {"-c:v", "mpeg2video", "-g", "12", "-f", "mpeg2video"});
  const Bytes stream = ReadFile(path);
  const std::vector<KeyPacket> streamKeys = FfprobeKeys(path);
  ASSERT_GE(streamKeys.size(), 3u);
  const uint64_t second = KeyPictureOffset(stream, streamKeys[1].pos, false);
  constexpr uint64_t kPieceEnd = 2 * 32768;
  ASSERT_LT(second + 6, kPieceEnd);
  for (const uint64_t before : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(std::to_string(before) + " bytes of the picture start code and type in the first piece");
    Bytes file(kPieceEnd - before - second, 0);
    Append(file, stream);
    const std::string padded = path + "." + std::to_string(before) + ".m2v";
    std::ofstream(padded, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    Built b;
    PrescanAndIndex(padded, kIndexBuild, b);
    ASSERT_EQ(b.status, 0u);
    const std::vector<KeyPacket> keys = FfprobeKeys(padded);
    ASSERT_EQ(keys.size(), streamKeys.size());
    ExpectEveryKeyPictureIndexed(b, keys, file, false);
    ASSERT_GE(b.entries.size(), 2u);
    EXPECT_EQ(b.entries[1].position, kPieceEnd - before);
  }
}

// A file with more key pictures than its block holds (the block is sized for about four a
// second) had its index end part way: a 10 s intra-only program stream's ended at 3.6 s, and a
// seek past it landed there. Its entries now span the file, each a key picture ffprobe lists,
// timed by its stamp where it has one.
TEST(IndexBuilders, MpegIndexOfIntraOnlyVideoSpansTheFile) {
  ORX_RELEASE_ONLY();
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool multiplexed;
  };
  const Row rows[] = {
      {"intra.vob", {"-c:v", "mpeg2video", "-g", "1", "-b:v", "2M", "-f", "vob"}, true},
      {"intra.m2v",
       {"-c:v", "mpeg2video", "-g", "1", "-b:v", "2M", "-maxrate", "2M", "-bufsize", "1M", "-f", "mpeg2video"},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Built b;
    std::vector<KeyPacket> keys;
    Bytes file;
    IndexKeyedFixture(row.name, row.args, b, keys, file);
    ASSERT_GE(b.entries.size(), 2u);
    ASSERT_LT(b.entries.size(), keys.size()) << "the fixture has more key pictures than the block holds";
    // Each entry lies in the packets of a key picture ffprobe lists (in an elementary stream at
    // its picture start code), timed by its stamp where it has one.
    std::map<uint64_t, double> keyAt;  // ffprobe's position to its time
    for (const KeyPacket& k : keys) keyAt[k.pos] = k.pts;
    for (size_t i = 0; i < b.entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      const MediaIndexEntry& e = b.entries[i];
      EXPECT_EQ(e.flags & kIndexEntryKey, kIndexEntryKey);
      if (i > 0) {
        EXPECT_GT(e.position, b.entries[i - 1].position);
      }
      auto key = keyAt.upper_bound(e.position);
      ASSERT_NE(key, keyAt.begin()) << "no key picture at " << e.position;
      const auto next = key;
      --key;
      if (next != keyAt.end()) {
        EXPECT_LT(e.position, next->first);
      }
      if (!row.multiplexed) {
        EXPECT_EQ(e.position, KeyPictureOffset(file, key->first, false));
      }
      if (e.flags & kIndexEntryTimed) {
        EXPECT_NEAR(static_cast<double>(e.time), key->second * 1000, 1);
      }
    }
    EXPECT_GE(b.entries.back().position, file.size() * 9 / 10) << "the index ends before the file's last tenth";
  }
}

TEST(IndexBuilders, MpegKeysOfAnElementaryStreamOfVariableRate) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool variable;  // whether the sequence header states the variable-rate value
  };
  const std::vector<std::string> gop = {"-g", "12", "-bf", "2"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), gop.begin(), gop.end());
    return args;
  };
  const Row rows[] = {
      {"variable.m2v", with({"-t", "2.4", "-c:v", "mpeg2video", "-f", "mpeg2video"}), true},
      // Above 3 MB: noise keeps every picture large.
      {"variable-large.m2v",
       with({"-t", "4", "-vf", "scale=352:288,noise=alls=30:allf=t", "-c:v", "mpeg2video", "-q:v", "2", "-f",
             "mpeg2video"}),
       true},
      {"variable.m1v", with({"-t", "2.4", "-c:v", "mpeg1video", "-f", "mpeg1video"}), true},
      {"stated-rate.m2v",
       with({"-t", "2.4", "-c:v", "mpeg2video", "-b:v", "1M", "-maxrate", "1M", "-bufsize", "1M", "-f",
             "mpeg2video"}),
       false},
  };
  // Each row in a function of its own, so that a row that fails ends only itself.
  auto check = [](const Row& row) {
    const std::string path = MakeLongFixture(row.name, row.args);
    const Bytes file = ReadFile(path);
    ASSERT_GE(file.size(), 12u);
    const uint32_t rateValue = static_cast<uint32_t>(file[8]) << 10 | static_cast<uint32_t>(file[9]) << 2 | file[10] >> 6;
    ASSERT_EQ(rateValue == 0x3FFFF, row.variable) << "the fixture's sequence header states " << rateValue;
    Built b;
    PrescanAndIndex(path, kIndexBuild, b);
    ASSERT_EQ(b.status, 0u);
    const std::vector<KeyPacket> keys = FfprobeKeys(path);
    ASSERT_GE(keys.size(), 5u);
    ExpectEveryKeyPictureIndexed(b, keys, file, false);
    EXPECT_EQ(b.reader.position, 0u);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    check(row);
  }
}

// Playback's default index is the fast one, spaced by the stream's bit rate. A sequence header
// made without a peak rate (ffmpeg's default) states the largest value, 0x3FFFF x 400 bit/s,
// which marks a variable rate; the fast index took it as a rate (clamped to 20 Mbit/s): a stream
// under 2.5 MB got no entry and no duration while the build reported success, and a larger one
// got entries one 2.5 MB step apart labelled one second apart. A transport stream that states
// no rate was spaced by a guess of 12 Mbit/s, with the same outcome. An elementary stream of
// unknown rate now gets its key-picture index (untimed: it carries no time stamps), and a stream
// whose time stamps give its duration is spaced by the rate they measure, each entry labelled
// with the time ffprobe gives the picture there. Short fixtures: the sanitizer runs take them.
TEST(IndexBuilders, FastIndexOfAVariableRateStream) {
  struct Row {
    const char* name;
    const char* format;
    bool multiplexed;
  };
  const Row rows[] = {
      {"fast-variable.m2v", "mpeg2video", false},
      {"fast-variable.ts", "mpegts", true},
  };
  auto check = [](const Row& row) {
    const std::string path =
        MakeLongFixture(row.name, {"-t", "4", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", row.format});
    const Bytes file = ReadFile(path);
    const uint8_t sequence[] = {0, 0, 1, 0xB3};
    const auto header = std::search(file.begin(), file.end(), sequence, sequence + 4);
    ASSERT_LE(header + 12, file.end());
    const uint32_t rateValue = static_cast<uint32_t>(header[8]) << 10 | static_cast<uint32_t>(header[9]) << 2 | header[10] >> 6;
    ASSERT_EQ(rateValue, 0x3FFFFu) << "the fixture's sequence header states a rate";
    Built b;
    PrescanAndIndex(path, kIndexBuild | kIndexFast | kIndexNoSave, b);
    ASSERT_EQ(b.status, 0u);
    ASSERT_NE(b.index, nullptr);
    const uint32_t stated = b.stream.BitrateAverage != 0 ? b.stream.BitrateAverage : b.stream.BitrateMax;
    ASSERT_TRUE(stated == 0 || stated == 0x3FFFFu * 400) << "the prescan found a rate: " << stated;
    const std::vector<KeyPacket> keys = FfprobeKeys(path);
    ASSERT_GE(keys.size(), 8u);
    EXPECT_EQ(b.reader.position, 0u);
    if (!row.multiplexed) {
      ASSERT_NO_FATAL_FAILURE(ExpectEveryKeyPictureIndexed(b, keys, file, false));
      // No time stamps: no entry claims a time.
      EXPECT_EQ(b.header.flags & kMediaIndexHasTimes, 0u);
      for (const MediaIndexEntry& e : b.entries) EXPECT_EQ(e.flags & kIndexEntryTimed, 0);
      return;
    }
    // Every packet's presentation time, by position, to read the time at an entry's byte.
    const orx::test::ProcessResult r = orx::test::RunProcess(
        {orx::test::RequireProgram("ffprobe"), "-v", "error", "-select_streams", "v", "-show_entries",
         "packet=pos,pts_time", "-of", "csv=p=0", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<uint64_t, double> timeAt;
    std::istringstream lines(r.out);
    std::string line;
    double last = 0;
    while (std::getline(lines, line)) {
      const size_t comma = line.find(',');
      if (comma == std::string::npos || line.compare(0, comma, "N/A") == 0) continue;
      const double pts = std::stod(line.substr(0, comma));
      timeAt[std::stoull(line.substr(comma + 1))] = pts;
      last = std::max(last, pts);
    }
    // One entry a second of the stream's four, each labelled with the time of the picture at
    // its byte to within a second (the rate varies a little from second to second).
    EXPECT_GE(b.entries.size(), 3u);
    EXPECT_LE(b.entries.size(), 5u);
    for (size_t i = 0; i < b.entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      const MediaIndexEntry& e = b.entries[i];
      EXPECT_EQ(e.flags & kIndexEntryTimed, kIndexEntryTimed);
      // The first picture that starts at or after the entry's byte.
      auto at = timeAt.lower_bound(e.position);
      if (at == timeAt.end()) --at;
      EXPECT_NEAR(static_cast<double>(e.time) / 1000, at->second - timeAt.begin()->second, 1.0);
    }
    EXPECT_LE(static_cast<double>(b.header.endTime) / 1000, last + 0.5);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    check(row);
  }
}

TEST(IndexBuilders, AviKeysAgainstFfprobe) {
  ORX_RELEASE_ONLY();
  const std::string path = MakeLongFixture("index10.avi", {"-c:v", "mpeg4", "-vtag", "XVID", "-g", "12"});
  Built b;
  PrescanAndIndex(path, kIndexBuild, b);
  ASSERT_EQ(b.status, 0u);
  const std::vector<KeyPacket> keys = FfprobeKeys(path);
  ASSERT_EQ(b.entries.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    // The first entry reaches back to the movi data; the others start 24 bytes before their
    // chunk header. ffprobe's position is the chunk's data, 8 bytes after its header.
    if (i > 0) {
      EXPECT_EQ(b.entries[i].position + 24 + 8, keys[i].pos) << "entry " << i;
    } else {
      EXPECT_EQ(b.entries[i].position, b.stream.DataOffset);
    }
    EXPECT_NEAR(static_cast<double>(b.entries[i].time), keys[i].pts * 1000, 1) << "entry " << i;
  }
  EXPECT_EQ(b.stream.StreamFlags & 0x7000, 0x7000u);
}

// A main header that counts more streams than the header list holds: the search for the missing
// stream lists walked on through the data to the file's end, where the data list was then
// sought in vain, so the file got data offset 0, no audio read from its chunks and no index.
// The file is read as one whose header counts its streams truly.
TEST(IndexBuilders, AviWhoseHeaderCountsMoreStreamsThanItLists) {
  const Bytes original = ReadFile(FixturePath("xvid_mp3.avi"));
  ASSERT_GT(original.size(), 64u);
  ASSERT_EQ(std::memcmp(original.data() + 24, "avih", 4), 0);
  const std::string folder = orx::test::MakeTempDir("index-stream-count");
  auto indexWithCount = [&](uint32_t streams, Built& b) {
    Bytes file = original;
    for (int i = 0; i < 4; ++i) file[32 + 24 + i] = static_cast<uint8_t>(streams >> (8 * i));
    const std::string path = folder + "/streams" + std::to_string(streams) + ".avi";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    PrescanAndIndex(path, kIndexBuild, b);
  };
  Built truth;
  indexWithCount(2, truth);
  ASSERT_EQ(truth.status, 0u);
  ASSERT_GT(truth.entries.size(), 2u);
  for (const uint32_t streams : {3u, 4u, 20u}) {
    SCOPED_TRACE("the header counts " + std::to_string(streams) + " streams");
    Built b;
    indexWithCount(streams, b);
    EXPECT_EQ(b.stream.DataOffset, truth.stream.DataOffset);
    EXPECT_EQ(b.stream.IndexOffset, truth.stream.IndexOffset);
    EXPECT_EQ(b.video.subtype, truth.video.subtype);
    ASSERT_EQ(b.status, 0u);
    ASSERT_EQ(b.entries.size(), truth.entries.size());
    for (size_t i = 0; i < b.entries.size(); ++i) {
      EXPECT_EQ(b.entries[i].position, truth.entries[i].position) << "entry " << i;
      EXPECT_EQ(b.entries[i].time, truth.entries[i].time) << "entry " << i;
    }
  }
}

// A file of key pictures only (MJPEG, DV) with more chunks than the index takes as they stand
// (36140) gets at most 18070 entries. Its key pictures were written as they came until the
// block was full: ffmpeg's 620 s MJPEG file at 60 fps got an index that ended at 301 s, and a
// seek past it landed there. Its entries now span the whole file, each a key picture ffprobe
// finds, at its time, with no gap of a second between them.
TEST(IndexBuilders, AviOfKeyPicturesOnlySpansTheFile) {
  ORX_RELEASE_ONLY();
  static const std::string folder = orx::test::MakeTempDir("index-keys-only");
  const std::string path = folder + "/keys60.avi";
  const orx::test::ProcessResult made =
      orx::test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=gray:size=16x16:rate=60", "-t", "620", "-c:v", "mjpeg", "-q:v", "31", path});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  Built b;
  PrescanAndIndex(path, kIndexBuild, b);
  ASSERT_EQ(b.status, 0u);
  const std::vector<KeyPacket> keys = FfprobeKeys(path);
  ASSERT_GT(keys.size(), 36140u);
  std::map<uint64_t, double> keyAt;  // ffprobe's position (the chunk's data) to its time
  for (const KeyPacket& k : keys) keyAt[k.pos] = k.pts;
  ASSERT_FALSE(b.entries.empty());
  EXPECT_LE(b.entries.size(), 18070u);
  EXPECT_EQ(b.entries.front().time, 0u);
  EXPECT_GE(b.entries.back().time, 619000u) << "the index ends before the file";
  for (size_t i = 1; i < b.entries.size(); ++i) {
    const MediaIndexEntry& e = b.entries[i];
    const auto key = keyAt.find(e.position + 24 + 8);
    ASSERT_NE(key, keyAt.end()) << "entry " << i << " names no key picture";
    EXPECT_NEAR(static_cast<double>(e.time), key->second * 1000, 1) << "entry " << i;
    EXPECT_GT(e.time, b.entries[i - 1].time) << "entry " << i;
    EXPECT_LT(e.time - b.entries[i - 1].time, 1000u) << "entry " << i;
  }
  EXPECT_EQ(b.header.endTime, 619983u);
}

// The audio entries of an AVI index carry the time ffprobe gives the chunk they name, and the
// duration the index sets is the file's. ffmpeg's MPEG audio (a frame per chunk, scale 3 and
// rate 125 at 48 kHz) was timed 384 times too long (a 10-second file lasted 64 minutes), and
// its 16-bit PCM (block alignment 2) as if each chunk held 1152 samples. A key search by time
// answered the audio chunk nearest in time, and never the last key picture.
TEST(IndexBuilders, AviAudioTimesAgainstFfprobe) {
  ORX_RELEASE_ONLY();
  struct Row {
    const char* name;
    std::vector<std::string> audio;
  };
  const Row rows[] = {
      {.name = "audio-mp2.avi", .audio = {"-c:a", "mp2"}},
      {.name = "audio-mp3-44100.avi", .audio = {"-c:a", "libmp3lame", "-ar", "44100"}},
      {.name = "audio-pcm.avi", .audio = {"-c:a", "pcm_s16le"}},
      {.name = "audio-pcm-stereo.avi", .audio = {"-c:a", "pcm_s16le", "-ac", "2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "10",
                                     "-c:v", "mpeg4", "-g", "25"};
    args.insert(args.end(), row.audio.begin(), row.audio.end());
    const std::string path = MakeLongFixture(row.name, args);
    Built b;
    PrescanAndIndex(path, kIndexBuild, b);
    ASSERT_EQ(b.status, 0u);
    std::map<uint64_t, double> ptsAt;
    for (const KeyPacket& p : FfprobePackets(path, "a", false)) {
      if (p.pts >= 0) ptsAt[p.pos] = p.pts;
    }
    ASSERT_GT(ptsAt.size(), 10u);
    size_t audioEntries = 0;
    for (size_t i = 0; i < b.entries.size(); ++i) {
      const MediaIndexEntry& e = b.entries[i];
      if (e.streams != 0x100) continue;
      ++audioEntries;
      ASSERT_EQ(e.flags & kIndexEntryTimed, kIndexEntryTimed) << "entry " << i;
      const auto at = ptsAt.find(e.position + 8);  // ffprobe's position is the chunk's data
      ASSERT_NE(at, ptsAt.end()) << "entry " << i << " at " << e.position;
      EXPECT_NEAR(static_cast<double>(e.time), at->second * 1000, 2) << "entry " << i;
    }
    EXPECT_GT(audioEntries, 10u);
    // A seek 30 ms past each key picture ffprobe names finds that picture's entry: never the
    // audio chunk nearer in time, and the last key picture too.
    const std::vector<KeyPacket> keys = FfprobeKeys(path);
    ASSERT_GT(keys.size(), 5u);
    for (const KeyPacket& key : keys) {
      uint32_t number = 0;
      const uint8_t* found =
          MediaIndex_FindKeyByTime(b.index, static_cast<uint64_t>(key.pts * 1000) + 30, kIndexEntryKey, &number);
      ASSERT_NE(found, nullptr);
      const MediaIndexEntry e = MediaIndexEntry_Read(found);
      EXPECT_EQ(e.streams, 1u) << "key at " << key.pts << " answered entry " << number;
      EXPECT_NEAR(static_cast<double>(e.time), key.pts * 1000, 1) << "entry " << number;
    }
    const double duration = Describe(path).Field("format", "duration") * 1000;
    EXPECT_NEAR(static_cast<double>(b.stream.LenInTime), duration, 100);
    EXPECT_NEAR(static_cast<double>(b.header.endTime), duration, 100);
  }
}

namespace {

// A hand-made AVI in two OpenDML segments ("RIFF AVI " and "RIFF AVIX"), as writers leave a file
// past 1 GB: each stream's super index ("indx") names its standard index chunk ("ix00", "ix01")
// of each segment, and the first segment has an "idx1" (ffmpeg's form) or none (other writers').
// 25 frames a second with a key frame every third; 16-bit PCM at 16000 bytes a second, 40 ms a
// chunk. With a gap, "RIFF AVIX" forms of that many bytes in all, each a "JUNK" chunk whose
// data is never written (a sparse file's hole), lie between the two segments; with OpenDML
// frames, the header list ends with an OpenDML header ("dmlh") that states them.
struct LaidOut {
  Bytes bytes;
  std::vector<std::pair<size_t, uint64_t>> holes;  // after bytes[0, first), second bytes unwritten
};

LaidOut OpenDmlAviLaidOut(bool withIdx1, uint32_t framesFirst, uint32_t framesSecond, uint64_t gap,
                          uint32_t openDmlFrames) {
  const uint32_t frames = framesFirst + framesSecond;
  Bytes videoStrh = Strh("vids", "XVID", 1, 25);
  videoStrh[32] = static_cast<uint8_t>(frames);  // the stream's length
  Bytes audioStrh = Strh("auds", std::string(4, '\0'), 1, 8000);
  audioStrh[32] = static_cast<uint8_t>(frames * 320 & 0xFF);
  audioStrh[33] = static_cast<uint8_t>(frames * 320 >> 8);
  audioStrh[44] = 2;  // the sample size
  // Two entries, their positions written once the segments are laid out.
  auto superIndex = [](const std::string& id) {
    Bytes d;
    PutLE16(d, 4);
    PutLE16(d, 0);
    PutLE32(d, 2);
    PutText(d, id);
    d.resize(24 + 2 * 16, 0);
    return d;
  };
  Bytes videoList, audioList, headerMembers;
  for (const Bytes& c : {Chunk("strh", videoStrh), Chunk("strf", BitmapHeader(16, 16, "XVID")),
                         Chunk("indx", superIndex("00dc"))})
    Append(videoList, c);
  for (const Bytes& c : {Chunk("strh", audioStrh), Chunk("strf", WaveFormat(1, 1, 8000, 16000, 2, 16)),
                         Chunk("indx", superIndex("01wb"))})
    Append(audioList, c);
  for (const Bytes& c : {Chunk("avih", Avih(40000, 0, framesFirst, 2)), List("strl", videoList), List("strl", audioList)})
    Append(headerMembers, c);
  if (openDmlFrames != 0) {
    Bytes dmlh(248, 0);
    for (int i = 0; i < 4; ++i) dmlh[i] = static_cast<uint8_t>(openDmlFrames >> (8 * i));
    Append(headerMembers, List("odml", Chunk("dmlh", dmlh)));
  }

  struct Placed {
    std::string id;
    bool key;
    uint64_t header;  // position of the chunk's header
    uint32_t size;
  };
  auto patch32 = [](Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  Bytes file;
  LaidOut out;
  uint64_t unwritten = 0;  // the holes' bytes so far: a byte's file position is its place + this
  std::vector<uint64_t> indexChunks[2];  // of the video and the audio, a segment each
  // A "movi" list of the frames (a video and an audio chunk each) and their index chunks, whose
  // offsets, like those of "idx1", count from the list's type field.
  auto appendMovi = [&](uint32_t from, uint32_t to) {
    const size_t listAt = file.size();
    PutText(file, "LIST");
    PutLE32(file, 0);
    PutText(file, "movi");
    const uint64_t base = listAt + 8 + unwritten;
    std::vector<Placed> chunks;
    for (uint32_t f = from; f < to; ++f) {
      chunks.push_back({"00dc", f % 3 == 0, file.size() + unwritten, 100 + 2 * f});
      Append(file, Chunk("00dc", Bytes(100 + 2 * f, static_cast<uint8_t>(f))));
      chunks.push_back({"01wb", true, file.size() + unwritten, 640});
      Append(file, Chunk("01wb", Bytes(640, 0)));
    }
    for (int s = 0; s < 2; ++s) {
      const std::string id = s == 0 ? "00dc" : "01wb";
      Bytes ix;
      PutLE16(ix, 2);
      ix.push_back(0);
      ix.push_back(1);
      PutLE32(ix, to - from);
      PutText(ix, id);
      PutLE64(ix, base);
      PutLE32(ix, 0);
      for (const Placed& c : chunks) {
        if (c.id != id) continue;
        PutLE32(ix, static_cast<uint32_t>(c.header + 8 - base));
        PutLE32(ix, c.size | (c.key ? 0 : 0x80000000u));
      }
      indexChunks[s].push_back(file.size() + unwritten);
      Append(file, Chunk(s == 0 ? "ix00" : "ix01", ix));
    }
    patch32(file, listAt + 4, file.size() - listAt - 8);
    return std::make_pair(chunks, base);
  };
  PutText(file, "RIFF");
  PutLE32(file, 0);
  PutText(file, "AVI ");
  Append(file, List("hdrl", headerMembers));
  const auto [first, base] = appendMovi(0, framesFirst);
  if (withIdx1) {
    Bytes idx1;
    for (const Placed& c : first) {
      PutText(idx1, c.id);
      PutLE32(idx1, c.key ? 0x10 : 0);
      PutLE32(idx1, static_cast<uint32_t>(c.header - base));
      PutLE32(idx1, c.size);
    }
    Append(file, Chunk("idx1", idx1));
  }
  patch32(file, 4, file.size() - 8);
  while (gap > 0) {
    const uint64_t form = std::min<uint64_t>(gap, 0xC0000000u);
    PutText(file, "RIFF");
    PutLE32(file, static_cast<uint32_t>(form - 8));
    PutText(file, "AVIX");
    PutText(file, "JUNK");
    PutLE32(file, static_cast<uint32_t>(form - 20));
    out.holes.push_back({file.size(), form - 20});
    unwritten += form - 20;
    gap -= form;
  }
  const size_t secondAt = file.size();
  PutText(file, "RIFF");
  PutLE32(file, 0);
  PutText(file, "AVIX");
  appendMovi(framesFirst, frames);
  patch32(file, secondAt + 4, file.size() - secondAt - 8);
  // Each super index names its stream's index chunk of either segment.
  int stream = 0;
  for (size_t at = 0; at + 8 <= file.size() && stream < 2; ++at) {
    if (std::memcmp(file.data() + at, "indx", 4) != 0) continue;
    for (int s = 0; s < 2; ++s) {
      patch32(file, at + 8 + 24 + 16 * s, indexChunks[stream][s]);
      patch32(file, at + 8 + 24 + 16 * s + 4, indexChunks[stream][s] >> 32);
      patch32(file, at + 8 + 24 + 16 * s + 8, 8 + 24 + 8 * (s == 0 ? framesFirst : framesSecond));
    }
    ++stream;
  }
  out.bytes = std::move(file);
  return out;
}

Bytes OpenDmlAvi(bool withIdx1, uint32_t framesFirst, uint32_t framesSecond) {
  return OpenDmlAviLaidOut(withIdx1, framesFirst, framesSecond, 0, 0).bytes;
}

// Writes the bytes with their holes: a sparse file, whose holes cost no disk.
void WriteLaidOut(const std::string& path, const LaidOut& laid) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  size_t from = 0;
  uint64_t position = 0;
  auto write = [&](size_t to) {
    file.seekp(static_cast<std::streamoff>(position));
    file.write(reinterpret_cast<const char*>(laid.bytes.data() + from), static_cast<std::streamsize>(to - from));
    position += to - from;
    from = to;
  };
  for (const auto& [at, size] : laid.holes) {
    write(at);
    position += size;
  }
  write(laid.bytes.size());
}

}  // namespace

// A file past 1 GB goes on after its first segment in OpenDML segments that only the streams'
// super indexes reach. The index ended with the first segment (a seek past it landed at its last
// key frame, and the duration the index sets was that segment's), and a file without "idx1" had
// no index at all. The index now names every key frame ffprobe finds, at its time, and lasts
// as long as the file.
TEST(IndexBuilders, AviOpenDmlSegmentsAgainstFfprobe) {
  const std::string folder = orx::test::MakeTempDir("odml-fixtures");
  for (const bool withIdx1 : {true, false}) {
    SCOPED_TRACE(withIdx1 ? "with idx1" : "without idx1");
    const std::string path = folder + (withIdx1 ? "/with-idx1.avi" : "/without-idx1.avi");
    const Bytes bytes = OpenDmlAvi(withIdx1, 7, 6);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const std::vector<KeyPacket> keys = FfprobeKeys(path);
    ASSERT_EQ(keys.size(), 5u) << "ffprobe's key frames of the fixture";
    Built b;
    PrescanAndIndex(path, kIndexBuild, b);
    ASSERT_EQ(b.status, 0u);
    std::vector<MediaIndexEntry> video;
    for (const MediaIndexEntry& e : b.entries)
      if (e.streams == 1) video.push_back(e);
    ASSERT_EQ(video.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE("key " + std::to_string(i));
      // The first entry reaches back to the movi data, the others 24 bytes before their header.
      if (i > 0) {
        EXPECT_EQ(video[i].position + 24 + 8, keys[i].pos);
      }
      EXPECT_NEAR(static_cast<double>(video[i].time), keys[i].pts * 1000, 1);
      uint32_t number = 0;
      const uint8_t* found =
          MediaIndex_FindKeyByTime(b.index, static_cast<uint64_t>(keys[i].pts * 1000) + 30, kIndexEntryKey, &number);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(MediaIndexEntry_Read(found).position, video[i].position) << "a seek just past it";
    }
    // The audio goes on from the first segment's count: its last chunk starts 40 ms before the end.
    const double duration = Describe(path).Field("format", "duration") * 1000;
    uint64_t lastAudio = 0;
    for (const MediaIndexEntry& e : b.entries)
      if (e.streams == 0x100) lastAudio = e.time;
    EXPECT_NEAR(static_cast<double>(lastAudio), duration - 40, 1);
    EXPECT_NEAR(static_cast<double>(b.stream.LenInTime), duration - 40, 1);
    EXPECT_EQ(b.entries.back().flags & kIndexEntryLast, kIndexEntryLast);
  }
}

// A file past 4 GB: its later OpenDML segments lie beyond what a 32-bit seek names. The reader
// was sought in 32 bits, so an index chunk past 4 GB was passed over: the index, and the duration
// it sets, ended with the segments before it; and the bit rate, which counts every segment, fell
// back to the first one's (here none: its frames make no whole second). A sparse fixture (holes
// of junk between the segments, no disk for them) puts the second data segment past 4.5 GB: its
// key frames are indexed at their times, the duration runs to the file's end, and the rate
// counts every segment over the ten seconds the OpenDML header states.
TEST(IndexBuilders, AviOpenDmlSegmentsPastFourGigabytes) {
  const std::string folder = orx::test::MakeTempDir("odml-large-fixtures");
  constexpr uint64_t kGap = uint64_t{9} << 29;  // 4.5 GB
  auto check = [&](bool withIdx1) {
    const std::string path = folder + (withIdx1 ? "/large-with-idx1.avi" : "/large-without-idx1.avi");
    WriteLaidOut(path, OpenDmlAviLaidOut(withIdx1, 7, 6, kGap, 250));
    struct RemoveAtEnd {
      const std::string& path;
      ~RemoveAtEnd() { std::remove(path.c_str()); }
    } removeAtEnd{path};
    const std::vector<KeyPacket> keys = FfprobeKeys(path);
    ASSERT_EQ(keys.size(), 5u) << "ffprobe's key frames of the fixture";
    ASSERT_GT(keys.back().pos, kGap);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    Built b;
    PrescanAndIndex(path, kIndexBuild, b);
    ASSERT_EQ(b.status, 0u);
    // Four forms, each counted as its size past its 12-byte header.
    EXPECT_EQ(b.stream.BitrateAverage, (static_cast<uint64_t>(info.st_size) - 4 * 12) * 8 / 10);
    // The audio goes on to the end: its last chunk starts 40 ms before it (13 frames of 40 ms).
    EXPECT_EQ(b.stream.LenInTime, 13u * 40 - 40);
    EXPECT_EQ(b.header.endTime, 13u * 40 - 40);
    std::vector<MediaIndexEntry> video;
    for (const MediaIndexEntry& e : b.entries)
      if (e.streams == 1) video.push_back(e);
    ASSERT_EQ(video.size(), keys.size());
    for (size_t i = 1; i < keys.size(); ++i) {
      SCOPED_TRACE("key " + std::to_string(i));
      EXPECT_EQ(video[i].position + 24 + 8, keys[i].pos);
      EXPECT_NEAR(static_cast<double>(video[i].time), keys[i].pts * 1000, 1);
    }
    EXPECT_EQ(b.entries.back().flags & kIndexEntryLast, kIndexEntryLast);
  };
  for (const bool withIdx1 : {true, false}) {
    SCOPED_TRACE(withIdx1 ? "with idx1" : "without idx1");
    check(withIdx1);
  }
  std::remove(folder.c_str());
}

// The OpenDML indexes are read as far as they hold: a count beyond the chunk that holds it, or a
// position beyond the file, costs the entries it cannot back and nothing else.
TEST(IndexBuilders, AviOpenDmlIndexesThatDoNotHold) {
  const Bytes intact = OpenDmlAvi(true, 7, 6);
  auto find = [](const Bytes& b, const char* code, int nth) {
    size_t at = 0;
    for (int seen = -1; at + 4 <= b.size(); ++at)
      if (std::memcmp(b.data() + at, code, 4) == 0 && ++seen == nth) return at;
    return b.size();
  };
  auto put32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto keys = [](const Bytes& file, uint32_t* status) {
    ComponentInstance* reader = NewMemoryReader(file.data(), file.size());
    StreamMediaType stream{};
    AudioMediaType audio{};
    VideoMediaType video{};
    QVAengine_Prescan(reader, &stream, &audio, &video);
    uint8_t* index = nullptr;
    *status = QVAengine_PrescanGetIndex(reader, &stream, &audio, &video, &index, kIndexBuild);
    std::vector<uint64_t> positions;
    for (uint32_t i = 0; index != nullptr && i < MediaIndexHeader_Read(index).entryCount; ++i) {
      const MediaIndexEntry e = MediaIndexEntry_Read(MediaIndex_Entry(index, i));
      if (e.streams == 1) positions.push_back(e.position);
    }
    Prescan_FreeIndex(index);
    ReleaseReader(reader);
    return positions;
  };
  uint32_t status = 0;
  const std::vector<uint64_t> all = keys(intact, &status);
  ASSERT_EQ(status, 0u);
  ASSERT_EQ(all.size(), 5u);
  struct Row {
    const char* name;
    std::function<void(Bytes&)> spoil;
    size_t keys;  // the key frames still indexed: the first segment's 3, or all 5
  };
  const Row rows[] = {
      {"a second segment's index chunk counting 2^32 - 1 entries",
       [&](Bytes& b) { put32(b, find(b, "ix00", 1) + 12, 0xFFFFFFFFu); }, 5},
      {"a super index counting 2^31 - 1 entries", [&](Bytes& b) { put32(b, find(b, "indx", 0) + 12, 0x7FFFFFFFu); }, 5},
      {"a super index naming a position past the file",
       [&](Bytes& b) { put32(b, find(b, "indx", 0) + 8 + 24 + 16, static_cast<uint32_t>(b.size() + 1000)); }, 3},
      {"a super index naming itself", [&](Bytes& b) { put32(b, find(b, "indx", 0) + 8 + 24 + 16, static_cast<uint32_t>(find(b, "indx", 0))); }, 3},
      {"a super index naming a data chunk", [&](Bytes& b) { put32(b, find(b, "indx", 0) + 8 + 24 + 16, static_cast<uint32_t>(find(b, "00dc", 0))); }, 3},
      {"an index chunk of the wrong type", [&](Bytes& b) { b[find(b, "ix00", 1) + 11] = 0; }, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes file = intact;
    row.spoil(file);
    const std::vector<uint64_t> found = keys(file, &status);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(found.size(), row.keys);
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], all[i]) << "key " << i;
  }
}

TEST(IndexBuilders, AsfSimpleIndexOnPacketBoundaries) {
  // The search for the index object starts before the end by the object's header and 12 bytes
  // a second (plus 48); without the header it did not reach back to the object of a file below
  // about three seconds (orx-export's two-second ASF files among them), which then had none.
  struct Row {
    const char* name;
    const char* seconds;
  };
  const Row rows[] = {{.name = "index10.asf", .seconds = "10"},
                      {.name = "index2.asf", .seconds = "2"},
                      {.name = "index1.asf", .seconds = "1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = MakeLongFixture(row.name, {"-c:v", "wmv2", "-g", "12", "-t", row.seconds});
    const Bytes bytes = ReadFile(path);
    const uint8_t* guid = Asf_ObjectGuid(AsfObjectKind::SimpleIndex);
    const auto object = std::search(bytes.begin(), bytes.end(), guid, guid + 16);
    ASSERT_NE(object, bytes.end()) << "ffmpeg wrote no Simple Index";
    ComponentInstance* reader = OpenFileReader(path);
    StreamMediaType stream{};
    AudioMediaType audio{};
    VideoMediaType video{};
    QVAengine_Prescan(reader, &stream, &audio, &video);  // wmv2 is refused, the header's words stay
    ASSERT_GT(stream.BlockSize, 0u);
    uint8_t* index = nullptr;
    ASSERT_EQ(ASF_GetIndex(reader, &stream, &video, &index), 0u);
    EXPECT_EQ(stream.IndexOffset, static_cast<uint64_t>(object - bytes.begin()));
    const MediaIndexHeader h = MediaIndexHeader_Read(index);
    ASSERT_GT(h.entryCount, 0u);
    const uint64_t length = stream.LenInBytes;  // a packed record's field: copied, not bound
    for (uint32_t i = 0; i < h.entryCount; ++i) {
      const MediaIndexEntry e = MediaIndexEntry_Read(MediaIndex_Entry(index, i));
      EXPECT_EQ((e.position - stream.DataOffset) % stream.BlockSize, 0u) << "entry " << i;
      EXPECT_LT(e.position, length);
    }
    Prescan_FreeIndex(index);

    SCOPED_TRACE("packet size 0 builds no index");
    stream.BlockSize = 0;
    EXPECT_EQ(ASF_GetIndex(reader, &stream, &video, &index), QVA_ERR_NOINDEX);
    EXPECT_EQ(index, nullptr);
    ReleaseReader(reader);
  }
}

namespace {

Bytes AsfIndexObject(uint32_t declaredEntries, uint32_t realEntries, uint64_t declaredSize) {
  Bytes d(16, 0);  // file id
  PutLE64(d, 10000000);  // one second
  PutLE32(d, 5);
  PutLE32(d, declaredEntries);
  for (uint32_t i = 0; i < realEntries; ++i) {
    PutLE32(d, i);
    PutLE16(d, 1);
  }
  return AsfObject(static_cast<int>(AsfObjectKind::SimpleIndex), d, static_cast<int64_t>(declaredSize));
}

// An MPEG elementary stream of I pictures only, each followed at once by the next.
Bytes IPictures(int count) {
  Bytes b;
  for (int i = 0; i < count; ++i) {
    const uint8_t picture[] = {0, 0, 1, 0, 0, 1 << 3, 0xFF, 0xF8};
    b.insert(b.end(), picture, picture + sizeof picture);
    b.resize(b.size() + 24, 0x55);
  }
  return b;
}

struct MemoryIndex {
  ComponentInstance* reader;
  uint8_t* index = nullptr;
  uint32_t status = 0;
  MemoryIndex(const Bytes& bytes, StreamMediaType& stream, uint32_t options, const Bytes& readerIndex = {}) {
    reader = NewMemoryReader(bytes.data(), bytes.size());
    State(reader).index = readerIndex;
    AudioMediaType audio{};
    VideoMediaType video{};
    status = QVAengine_PrescanGetIndex(reader, &stream, &audio, &video, &index, options);
  }
  ~MemoryIndex() {
    Prescan_FreeIndex(index);
    ReleaseReader(reader);
  }
  MediaIndexHeader Header() const { return MediaIndexHeader_Read(index); }
  MediaIndexEntry Entry(uint32_t i) const { return MediaIndexEntry_Read(MediaIndex_Entry(index, i)); }
};

}  // namespace

TEST(IndexBuilders, EdgeCases) {
  {
    SCOPED_TRACE("200000 idx1 entries: at most 18070, audio more than 1000 ms apart");
    Bytes file(4096, 0);
    const uint32_t indexOffset = static_cast<uint32_t>(file.size());
    PutText(file, "idx1");
    PutLE32(file, 200000 * 16);
    for (uint32_t i = 0; i < 200000; ++i) {
      const bool video = i % 2 == 0;
      PutText(file, video ? "00dc" : "01wb");
      PutLE32(file, video && i % 24 == 0 ? 0x10 : (video ? 0 : 0x10));
      PutLE32(file, 4 + (i % 1000));
      PutLE32(file, 100);
    }
    StreamMediaType stream{};
    stream.MType = QVA_MTYPE_AVI;
    stream.DataOffset = 16;
    stream.IndexOffset = indexOffset;
    stream.AviVideoScale = 1;
    stream.AviVideoRate = 25;
    stream.AviStreamCount = 2;
    AviAudioRecord_Put(stream, 0, {.kind = 1, .samplesPerFrame = 1152, .rate = 48000});
    MemoryIndex built(file, stream, kIndexBuild);
    ASSERT_EQ(built.status, 0u);
    const MediaIndexHeader h = built.Header();
    EXPECT_LE(h.entryCount, 18070u);
    int64_t lastAudio = -1;
    for (uint32_t i = 0; i < h.entryCount; ++i) {
      const MediaIndexEntry e = built.Entry(i);
      if (e.streams != 0x100) continue;
      if (lastAudio >= 0) {
        EXPECT_GT(static_cast<int64_t>(e.time) - lastAudio, 1000) << i;
      }
      lastAudio = static_cast<int64_t>(e.time);
    }
    EXPECT_GE(lastAudio, 0);
  }
  {
    SCOPED_TRACE("an audio record of rate 0 leaves its entries untimed");
    Bytes file(64, 0);
    PutText(file, "idx1");
    PutLE32(file, 3 * 16);
    for (int i = 0; i < 3; ++i) {
      PutText(file, "01wb");
      PutLE32(file, 0x10);
      PutLE32(file, 4 + 100 * i);
      PutLE32(file, 100);
    }
    StreamMediaType stream{};
    stream.MType = QVA_MTYPE_AVI;
    stream.DataOffset = 16;
    stream.IndexOffset = 64;
    stream.AviStreamCount = 2;
    AviAudioRecord_Put(stream, 0, {.kind = 0, .samplesPerFrame = 4, .rate = 0});
    MemoryIndex built(file, stream, kIndexBuild);
    ASSERT_EQ(built.status, 0u);
    ASSERT_GT(built.Header().entryCount, 0u);
    for (uint32_t i = 0; i < built.Header().entryCount; ++i) EXPECT_EQ(built.Entry(i).flags & kIndexEntryTimed, 0);
  }
  {
    SCOPED_TRACE("100 MB at 4 Mbit/s: at most 800 entries, spread over the pictures there are");
    StreamMediaType stream{};
    stream.subtype = QVA_MSUBTYPE_MPV2;
    stream.BitrateAverage = 4000000;
    stream.LenInBytes = 100000000;
    const Bytes pictures = IPictures(2000);
    MemoryIndex built(pictures, stream, kIndexBuild);
    ASSERT_EQ(built.status, 0u);
    ASSERT_GT(built.Header().entryCount, 0u);
    EXPECT_LE(built.Header().entryCount, 800u);
    EXPECT_GE(built.Entry(built.Header().entryCount - 1).position, pictures.size() * 9 / 10);
  }
  {
    SCOPED_TRACE("a bit rate below 32 bit/s counts as unknown");
    StreamMediaType stream{};
    stream.subtype = QVA_MSUBTYPE_MPV2;
    stream.BitrateAverage = 20;
    stream.LenInBytes = 625000;  // four entries at 625000 bytes a second
    MemoryIndex built(IPictures(20), stream, kIndexBuild);
    ASSERT_EQ(built.status, 0u);
    EXPECT_EQ(built.Header().typicalEntryLength, 312500u);
    // Ten key pictures for four entries: spread over them, three fit the spacing.
    EXPECT_EQ(built.Header().entryCount, 3u);
  }
  {
    SCOPED_TRACE("no bit rate: one entry per 1500000 bytes");
    StreamMediaType stream{};
    stream.LenInBytes = 15000000 + 700000;
    uint8_t* index = nullptr;
    ASSERT_EQ(Prescan_GenericIndex(&stream, &index), 0u);
    const MediaIndexHeader h = MediaIndexHeader_Read(index);
    EXPECT_EQ(h.entryCount, 10u);  // no entry beyond the block for the last part-second
    EXPECT_EQ(h.size, 122u + 10 * 34);
    for (uint32_t i = 0; i < h.entryCount; ++i) {
      const MediaIndexEntry e = MediaIndexEntry_Read(MediaIndex_Entry(index, i));
      EXPECT_EQ(e.position, 1500000ull * i);
      EXPECT_EQ(e.time, 1000ull * i);
    }
    Prescan_FreeIndex(index);
  }
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "transport stream with FAST: a bit-rate index" : "transport stream without FAST: 47");
    StreamMediaType stream{};
    stream.MType = QVA_MTYPE_MPEG2_TS;
    stream.BitrateAverage = 8000000;
    stream.LenInBytes = 5000000;
    testing::internal::CaptureStdout();
    MemoryIndex built(Bytes(188, 0x47), stream, kIndexBuild | (fast ? kIndexFast : 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(built.status, fast ? 0u : QVA_ERR_NOINDEX);
    EXPECT_EQ(built.index != nullptr, fast);
    if (fast) {
      EXPECT_EQ(built.Header().kind, 0x80000001u);
    } else {
      EXPECT_NE(out.find("Can't generate indexes for MPEG Transport streams"), std::string::npos);
    }
  }
  {
    SCOPED_TRACE("ASKREADER: the reader's block, unchanged, and no file read");
    Bytes block(122 + 2 * 34, 0);
    block[0] = static_cast<uint8_t>(block.size());
    block[4] = 0x33;
    block[46] = 2;
    block[50] = 34;
    block[54] = 122;
    for (size_t i = 122; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    StreamMediaType stream{};
    stream.MType = QVA_MTYPE_MPEG2_PS;
    MemoryIndex built(IPictures(10), stream, kIndexBuild | kIndexAskReader, block);
    ASSERT_EQ(built.status, 0u);
    EXPECT_EQ(std::memcmp(built.index, block.data(), block.size()), 0);
    EXPECT_EQ(State(built.reader).reads, 0u);
    EXPECT_EQ(State(built.reader).seeks, 0u);
  }
  {
    SCOPED_TRACE("ASF: a short file starts the search at the data; entries only as far as the object holds");
    Bytes file(600, 0);
    Append(file, AsfIndexObject(1000000, 4, 56 + 4 * 6));
    StreamMediaType stream{};
    stream.MType = QVA_MTYPE_ASF;
    stream.LenInBytes = file.size();
    stream.LenInTime = 60000;  // 12 x 64 bytes back: before the start of the file
    stream.DataOffset = 100;
    stream.BlockSize = 100;
    MemoryIndex built(file, stream, kIndexBuild);
    ASSERT_EQ(built.status, 0u);
    EXPECT_EQ(built.Header().entryCount, 4u);
    EXPECT_EQ(built.Entry(3).position, 3u * 100 + 100);
  }
  {
    SCOPED_TRACE("ASKREADER: a reader's block that does not hold the entries it counts is refused");
    Bytes block(122 + 2 * 34, 0);
    block[0] = static_cast<uint8_t>(block.size());
    block[46] = 200;  // entries beyond the block
    block[50] = 34;
    block[54] = 122;
    StreamMediaType stream{};
    stream.subtype = QVA_MSUBTYPE_MPV2;
    stream.BitrateAverage = 4000000;
    stream.LenInBytes = 10 * 32;
    MemoryIndex built(IPictures(10), stream, kIndexBuild | kIndexAskReader, block);
    ASSERT_EQ(built.status, 0u);
    EXPECT_EQ(built.Header().kind, 2u) << "the index is built from the file instead";
  }
  {
    // A reader's declared size is asked for whole only when the file can hold that many entries
    // (one a byte, and the end entry); the length is the record's, or the reader's when unknown.
    struct Case {
      const char* what;
      uint32_t declaredSize;
      uint64_t recordLength;
      bool taken;
    };
    const Case cases[] = {
        {"4 GB declared for a 320-byte file", 0xFFFFFF00u, 320, false},
        {"4 GB declared, the length the reader's", 0xFFFFFF00u, 0, false},
        {"one entry beyond the file's bytes", 122 + 322 * 34, 320, false},
        {"as many entries as the file can hold", 122 + 321 * 34, 320, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const uint32_t count = (c.declaredSize - 122) / 34;
      Bytes block;
      PutLE32(block, c.declaredSize);
      block.resize(46, 0);
      for (const uint32_t word : {count, 34u, 122u}) PutLE32(block, word);
      block.resize(c.taken ? c.declaredSize : 122, 0);
      StreamMediaType stream{};
      stream.subtype = QVA_MSUBTYPE_MPV2;
      stream.BitrateAverage = 4000000;
      stream.LenInBytes = c.recordLength;
      MemoryIndex built(IPictures(10), stream, kIndexBuild | kIndexAskReader, block);
      ASSERT_EQ(built.status, 0u);
      EXPECT_EQ(State(built.reader).indexQueries, c.taken ? 2u : 1u) << "the whole block asked for";
      EXPECT_EQ(built.Header().entryCount == count, c.taken);
      EXPECT_EQ(built.Header().kind == 2u, !c.taken) << "built from the file instead";
    }
  }
  {
    SCOPED_TRACE("ASF: a duration far beyond the file's reads a bounded tail, and finds the index");
    Bytes file(8 << 20, 0);
    Append(file, AsfIndexObject(3, 3, 56 + 3 * 6));
    StreamMediaType stream{};
    stream.MType = QVA_MTYPE_ASF;
    stream.LenInBytes = file.size();
    stream.LenInTime = 1ull << 50;
    stream.DataOffset = 100;
    stream.BlockSize = 100;
    MemoryIndex built(file, stream, kIndexBuild);
    ASSERT_EQ(built.status, 0u);
    EXPECT_EQ(built.Header().entryCount, 3u);
    EXPECT_LT(State(built.reader).bytesServed, 6u << 20);
  }
  {
    SCOPED_TRACE("another stream type: 2 and no seek");
    StreamMediaType stream{};
    stream.MType = QVA_MTYPE_MP4;
    MemoryIndex built(Bytes(100, 0), stream, kIndexBuild);
    EXPECT_EQ(built.status, QVA_ERR_UNSUPPORTED);
    EXPECT_EQ(State(built.reader).seeks, 0u);
  }
}
