// Where a video stream may begin: the files a size limit cuts each start at a picture a decoder
// can start from (an IDR picture of H.264, the I picture of a closed group of MPEG-2), and H.264
// whose access-unit delimiter comes in a buffer of its own starts and keeps its pictures' times.
// Each file is read back by ffprobe and decoded by ffmpeg -xerror.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mux/core/mux_interfaces.h"
#include "tests/mux/es_fixtures.h"
#include "tests/mux/mp4_file_checks.h"
#include "tests/mux/mp4_fixtures.h"
#include "tests/mux/mux_harness.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

std::string WriteOutput(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = orx::test::MakeTempDir("mux-cuts") + "/" + name;
  EXPECT_TRUE(WriteBytes(path, bytes));
  return path;
}

// The video packets ffprobe reads from a file, and the pictures it decodes of them.
struct VideoCounts {
  size_t packets = 0;
  size_t frames = 0;
};
VideoCounts CountVideo(const std::string& path) {
  const auto result = orx::test::RunProcess({"ffprobe", "-v", "error", "-count_packets", "-count_frames",
                                             "-select_streams", "v:0", "-show_entries",
                                             "stream=nb_read_packets,nb_read_frames", "-of", "csv=p=0", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  VideoCounts counts;
  const size_t comma = result.out.find(',');
  if (comma == std::string::npos) return counts;
  // ffprobe prints the fields in its own order: frames, then packets.
  counts.frames = std::stoul(result.out.substr(0, comma));
  counts.packets = std::stoul(result.out.substr(comma + 1));
  return counts;
}

const char* Extension(uint32_t muxType) {
  switch (muxType) {
    case kMuxAvi: return "avi";
    case kMuxTransport: return "ts";
    case kMuxAsf: return "asf";
    case kMuxQuickTime: return "mov";
    case kMuxMp4: return "mp4";
    default: return "mpg";
  }
}

// Two streams one after the other, the second's times after the first's last picture: an IDR
// picture begins each, and the open groups between are no place to begin a file.
H264Stream Joined(const H264Stream& first, const H264Stream& second, int64_t secondStartMs) {
  H264Stream joined = first;
  for (EsSample buffer : second.buffers) {
    buffer.timeMs += secondStartMs;
    joined.buffers.push_back(std::move(buffer));
  }
  for (const int64_t time : second.pictureTimesMs) joined.pictureTimesMs.push_back(time + secondStartMs);
  joined.idr.insert(joined.idr.end(), second.idr.begin(), second.idr.end());
  joined.slices.insert(joined.slices.end(), second.slices.begin(), second.slices.end());
  return joined;
}

// The same stream with each picture's units in one buffer, as a caller that gathers them sends it.
H264Stream WholePictures(const H264Stream& stream) {
  H264Stream whole = stream;
  whole.buffers.clear();
  for (const EsSample& buffer : stream.buffers) {
    if (buffer.timed || whole.buffers.empty())
      whole.buffers.push_back(buffer);
    else
      whole.buffers.back().bytes.insert(whole.buffers.back().bytes.end(), buffer.bytes.begin(), buffer.bytes.end());
  }
  return whole;
}

// The same stream with each picture's units before its slices (delimiter, parameter sets) in one
// timed buffer, and its slices in one untimed buffer after it.
H264Stream ParameterSetsApart(const H264Stream& stream) {
  H264Stream apart = stream;
  apart.buffers.clear();
  bool inSlices = false;
  for (const EsSample& buffer : stream.buffers) {
    size_t header = 0;  // behind the start code
    while (header < buffer.bytes.size() && buffer.bytes[header] == 0) ++header;
    const uint32_t type = header + 1 < buffer.bytes.size() ? buffer.bytes[header + 1] & 0x1F : 0;
    const bool slice = type == 1 || type == 5;
    if (buffer.timed || (slice && !inSlices)) {
      apart.buffers.push_back(buffer);
      inSlices = slice;
    } else {
      apart.buffers.back().bytes.insert(apart.buffers.back().bytes.end(), buffer.bytes.begin(), buffer.bytes.end());
    }
  }
  return apart;
}

// A size limit cuts the video where the next file can start. The rule cut at any sequence header:
// an H.264 stream that sends its parameter sets again before the I picture of an open group was
// cut there, and the next file started with a picture that is no IDR picture, followed by B
// pictures that refer to the file before (ffmpeg: broken references, 52 of 60 pictures decoded);
// in AVI the cut fell inside the picture, after its parameter sets. MPEG-2 keeps its cut at the
// sequence header of a closed group.
TEST(SizeLimitCutPoints, EveryFileStartsDecodableAndTogetherTheyHoldEveryPicture) {
  // (An AVI file holds more than 30 frames before the limit cuts it: the open group of picture 42
  // lies past them, the IDR picture 50.)
  const H264Stream open =
      Joined(MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 50, .openGops = true}),
             MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 30, .openGops = true}), 2000);
  ASSERT_EQ(std::count(open.idr.begin(), open.idr.end(), true), 2) << "the fixture's later groups are open";
  const H264Stream openWhole = WholePictures(open);
  const H264Stream openApart = ParameterSetsApart(open);
  const H264Stream closed = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 60, .bFrames = 2});
  const EsFixture mpeg2Closed = Mpeg2Video(352, 288, "25", 60, {"-flags", "+cgop", "-sc_threshold", "1000000000"});
  struct Case {
    const char* name;
    uint32_t muxType;
    const H264Stream* h264 = nullptr;
    const EsFixture* mpeg2 = nullptr;
    uint64_t limit;
  } cases[] = {
      {.name = "MP4, H.264 of open groups", .muxType = kMuxMp4, .h264 = &open, .limit = 20000},
      {.name = "MP4, H.264 of closed groups", .muxType = kMuxMp4, .h264 = &closed, .limit = 20000},
      {.name = "AVI, H.264 of open groups", .muxType = kMuxAvi, .h264 = &open, .limit = 20000},
      {.name = "AVI, H.264 of closed groups", .muxType = kMuxAvi, .h264 = &closed, .limit = 20000},
      {.name = "AVI, MPEG-2 of closed groups", .muxType = kMuxAvi, .mpeg2 = &mpeg2Closed, .limit = 150000},
      // The transport stream decides at a picture's first buffer: here each buffer holds a whole
      // picture, and one of an open group had the next file begin with it.
      {.name = "transport stream, H.264 of open groups", .muxType = kMuxTransport, .h264 = &openWhole,
       .limit = 20000},
      {.name = "transport stream, H.264 of closed groups in buffers of one unit each", .muxType = kMuxTransport,
       .h264 = &closed, .limit = 20000},
      // Parameter sets in a buffer of their own (or behind the delimiter in its own) cannot tell
      // what picture follows: the cut waits for the slices, and fell at an open group's I picture.
      {.name = "program stream, H.264 of open groups in buffers of one unit each", .muxType = kMuxGeneric,
       .h264 = &open, .limit = 20000},
      {.name = "transport stream, H.264 of open groups, parameter sets apart from the slices",
       .muxType = kMuxTransport, .h264 = &openApart, .limit = 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EsSample> videoSamples;
    CoreRun run;
    if (c.h264 != nullptr) {
      run = MakeMp4CoreRun(c.muxType, c.h264, nullptr, videoSamples);
      // Outside MP4 the parameter sets come in the stream only (the header sample is MP4's).
      if (c.muxType != kMuxMp4) run.video = &c.h264->buffers;
    } else {
      run.muxType = c.muxType;
      run.video = &c.mpeg2->samples;
    }
    run.maxFileSize = c.limit;
    const size_t pictures = c.h264 != nullptr ? c.h264->pictureTimesMs.size() : c.mpeg2->samples.size();
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    ASSERT_GE(out.segments.size(), 2u) << "the limit made no second file";
    size_t packets = 0, decoded = 0;
    for (size_t i = 0; i < out.segments.size(); ++i) {
      if (out.segments[i].empty()) continue;
      SCOPED_TRACE("file " + std::to_string(i));
      const std::string path = WriteOutput(out.segments[i], std::string("part.") + Extension(c.muxType));
      EXPECT_EQ(DecodeErrors(path), "");
      const VideoCounts counts = CountVideo(path);
      packets += counts.packets;
      decoded += counts.frames;
    }
    EXPECT_EQ(packets, pictures) << "pictures in the files";
    EXPECT_EQ(decoded, pictures) << "pictures decoded from the files";
  }
}

// Each picture led by an access-unit delimiter in a buffer of its own, which carries the picture's
// mark and time; the picture's other buffers follow untimed.
std::vector<EsSample> DelimiterInItsOwnBuffer(const std::vector<EsSample>& buffers) {
  std::vector<EsSample> out;
  for (EsSample buffer : buffers) {
    if (buffer.key) {
      EsSample delimiter;
      delimiter.bytes = {0, 0, 0, 1, 0x09, 0xF0};
      delimiter.timeMs = buffer.timeMs;
      delimiter.key = true;
      out.push_back(std::move(delimiter));
      buffer.key = false;
      buffer.timed = false;
    }
    out.push_back(std::move(buffer));
  }
  return out;
}

// H.264 whose access-unit delimiter comes in a buffer of its own: the probe found no picture in
// the delimiter, dropped it, and every later buffer of the picture came without a time, so the
// video never started and the file held no picture. Started, every picture keeps its time: a
// transport stream gave none after the first picture, whose timed buffer showed no picture header.
TEST(DelimitedH264, StartsAndKeepsEveryPictureAndItsTime) {
  const H264Stream h264 = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 30, .bFrames = 2});
  const std::vector<EsSample> samples = DelimiterInItsOwnBuffer(h264.buffers);
  std::vector<double> expectedPts;
  for (const int64_t time : h264.pictureTimesMs) expectedPts.push_back(static_cast<double>(time));
  std::sort(expectedPts.begin(), expectedPts.end());
  for (const uint32_t muxType : {uint32_t{kMuxMp4}, uint32_t{kMuxAvi}, uint32_t{kMuxTransport}}) {
    SCOPED_TRACE(Extension(muxType));
    std::vector<EsSample> unused;
    CoreRun run = MakeMp4CoreRun(muxType, &h264, nullptr, unused);
    run.video = &samples;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out)) << "the video did not start";
    const std::string path = WriteOutput(out.segments[0], std::string("delimited.") + Extension(muxType));
    EXPECT_EQ(DecodeErrors(path), "");
    const VideoCounts counts = CountVideo(path);
    EXPECT_EQ(counts.packets, h264.pictureTimesMs.size());
    EXPECT_EQ(counts.frames, h264.pictureTimesMs.size());
    if (muxType == kMuxAvi) continue;  // (an AVI file's frames have no presentation times)
    std::vector<double> pts = ProbePacketPts(path, "v:0");
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), expectedPts.size());
    for (size_t i = 0; i < pts.size(); ++i)
      EXPECT_NEAR(pts[i] - pts[0], expectedPts[i] - expectedPts[0], 1.5) << "picture " << i << " in display order";
  }
}

}  // namespace
}  // namespace orx::mux::test
