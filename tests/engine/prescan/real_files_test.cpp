// Files as our own exporters and ffmpeg write them, read by the prescan and the index builders
// and judged by ffprobe: the container, its streams and duration, the key pictures of the seek
// index at ffprobe's positions and times, and the index written beside the file and read back.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "engine/prescan/container_prescan.h"
#include "engine/seekindex/index_builders.h"
#include "engine/seekindex/media_index.h"
#include "media/media_codes.h"
#include "tests/engine/prescan/prescan_fixtures.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/exporter_environment.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace real_files {

using prescan_test::FfprobeDescription;
using prescan_test::FfprobeKeys;
using prescan_test::KeyPictureOffset;
using prescan_test::KeyPacket;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The video PES header a key packet's stamp stands in: the last one before the first header of
// its picture (the sequence, group or picture start code after ffprobe's position).
uint64_t StampingPesOf(const std::vector<uint8_t>& file, uint64_t pos) {
  auto at = file.begin() + static_cast<std::ptrdiff_t>(pos);
  for (; at + 4 <= file.end(); ++at) {
    if (at[0] == 0 && at[1] == 0 && at[2] == 1 && (at[3] == 0xB3 || at[3] == 0xB8 || at[3] == 0)) break;
  }
  const uint8_t pes[] = {0, 0, 1, 0xE0};
  return static_cast<uint64_t>(std::find_end(file.begin(), at, pes, pes + 4) - file.begin());
}

struct Scanned {
  uint32_t result = 0;
  StreamMediaType stream{};
  AudioMediaType audio{};
  VideoMediaType video{};
  uint32_t indexStatus = 0;
  MediaIndexHeader header{};
  std::vector<MediaIndexEntry> entries;
  std::vector<uint8_t> block;  // the index's bytes
};

// The prescan of a file and the index built from it.
Scanned ScanAndIndex(const std::string& path) {
  Scanned s;
  ComponentInstance* reader = prescan_test::OpenFileReader(path);
  EXPECT_NE(reader, nullptr) << path;
  if (reader == nullptr) return s;
  s.result = QVAengine_Prescan(reader, &s.stream, &s.audio, &s.video);
  uint8_t* index = nullptr;
  s.indexStatus = QVAengine_PrescanGetIndex(reader, &s.stream, &s.audio, &s.video, &index, kIndexBuild);
  prescan_test::ReleaseReader(reader);
  if (index != nullptr) {
    s.header = MediaIndexHeader_Read(index);
    s.block.assign(index, index + s.header.size);
    for (uint32_t i = 0; i < s.header.entryCount; ++i) s.entries.push_back(MediaIndexEntry_Read(MediaIndex_Entry(index, i)));
    Prescan_FreeIndex(index);
  }
  return s;
}

// Clears the stamps of an MPEG-2 PES header, their bytes left as stuffing (the header keeps its
// length). False when it has none.
bool UnstampPes2(uint8_t* pes) {
  const uint8_t stamps = pes[7] & 0xC0;
  if (stamps == 0) return false;
  pes[7] &= 0x3F;
  std::memset(pes + 9, 0xFF, stamps == 0xC0 ? 10 : 5);
  return true;
}

// Clears the stamps of an MPEG-1 packet header: the stamp bytes become stuffing and the marker
// of a packet without stamps (0x0F). False when it has none.
bool UnstampPes1(uint8_t* pes) {
  uint8_t* p = pes + 6;
  while (*p == 0xFF) ++p;
  if ((*p & 0xC0) == 0x40) p += 2;  // the buffer size field
  const size_t bytes = (*p & 0xF0) == 0x30 ? 10 : (*p & 0xF0) == 0x20 ? 5 : 0;
  if (bytes == 0) return false;
  std::memset(p, 0xFF, bytes - 1);
  p[bytes - 1] = 0x0F;
  return true;
}

// Takes the stamps off the packets of every second key picture (from the first when fromFirst)
// and off every third stamped video PES besides; answers the offsets of the PES headers left
// without a stamp.
std::set<uint64_t> UnstampSomeVideoPes(std::vector<uint8_t>& file, const std::vector<KeyPacket>& keys, bool mpeg1,
                                       bool fromFirst) {
  std::set<uint64_t> chosen;
  for (size_t i = fromFirst ? 0 : 1; i < keys.size(); i += 2) chosen.insert(StampingPesOf(file, keys[i].pos));
  std::set<uint64_t> unstamped;
  size_t stamped = 0;
  for (size_t at = 0; at + 32 < file.size(); ++at) {
    uint8_t* p = file.data() + at;
    if (!(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xE0)) continue;
    std::vector<uint8_t> header(p, p + 32);
    if (!(mpeg1 ? UnstampPes1(header.data()) : UnstampPes2(header.data()))) continue;
    if (chosen.count(at) != 0 || stamped++ % 3 == 2) {
      std::copy(header.begin(), header.end(), p);
      unstamped.insert(at);
    }
  }
  return unstamped;
}

}  // namespace real_files

using namespace real_files;

// A PES packet needs no stamp of its own: a stream may stamp only some of its packets (one at
// least every 0.7 s), and a packet's stamp is the time of the first picture whose headers start
// in it. A key picture in unstamped packets took the time of the last stamp seen, that of a
// picture before it (120 ms early in the DVD-form stream here): a seek by time to it landed on
// frames before the one asked for. Such an entry is now untimed, and every timed one carries
// its own picture's stamp, as ffprobe reads it in the stamped file.
TEST(RealFilesAgainstFfprobe, MpegKeysInPacketsWithoutStamps) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool mpeg1;
    bool fromFirst;  // the first pictures' packet unstamped too
  };
  const std::vector<std::string> mpeg2 = {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "1M",
                                          "-maxrate", "1M", "-bufsize", "1M", "-c:a", "mp2", "-f", "vob"};
  const std::vector<std::string> mpeg1 = {"-c:v", "mpeg1video", "-g", "12", "-bf", "2", "-b:v", "1M",
                                          "-maxrate", "1M", "-bufsize", "1M", "-c:a", "mp2", "-f", "mpeg"};
  const Row rows[] = {
      {"odd.vob", mpeg2, false, false},
      {"even.vob", mpeg2, false, true},
      {"odd.mpg", mpeg1, true, false},
      {"even.mpg", mpeg1, true, true},
  };
  const std::string folder = orx::test::MakeTempDir("real-files-stamps");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string stamped = folder + "/stamped-" + row.name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=176x144:rate=25", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000", "-t", "3"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    argv.push_back(stamped);
    const orx::test::ProcessResult made = orx::test::RunProcess(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<KeyPacket> keys = FfprobeKeys(stamped);
    ASSERT_GE(keys.size(), 6u);
    std::vector<uint8_t> bytes = FileBytes(stamped);
    const std::set<uint64_t> unstamped = UnstampSomeVideoPes(bytes, keys, row.mpeg1, row.fromFirst);
    ASSERT_FALSE(unstamped.empty());
    const std::string path = folder + "/" + row.name;
    WriteFileBytes(path, bytes);

    const Scanned s = ScanAndIndex(path);
    ASSERT_EQ(s.indexStatus, 0u);
    // Every key picture is indexed but the last, which no picture follows in its packet.
    ASSERT_GE(s.entries.size(), keys.size() - 1);
    ASSERT_LE(s.entries.size(), keys.size());
    size_t timed = 0, untimed = 0;
    for (size_t i = 0; i < s.entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      const MediaIndexEntry& e = s.entries[i];
      EXPECT_EQ(e.flags & kIndexEntryKey, kIndexEntryKey);
      EXPECT_EQ(e.position, KeyPictureOffset(bytes, keys[i].pos, true));
      // ffprobe gives no time for a key picture the muxer left unstamped.
      const bool ownStamp = keys[i].pts >= 0 && unstamped.count(StampingPesOf(bytes, keys[i].pos)) == 0;
      EXPECT_EQ((e.flags & kIndexEntryTimed) != 0, ownStamp);
      if (ownStamp) {
        ++timed;
        EXPECT_NEAR(static_cast<double>(e.time), keys[i].pts * 1000, 1);
      } else {
        ++untimed;
      }
    }
    EXPECT_GT(timed, 0u);
    EXPECT_GT(untimed, 0u) << "a key picture lost its stamp";
    // A key search by each stamped key picture's time finds that picture.
    std::vector<uint8_t> block = s.block;
    for (size_t i = 0; i < s.entries.size(); ++i) {
      if ((s.entries[i].flags & kIndexEntryTimed) == 0) continue;
      const uint64_t ms = static_cast<uint64_t>(keys[i].pts * 1000 + 0.5);
      const uint8_t* found = MediaIndex_FindKeyByTime(block.data(), ms, 0, nullptr);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(MediaIndexEntry_Read(found).position, s.entries[i].position) << "a seek to " << ms << " ms";
    }
  }
}

// What our exporters write, as the prescan and the seek index read it, against ffprobe: the
// container and its streams (the side file of an elementary export among them), the pictures'
// size and rate, the duration, and the key pictures of an MPEG export's index at ffprobe's
// positions and times, that index written beside the file and read back whole. An H.264 export
// has no index the engine builds: the builders answer that they have none for its type.
TEST(RealFilesAgainstFfprobe, OurExports) {
  enum Check : unsigned { kSize16 = 1, kRate = 2, kAudioFormat = 4, kDuration = 8 };
  enum IndexKind { kNone, kElementary, kMultiplexed };
  struct Row {
    const char* output;
    std::vector<std::string> args;
    uint32_t mtype;
    uint32_t videoSubtype;
    uint32_t audioSubtype;
    unsigned checks;
    IndexKind index;
    const char* sideFile;  // the elementary export's audio, "" for none
    uint32_t sideSubtype;
  };
  const Row rows[] = {
      {"mpg2.mpg", {"--type", "MPG2"}, QVA_MTYPE_MPEG2_PS, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA,
       kSize16 | kRate | kAudioFormat | kDuration, kMultiplexed, "", 0},
      {"mp2b.mpg", {"--type", "MP2B", "--set", "ORXMultiplexerContainer=1"}, QVA_MTYPE_MPEG2_PS, QVA_MSUBTYPE_MPV2,
       QVA_MSUBTYPE_MPA, kSize16 | kRate | kAudioFormat | kDuration, kMultiplexed, "", 0},
      {"mp2b.m2v", {"--type", "MP2B"}, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2, 0, kSize16 | kRate, kElementary, "mp2b.mpa",
       QVA_MSUBTYPE_MPA},
      {"h264.mp4", {"--type", "H264"}, QVA_MTYPE_AVC, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, kAudioFormat | kDuration,
       kNone, "", 0},
      {"h264.mov", {"--type", "H264", "--set", "ORXMultiplexerContainer=3"}, QVA_MTYPE_AVC, QVA_MSUBTYPE_H264,
       QVA_MSUBTYPE_AAC, kAudioFormat | kDuration, kNone, "", 0},
      {"h264.264", {"--type", "H264", "--set", "ORXMultiplexerContainer=0"}, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_H264, 0, 0,
       kNone, "h264.aac", QVA_MSUBTYPE_AAC},
      {"264b.264", {"--type", "264B"}, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_H264, 0, 0, kNone, "264b.mpa", QVA_MSUBTYPE_MPA},
  };
  const std::string folder = orx::test::MakeTempDir("real-files-exports");
  const orx::test::ProcessOptions options = orx::test::AllExportersProcessOptions(folder);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output);
    const std::string path = folder + "/" + row.output;
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress", "--pattern",
                                     "352x288@25", "--frames", "30", "--tone", "--output", path};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const orx::test::ProcessResult made = orx::test::RunProcess(argv, options);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const FfprobeDescription probe = prescan_test::Describe(path);
    const Scanned s = ScanAndIndex(path);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.stream.MType, row.mtype) << std::hex << s.stream.MType;
    EXPECT_EQ(s.video.subtype, row.videoSubtype) << std::hex << s.video.subtype;
    EXPECT_EQ(s.audio.subtype, row.audioSubtype) << std::hex << s.audio.subtype;
    auto v = [&](const char* key) { return probe.Field("video", key); };
    if (row.checks & kSize16) {
      EXPECT_EQ(s.video.secondWidth, v("width"));
      EXPECT_EQ(s.video.secondHeight, v("height"));
    }
    if (row.checks & kRate) {
      EXPECT_NEAR(s.video.FrameRate, v("r_frame_rate") * 1000, 1);
    }
    if (row.checks & kAudioFormat) {
      EXPECT_EQ(s.audio.SamplRate, probe.Field("audio", "sample_rate"));
      EXPECT_EQ(s.audio.Channels, probe.Field("audio", "channels"));
    }
    // A system stream's duration runs from its first picture's stamp to its last stamp: short
    // of ffprobe's by up to a frame and an audio frame.
    if (row.checks & kDuration) {
      EXPECT_NEAR(static_cast<double>(s.stream.LenInTime), probe.Field("format", "duration") * 1000, 100);
    }

    if (row.index == kNone) {
      EXPECT_EQ(s.indexStatus, QVA_ERR_UNSUPPORTED);
    } else {
      ASSERT_EQ(s.indexStatus, 0u);
      const std::vector<KeyPacket> keys = FfprobeKeys(path);
      const std::vector<uint8_t> bytes = FileBytes(path);
      ASSERT_GE(keys.size(), 2u);
      // The last key picture has no picture after it in its packet, and may go unindexed.
      ASSERT_GE(s.entries.size(), keys.size() - 1);
      ASSERT_LE(s.entries.size(), keys.size());
      for (size_t i = 0; i < s.entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(s.entries[i].flags & kIndexEntryKey, kIndexEntryKey);
        EXPECT_EQ(s.entries[i].position, KeyPictureOffset(bytes, keys[i].pos, row.index == kMultiplexed));
        if (row.index == kMultiplexed) {
          EXPECT_EQ(s.entries[i].flags & kIndexEntryTimed, kIndexEntryTimed);
          EXPECT_NEAR(static_cast<double>(s.entries[i].time), keys[i].pts * 1000, 1);
        }
      }
      // Written beside the media and read back: the same entries, the header but for the
      // flags' low byte (where it came from) and top byte.
      std::vector<uint8_t> block = s.block;
      ASSERT_EQ(MediaIndex_Save(path.c_str(), block.data()), 0u);
      uint8_t* loaded = nullptr;
      ASSERT_EQ(MediaIndex_Load(path.c_str(), &loaded, true), 0u);
      ASSERT_NE(loaded, nullptr);
      const MediaIndexHeader back = MediaIndexHeader_Read(loaded);
      EXPECT_EQ(back.flags, (s.header.flags & 0x00FFFF00u) | kMediaIndexSourceLoaded);
      EXPECT_EQ(back.entryCount, s.header.entryCount);
      EXPECT_EQ(back.startTime, s.header.startTime);
      EXPECT_EQ(back.endTime, s.header.endTime);
      EXPECT_EQ(std::memcmp(loaded + kMediaIndexHeaderSize, s.block.data() + kMediaIndexHeaderSize,
                            s.entries.size() * kMediaIndexEntrySize),
                0);
      MediaIndex_Free(loaded);
    }

    if (row.sideFile[0] != 0) {
      SCOPED_TRACE(row.sideFile);
      const std::string side = folder + "/" + row.sideFile;
      const FfprobeDescription sideProbe = prescan_test::Describe(side);
      const Scanned a = ScanAndIndex(side);
      EXPECT_EQ(a.result, 0u);
      EXPECT_EQ(a.stream.MType, QVA_MTYPE_AUDIO) << std::hex << a.stream.MType;
      EXPECT_EQ(a.audio.subtype, row.sideSubtype) << std::hex << a.audio.subtype;
      EXPECT_EQ(a.audio.SamplRate, sideProbe.Field("audio", "sample_rate"));
      EXPECT_EQ(a.audio.Channels, sideProbe.Field("audio", "channels"));
      EXPECT_NEAR(a.audio.Bitrate, sideProbe.Field("audio", "bit_rate"), sideProbe.Field("audio", "bit_rate") * 0.1);
    }
  }
}

namespace real_files {

// Takes the stamps off the video PES packets of every second packet that starts one in a
// transport stream of 188-byte packets (from the first when fromFirst).
void UnstampTransportVideo(std::vector<uint8_t>& file, bool fromFirst) {
  size_t stamped = 0;
  for (size_t at = 0; at + 188 <= file.size(); at += 188) {
    uint8_t* packet = file.data() + at;
    if ((packet[1] & 0x40) == 0) continue;
    const size_t payload = 4 + ((packet[3] & 0x20) != 0 ? 1u + packet[4] : 0u);
    if (payload + 32 > 188) continue;
    uint8_t* pes = packet + payload;
    if (!(pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && pes[3] == 0xE0) || (pes[7] & 0xC0) == 0) continue;
    if (stamped++ % 2 == (fromFirst ? 0u : 1u)) UnstampPes2(pes);
  }
}

}  // namespace real_files

// Transport, program and MP4 files laid out in ways the other tables leave out, against ffprobe:
// several programs (the first of audio alone), identifiers far from the usual ones, video
// packets that carry no stamp, a constant-rate stream padded with null packets; MP4 files with B
// pictures (an edit list), the movie box first, the sound track before the video, two video
// tracks, MPEG-4 Part 2 with B pictures.
TEST(RealFilesAgainstFfprobe, LayoutsUsersHave) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    uint32_t mtype;
    uint32_t videoSubtype;
    uint32_t audioSubtype;
    bool mpegVideo;  // its pictures' size and rate are read
    int unstamp;  // 0 none; 1 every second video packet; 2 from the first
  };
  const std::vector<std::string> mpeg2 = {"-c:v", "mpeg2video", "-b:v", "1M", "-g", "12", "-c:a", "mp2"};
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-c:a", "aac"};
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
  };
  const uint32_t ts = QVA_MTYPE_MPEG2_TS;
  const Row rows[] = {
      {"two_programs.ts",
       with(mpeg2, {"-map", "0:v", "-map", "1:a", "-map", "0:v", "-map", "1:a", "-program", "title=one:st=0:st=1",
                    "-program", "title=two:st=2:st=3", "-f", "mpegts"}),
       ts, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA, true, 0},
      {"radio_first.ts",
       with(mpeg2, {"-map", "1:a", "-map", "0:v", "-map", "1:a", "-program", "title=radio:st=0", "-program",
                    "title=tv:st=1:st=2", "-f", "mpegts"}),
       ts, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA, true, 0},
      {"far_pids.ts",
       with(mpeg2, {"-mpegts_start_pid", "0x1234", "-mpegts_pmt_start_pid", "0x0ABC", "-mpegts_service_id", "7", "-f",
                    "mpegts"}),
       ts, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA, true, 0},
      {"far_pids_h264.ts",
       with(h264, {"-mpegts_start_pid", "0x1FF0", "-mpegts_pmt_start_pid", "0x1FE0", "-f", "mpegts"}), ts,
       QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, false, 0},
      {"constant_rate.ts", with(mpeg2, {"-muxrate", "2M", "-mpegts_flags", "+resend_headers", "-f", "mpegts"}), ts,
       QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA, true, 0},
      {"half_stamped.ts", with(mpeg2, {"-f", "mpegts"}), ts, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA, true, 1},
      {"dvd.mpg", with(mpeg2, {"-f", "dvd"}), QVA_MTYPE_MPEG2_PS, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA, true, 0},
      {"b_pictures.mp4", h264, QVA_MTYPE_AVC, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, false, 0},
      {"b_pictures_movie_first.mov", with(h264, {"-movflags", "+faststart"}), QVA_MTYPE_AVC, QVA_MSUBTYPE_H264,
       QVA_MSUBTYPE_AAC, false, 0},
      {"sound_first.mp4", with(h264, {"-map", "1:a", "-map", "0:v"}), QVA_MTYPE_AVC, QVA_MSUBTYPE_H264,
       QVA_MSUBTYPE_AAC, false, 0},
      {"two_video_tracks.mp4", with(h264, {"-map", "0:v", "-map", "1:a", "-map", "0:v"}), QVA_MTYPE_AVC,
       QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, false, 0},
      {"mpeg4_b_pictures.mp4", {"-c:v", "mpeg4", "-bf", "2", "-c:a", "aac"}, QVA_MTYPE_MP4, QVA_MSUBTYPE_MPV4,
       QVA_MSUBTYPE_AAC, false, 0},
  };
  // One ffmpeg run writes them all (starting ffmpeg costs most of a small file's price).
  const std::string folder = orx::test::MakeTempDir("real-files-layouts");
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=176x144:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000"};
  std::vector<std::string> paths;
  for (const Row& row : rows) {
    const bool mapped = std::find(row.args.begin(), row.args.end(), "-map") != row.args.end();
    if (!mapped) argv.insert(argv.end(), {"-map", "0:v", "-map", "1:a"});
    argv.insert(argv.end(), {"-t", "2"});
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    paths.push_back(folder + "/" + row.name);
    argv.push_back(paths.back());
  }
  const orx::test::ProcessResult made = orx::test::RunProcess(argv);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // ffprobe describes the files as written, with every stamp.
  const std::map<std::string, FfprobeDescription> descriptions = prescan_test::DescribeAll(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const FfprobeDescription& probe = descriptions.at(paths[i]);
    std::string path = paths[i];
    if (row.unstamp != 0) {
      std::vector<uint8_t> bytes = FileBytes(path);
      UnstampTransportVideo(bytes, row.unstamp == 2);
      path = folder + "/unstamped-" + row.name;
      WriteFileBytes(path, bytes);
    }
    const Scanned s = ScanAndIndex(path);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.stream.MType, row.mtype) << std::hex << s.stream.MType;
    EXPECT_EQ(s.video.subtype, row.videoSubtype) << std::hex << s.video.subtype;
    EXPECT_EQ(s.audio.subtype, row.audioSubtype) << std::hex << s.audio.subtype;
    EXPECT_EQ(s.audio.SamplRate, probe.Field("audio", "sample_rate"));
    EXPECT_EQ(s.audio.Channels, probe.Field("audio", "channels"));
    if (row.mpegVideo) {
      EXPECT_EQ(s.video.secondWidth, probe.Field("video", "width"));
      EXPECT_EQ(s.video.secondHeight, probe.Field("video", "height"));
      EXPECT_NEAR(s.video.FrameRate, probe.Field("video", "r_frame_rate") * 1000, 1);
    }
    // A system stream's duration runs from the first picture's stamp to the last stamp, short
    // of ffprobe's by up to a frame and an audio frame; an MP4 file's is its movie header's.
    EXPECT_NEAR(static_cast<double>(s.stream.LenInTime), probe.Field("format", "duration") * 1000, 100);
    EXPECT_EQ(s.stream.End, s.stream.Start + s.stream.LenInTime);
  }
}

namespace real_files {

uint32_t Be32At(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A copy of an MP4 file whose movie box ends it, an N-byte "free" box put in the movie box
// before its sound track so that the sound track's sample entry ("mp4a") starts at entryAt
// (N = entryAt - where it is now, at least 8). False when the file is not laid out so.
bool WithSoundEntryAt(const std::vector<uint8_t>& file, uint64_t entryAt, std::vector<uint8_t>& out) {
  size_t movie = 0;
  for (size_t at = 0; at + 8 <= file.size() && Be32At(file, at) >= 8; at += Be32At(file, at)) {
    if (std::memcmp(&file[at + 4], "moov", 4) == 0) movie = at;
  }
  if (movie == 0 || movie + Be32At(file, movie) != file.size()) return false;
  const uint8_t entry[] = {'m', 'p', '4', 'a'};
  const size_t mp4a = static_cast<size_t>(std::search(file.begin() + movie, file.end(), entry, entry + 4) - file.begin());
  if (mp4a == file.size() || entryAt < mp4a + 8) return false;
  // The track that holds the entry: the last "trak" box of the movie before it.
  size_t track = 0;
  for (size_t at = movie + 8; at + 8 <= file.size() && Be32At(file, at) >= 8; at += Be32At(file, at)) {
    if (at < mp4a && std::memcmp(&file[at + 4], "trak", 4) == 0) track = at;
  }
  if (track == 0) return false;
  const uint32_t n = static_cast<uint32_t>(entryAt - mp4a);
  out.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(track));
  const uint8_t free[8] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n), 'f', 'r', 'e', 'e'};
  out.insert(out.end(), free, free + 8);
  out.resize(out.size() + n - 8, 0);
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(track), file.end());
  const uint32_t grown = Be32At(file, movie) + n;
  for (int i = 0; i < 4; ++i) out[movie + static_cast<size_t>(i)] = static_cast<uint8_t>(grown >> (24 - 8 * i));
  return true;
}

}  // namespace real_files

// An MP4 file whose movie box follows its media and ends just past the prescan's window: the
// sound track's handler falls within the window and its sample entry beyond it (or cut by its
// end), or the entry within and its decoder configuration beyond. The scan took such audio for
// AAC without a rate or channels, or mono for the entry's 2 channels, and since it had taken it
// for something the rest of the movie box was never read: the file's audio format was lost. The
// sample description is now read in the file's tail as for audio not found at all.
TEST(RealFilesAgainstFfprobe, Mp4SoundEntryAtTheWindowsEnd) {
  struct Row {
    const char* name;
    int entryFromWindowEnd;  // where the "mp4a" code starts, against the window's end
  };
  const Row rows[] = {
      // The entry within the window, its decoder configuration (the mono channel count) beyond.
      {"configuration_cut.mp4", -48},
      {"configuration_beyond.mp4", -40},
      {"entry_cut.mp4", -16},  // the code within the window, the entry's rate beyond it
      {"code_cut.mp4", -2},  // the code itself cut
      {"entry_beyond.mp4", 48},  // the entry wholly beyond, its track's handler within
  };
  const std::string folder = orx::test::MakeTempDir("real-files-mp4-window");
  const std::string small = folder + "/small.mp4";
  const orx::test::ProcessResult made = orx::test::RunProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-f", "lavfi",
       "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
       small});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::vector<uint8_t> file = FileBytes(small);
  ASSERT_LT(file.size() + 64, kPrescanWindow) << "the fixture is to be grown to the window's end";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> grown;
    ASSERT_TRUE(WithSoundEntryAt(file, kPrescanWindow + row.entryFromWindowEnd, grown));
    ASSERT_GT(grown.size(), kPrescanWindow);
    const std::string path = folder + "/" + row.name;
    WriteFileBytes(path, grown);
    const FfprobeDescription probe = prescan_test::Describe(path);
    ASSERT_EQ(probe.Field("audio", "sample_rate"), 44100);
    ASSERT_EQ(probe.Field("audio", "channels"), 1);
    const Scanned s = ScanAndIndex(path);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.stream.MType, QVA_MTYPE_AVC) << std::hex << s.stream.MType;
    EXPECT_EQ(s.video.subtype, QVA_MSUBTYPE_H264) << std::hex << s.video.subtype;
    EXPECT_EQ(s.audio.subtype, QVA_MSUBTYPE_AAC) << std::hex << s.audio.subtype;
    EXPECT_EQ(s.audio.SamplRate, probe.Field("audio", "sample_rate"));
    EXPECT_EQ(s.audio.Channels, probe.Field("audio", "channels"));
    EXPECT_NEAR(static_cast<double>(s.stream.LenInTime), probe.Field("format", "duration") * 1000, 100);
  }
}
