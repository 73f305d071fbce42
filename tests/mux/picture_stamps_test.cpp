// The time stamps of the pictures of a program stream, as ffprobe reads them back, where a picture
// begins in the last bytes of a pack. The picture before it is padded (with zero bytes, which may
// end any unit of either stream) until the picture begins the chosen number of bytes before the
// end of its pack's payload.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "mux/core/mux_interfaces.h"
#include "tests/mux/es_fixtures.h"
#include "tests/mux/mp4_file_checks.h"
#include "tests/mux/mp4_fixtures.h"
#include "tests/mux/mux_harness.h"
#include "tests/mux/pstd_replay.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

constexpr size_t kStampPackSize = 2048;

// Where each video PES packet's payload lies in the elementary stream.
struct VideoPayloadSpan {
  size_t esStart = 0;
  size_t length = 0;
};

std::vector<VideoPayloadSpan> VideoPayloadSpans(const std::vector<uint8_t>& stream) {
  std::vector<VideoPayloadSpan> spans;
  size_t es = 0;
  for (size_t at = 0; at + kStampPackSize <= stream.size(); at += kStampPackSize) {
    const uint8_t* pack = stream.data() + at;
    size_t i = 14 + (pack[13] & 7);
    while (i + 6 <= kStampPackSize) {
      const uint8_t* unit = pack + i;
      if (unit[0] != 0 || unit[1] != 0 || unit[2] != 1) break;
      const size_t length = static_cast<size_t>(unit[4] << 8 | unit[5]);
      if (unit[3] == 0xE0) {
        const size_t payload = 6 + length - (9 + unit[8]);
        spans.push_back({es, payload});
        es += payload;
      }
      i += 6 + length;
    }
  }
  return spans;
}

std::vector<uint8_t> MuxProgramStream(const std::vector<EsSample>& video, const H264Stream* h264) {
  std::vector<EsSample> unused;
  CoreRun run;
  if (h264 != nullptr) run = MakeMp4CoreRun(kMuxGeneric, h264, nullptr, unused);
  run.muxType = kMuxGeneric;
  run.video = &video;
  MemoryBitStream out;
  EXPECT_TRUE(RunCore(run, out));
  EXPECT_EQ(out.segments.size(), 1u);
  return out.segments.front();
}

// The stream with picture `picture` beginning `bytesBeforeEnd` bytes before the end of the video
// payload of its pack; false when the picture before it ends no pack's payload.
bool PlacePictureNearPackEnd(std::vector<EsSample>& video, const H264Stream* h264, size_t picture,
                             size_t bytesBeforeEnd) {
  size_t start = 0;
  for (size_t i = 0; i < picture; ++i) start += video[i].bytes.size();
  for (const VideoPayloadSpan& span : VideoPayloadSpans(MuxProgramStream(video, h264))) {
    const size_t end = span.esStart + span.length;
    if (span.esStart < start && start <= end && end - start >= bytesBeforeEnd) {
      video[picture - 1].bytes.insert(video[picture - 1].bytes.end(), end - start - bytesBeforeEnd, 0);
      return true;
    }
  }
  return false;
}

// The first picture from `from` whose first slice is (or is not) referenced: a B picture of our
// fixtures is the only kind no other refers to.
size_t FindH264Picture(const std::vector<EsSample>& pictures, size_t from, bool bPicture) {
  for (size_t i = from; i < pictures.size(); ++i) {
    const std::vector<uint8_t>& bytes = pictures[i].bytes;
    for (size_t at = 0; at + 3 < bytes.size(); ++at) {
      if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1) continue;
      const uint8_t header = bytes[at + 3];
      if ((header & 0x1F) != 1 && (header & 0x1F) != 5) continue;
      if (((header >> 5) == 0) == bPicture) return i;
      break;
    }
  }
  return pictures.size();
}

// The first MPEG-2 picture from `from` whose picture header gives coding type `type` (3 for B).
size_t FindMpegPicture(const std::vector<EsSample>& pictures, size_t from, uint32_t type) {
  for (size_t i = from; i < pictures.size(); ++i) {
    const std::vector<uint8_t>& bytes = pictures[i].bytes;
    for (size_t at = 0; at + 5 < bytes.size(); ++at) {
      if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1 || bytes[at + 3] != 0) continue;
      if (((bytes[at + 5] >> 3) & 7) == type) return i;
      break;
    }
  }
  return pictures.size();
}

// Each video packet's PTS and DTS in ms as ffprobe reads them, NaN where it gives none.
struct ProbedStamps {
  double pts = NAN;
  double dts = NAN;
};
std::vector<ProbedStamps> ProbeVideoStamps(const std::string& path) {
  const auto result = orx::test::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "packet=pts_time,dts_time", "-of", "csv=p=0", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<ProbedStamps> stamps;
  std::istringstream in(result.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    ProbedStamps packet;
    const std::string pts = line.substr(0, comma), dts = line.substr(comma + 1);
    if (pts.compare(0, 3, "N/A") != 0) packet.pts = std::stod(pts) * 1000.0;
    if (dts.compare(0, 3, "N/A") != 0) packet.dts = std::stod(dts) * 1000.0;
    stamps.push_back(packet);
  }
  return stamps;
}

// A picture that begins in the last bytes of a pack whose PES header carries the stamps of the
// picture before it cannot carry its own, and its start code ran on into the next PES packet,
// whose stamps belong to a later picture: ffmpeg gave the H.264 picture those (non-monotonic
// DTS, a PTS 80 ms late). Such a picture now begins the next pack. MPEG-2 met no such fault.
TEST(ProgramStreamPictureStamps, APictureBegunInAPacksLastBytesKeepsItsOwnTime) {
  ORX_RELEASE_ONLY();  // (a table of streams, each multiplexed twice and read back)
  const H264Stream h264 = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 40, .openGops = true});
  H264Stream wholeH264 = h264;
  wholeH264.buffers.clear();
  for (const EsSample& buffer : h264.buffers) {
    if (buffer.timed)
      wholeH264.buffers.push_back(buffer);
    else
      wholeH264.buffers.back().bytes.insert(wholeH264.buffers.back().bytes.end(), buffer.bytes.begin(),
                                            buffer.bytes.end());
  }
  const EsFixture mpeg2 = Mpeg2Video(352, 288, "25", 40);
  const size_t h264B = FindH264Picture(wholeH264.buffers, 20, true);
  const size_t h264P = FindH264Picture(wholeH264.buffers, 20, false);
  const size_t mpeg2B = FindMpegPicture(mpeg2.samples, 20, 3);
  struct Case {
    const char* name;
    bool h264;
    size_t picture;
    size_t bytesBeforeEnd;
  } cases[] = {
      {"H.264, a B picture 1 byte before the end", true, h264B, 1},
      {"H.264, a B picture 5 bytes before the end", true, h264B, 5},
      {"H.264, a P picture 3 bytes before the end", true, h264P, 3},
      {"H.264, a P picture 12 bytes before the end", true, h264P, 12},
      {"H.264, a B picture at the end's very start (the pack before filled exactly)", true, h264B, 0},
      {"MPEG-2, a B picture 2 bytes before the end", false, mpeg2B, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EsSample> video = c.h264 ? wholeH264.buffers : mpeg2.samples;
    ASSERT_LT(c.picture, video.size()) << "the fixture has the picture";
    const H264Stream* format = c.h264 ? &wholeH264 : nullptr;
    ASSERT_TRUE(PlacePictureNearPackEnd(video, format, c.picture, c.bytesBeforeEnd));
    const std::string path = orx::test::MakeTempDir("mux-stamps") + "/stamps.mpg";
    ASSERT_TRUE(WriteBytes(path, MuxProgramStream(video, format)));
    const std::vector<ProbedStamps> stamps = ProbeVideoStamps(path);
    ASSERT_EQ(stamps.size(), video.size()) << "pictures read back";
    // Decode order is the order they went in; the stream's times begin at its own offset.
    ASSERT_FALSE(std::isnan(stamps.front().pts));
    const double offset = stamps.front().pts - static_cast<double>(video.front().timeMs);
    double lastDts = -1e9;
    for (size_t i = 0; i < stamps.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      if (!std::isnan(stamps[i].pts)) {
        EXPECT_NEAR(stamps[i].pts - offset, static_cast<double>(video[i].timeMs), 1.0) << "PTS";
      }
      if (std::isnan(stamps[i].dts)) continue;
      EXPECT_GT(stamps[i].dts, lastDts) << "DTS in decode order";
      lastDts = stamps[i].dts;
    }
  }
}

// Where each video PES packet's payload lies in the elementary stream of a VCD (2324-byte packs,
// MPEG-1 pack and packet headers, one packet a pack).
constexpr size_t kVcdPackSize = 2324;

std::vector<VideoPayloadSpan> VcdVideoPayloadSpans(const std::vector<uint8_t>& stream) {
  std::vector<VideoPayloadSpan> spans;
  size_t es = 0;
  for (size_t at = 0; at + kVcdPackSize <= stream.size(); at += kVcdPackSize) {
    const uint8_t* packet = stream.data() + at + 12;
    if (packet[0] != 0 || packet[1] != 0 || packet[2] != 1 || packet[3] != 0xE0) continue;
    const size_t length = static_cast<size_t>(packet[4] << 8 | packet[5]);
    size_t header = 6;
    while (packet[header] == 0xFF) ++header;
    if ((packet[header] & 0xC0) == 0x40) header += 2;
    header += (packet[header] & 0xF0) == 0x30 ? 10 : (packet[header] & 0xF0) == 0x20 ? 5 : 1;
    spans.push_back({es, 6 + length - header});
    es += 6 + length - header;
  }
  return spans;
}

std::vector<uint8_t> MuxVcd(const std::vector<EsSample>& video, const std::vector<EsSample>& audio) {
  CoreRun run;
  run.muxType = kMuxVcd;
  run.video = &video;
  run.audio = &audio;
  MemoryBitStream out;
  EXPECT_TRUE(RunCore(run, out));
  EXPECT_EQ(out.segments.size(), 1u);
  return out.segments.front();
}

// The byte offset in the elementary stream where `picture`'s sample begins.
size_t SampleStart(const std::vector<EsSample>& video, size_t picture) {
  size_t start = 0;
  for (size_t i = 0; i < picture; ++i) start += video[i].bytes.size();
  return start;
}

// Pads the picture before `picture` with zero bytes until `picture` begins `bytesBeforeEnd` bytes
// before the end of its pack's video payload (the padding moves the schedule a little, so it is
// measured again); false when it could not be placed.
bool PlaceVcdPictureNearPackEnd(std::vector<EsSample>& video, const std::vector<EsSample>& audio, size_t picture,
                                size_t bytesBeforeEnd) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    const size_t start = SampleStart(video, picture);
    for (const VideoPayloadSpan& span : VcdVideoPayloadSpans(MuxVcd(video, audio))) {
      const size_t end = span.esStart + span.length;
      if (span.esStart > start || start > end) continue;
      if (end - start == bytesBeforeEnd) return true;
      if (end - start < bytesBeforeEnd) {
        video[picture - 1].bytes.insert(video[picture - 1].bytes.end(), end - start + span.length - bytesBeforeEnd, 0);
      } else {
        video[picture - 1].bytes.insert(video[picture - 1].bytes.end(), end - start - bytesBeforeEnd, 0);
      }
      break;
    }
  }
  return false;
}

// The VCD form starts no pack at a sequence header, so a group's sequence and group headers may
// fill the last bytes of a pack while its picture start code begins in the next video pack. The
// stamps belong to the first picture that begins in a packet: they went on the packet holding
// only the headers, where the replay finds no picture to give them to (and a reader that follows
// the rule gives them to no picture, or to the wrong one). Rows: the picture start code wholly in
// the next pack, split over the two, and its first byte in this pack (the stamps stay here).
TEST(ProgramStreamPictureStamps, AVcdPictureIsStampedInThePacketItsPictureStartBeginsIn) {
  const EsFixture video = Mpeg1Video(352, 240, "30000/1001", 30, "1150k");
  const EsFixture audio = Mp2Audio(44100, 224, 1.0);
  size_t group = 0;
  for (size_t i = 1; i < video.samples.size() && group == 0; ++i) {
    const std::vector<uint8_t>& bytes = video.samples[i].bytes;
    if (bytes.size() > 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0xB3) group = i;
  }
  ASSERT_NE(group, 0u) << "a second group with its sequence header";
  size_t pictureStart = 0;
  const std::vector<uint8_t>& head = video.samples[group].bytes;
  while (pictureStart + 4 <= head.size() &&
         !(head[pictureStart] == 0 && head[pictureStart + 1] == 0 && head[pictureStart + 2] == 1 &&
           head[pictureStart + 3] == 0x00))
    ++pictureStart;
  ASSERT_GT(pictureStart, 8u);
  struct Row {
    const char* name;
    size_t bytesBeforeEnd;
  } rows[] = {
      {"the headers fill the pack, the picture start code begins the next", pictureStart},
      {"the picture start code split over the two packs", pictureStart + 2},
      {"the sequence header cut after its start code", 4},
      {"the picture start code's first byte ends the pack", pictureStart + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<EsSample> samples = video.samples;
    ASSERT_TRUE(PlaceVcdPictureNearPackEnd(samples, audio.samples, group, row.bytesBeforeEnd));
    const PstdReplay replay = ReplayPstd(MuxVcd(samples, audio.samples));
    SCOPED_TRACE(DescribePstd(replay));
    EXPECT_TRUE(replay.problems.empty());
    ASSERT_EQ(replay.streams.count(0xE0), 1u);
    EXPECT_EQ(replay.streams.at(0xE0).units, samples.size());
    EXPECT_EQ(replay.streams.at(0xE0).underflows, 0u);
  }
}

}  // namespace
}  // namespace orx::mux::test
