// AVI files with the OpenDML extensions, written through qvacmux.so for the engine's AVI target
// (and by the multiplexer core with lowered limits), read back by ffprobe, ffmpeg and mkvmerge:
// the streams, their frame counts, every elementary byte, the segments and indexes, and the
// start of a stream that begins after the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "media/media_codes.h"
#include "mux/avi/avi_file_state.h"
#include "tests/aenc/audio_oracle.h"
#include "tests/mux/avi_fixtures.h"
#include "tests/mux/mp4_fixtures.h"
#include "tests/mux/mux_component_driver.h"
#include "tests/mux/mux_harness.h"
#include "tests/mux/own_encoder_fixtures.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

enum class Video { kNone, kOurMpeg2, kOurWmv9, kMpeg2, kMpeg4B2, kH264, kH264NoB };
enum class Audio { kNone, kOurMp2, kOurMp3, kMp2, kMp3, kLpcm48, kOurWma };

struct AviCase {
  const char* name;
  Video video;
  Audio audio;
};

void PrintTo(const AviCase& c, std::ostream* os) { *os << c.name; }

// The inputs of one row: the elementary streams, the formats on the pins, and what ffprobe and
// ffmpeg's copy must give back.
struct AviInputs {
  EsFixture video;
  EsFixture audio;
  ComponentRun run;
  const char* videoCodec = nullptr;
  const char* videoCopyFormat = nullptr;
  const char* audioCodec = nullptr;
  const char* audioCopyFormat = nullptr;
  const char* audioRate = "48000";
  int width = 0;
  int height = 0;
  std::vector<uint8_t> videoEs;
  std::vector<uint8_t> audioEs;
};

int Frames() { return kOrxSanitizedBuild ? 15 : 30; }

AviInputs MakeAviInputs(const AviCase& c) {
  AviInputs in;
  in.run.outputType = QVA_MTYPE_AVI;
  const double seconds = Frames() / 25.0;
  switch (c.video) {
    case Video::kOurMpeg2:
      in.video = OurMpeg2Video(720, 576, 25000, Frames(), 6000000);
      in.run.video.format = in.video.format;
      in.videoCodec = "mpeg2video";
      in.width = 720;
      in.height = 576;
      break;
    case Video::kOurWmv9:
      in.video = OurWmv9Video(352, 288, Frames(), 2000000);
      in.run.video.format = in.video.format;
      in.videoCodec = "wmv3";
      in.videoCopyFormat = "data";
      in.width = 352;
      in.height = 288;
      break;
    case Video::kMpeg2:
      in.video = Mpeg2Video(720, 576, "25", Frames());
      in.run.video.format = RecordBytes(MakeVideoType(QVA_MSUBTYPE_MPV2, 720, 576, 25000, 8000000));
      in.videoCodec = "mpeg2video";
      in.width = 720;
      in.height = 576;
      break;
    case Video::kMpeg4B2:
      in.video = Mpeg4Video(352, 288, "25", Frames());
      in.run.video.format = RecordBytes(MakeVideoType(QVA_MSUBTYPE_MPV4, 352, 288, 25000, 2000000));
      in.videoCodec = "mpeg4";
      in.videoCopyFormat = "m4v";
      in.width = 352;
      in.height = 288;
      break;
    case Video::kH264:
    case Video::kH264NoB: {
      const H264Stream h264 = MakeH264Stream({.width = 352,
                                              .height = 288,
                                              .rate = "25",
                                              .frames = Frames(),
                                              .bFrames = c.video == Video::kH264NoB ? 0 : 2});
      in.video.path = h264.path;
      in.video.samples = h264.buffers;
      in.run.video.format = RecordBytes(MakeVideoType(QVA_MSUBTYPE_H264, 352, 288, 25000, 2000000));
      in.videoCodec = "h264";
      in.videoCopyFormat = "h264";
      in.width = 352;
      in.height = 288;
      break;
    }
    case Video::kNone: break;
  }
  if (in.videoCodec != nullptr && in.videoCopyFormat == nullptr) in.videoCopyFormat = "mpeg2video";
  if (c.video != Video::kNone) in.videoEs = Concatenate(in.video.samples);
  switch (c.audio) {
    case Audio::kOurMp2:
      in.audio = OurMp2Audio(seconds);
      in.run.audio.format = in.audio.format;
      in.audioCodec = "mp2";
      in.audioCopyFormat = "mp2";
      break;
    case Audio::kOurMp3:
      in.audio = OurMp3Audio(seconds);
      in.run.audio.format = in.audio.format;
      in.audioCodec = "mp3";
      in.audioCopyFormat = "mp3";
      break;
    case Audio::kMp2:
      in.audio = Mp2Audio(48000, 192, seconds);
      in.run.audio.format = RecordBytes(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000));
      in.audioCodec = "mp2";
      in.audioCopyFormat = "mp2";
      break;
    case Audio::kMp3:
      in.audio = Mp3Audio(48000, 128, seconds);
      in.run.audio.format = RecordBytes(MakeAudioType(QVA_MSUBTYPE_MPA3, 48000, 2, 128000));
      in.audioCodec = "mp3";
      in.audioCopyFormat = "mp3";
      break;
    case Audio::kLpcm48: {
      in.audio = PcmAudioBigEndian(seconds);
      in.run.audio.format = RecordBytes(MakeAudioType(QVA_MSUBTYPE_PCM, 48000, 2, 1536000));
      in.run.audio.littleEndian16 = true;
      in.audioCodec = "pcm_s16le";
      in.audioCopyFormat = "s16le";
      break;
    }
    case Audio::kOurWma:
      in.audio = OurWmaAudio(seconds);
      in.run.audio.format = in.audio.format;
      in.audioCodec = "wmav2";
      in.audioCopyFormat = "data";
      in.audioRate = "44100";
      break;
    case Audio::kNone: break;
  }
  if (c.audio != Audio::kNone) {
    in.audioEs = Concatenate(in.audio.samples);
    // A wave file's samples are little-endian.
    if (c.audio == Audio::kLpcm48)
      for (size_t i = 0; i + 1 < in.audioEs.size(); i += 2) std::swap(in.audioEs[i], in.audioEs[i + 1]);
  }
  if (c.video != Video::kNone) in.run.video.samples = &in.video.samples;
  if (c.audio != Audio::kNone) in.run.audio.samples = &in.audio.samples;
  return in;
}

// The time and duration of every packet of one stream in seconds, as ffprobe reads them.
struct PacketTime {
  double pts = 0;
  double duration = 0;
};
std::vector<PacketTime> PacketTimes(const std::string& path, const std::string& stream) {
  const auto result = orx::test::RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                             "packet=pts_time,duration_time", "-of", "csv=p=0", path});
  std::vector<PacketTime> times;
  std::istringstream in(result.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (line.empty() || comma == std::string::npos || line.compare(0, comma, "N/A") == 0) continue;
    PacketTime time;
    time.pts = std::stod(line.substr(0, comma));
    const std::string duration = line.substr(comma + 1);
    time.duration = duration == "N/A" ? 0 : std::stod(duration);
    times.push_back(time);
  }
  return times;
}

size_t PictureCount(const std::vector<EsSample>& samples) {
  return static_cast<size_t>(std::count_if(samples.begin(), samples.end(), [](const EsSample& s) { return s.timed; }));
}

class AviComponentFiles : public ::testing::TestWithParam<AviCase> {};

TEST_P(AviComponentFiles, ReadBackWhole) {
  const AviCase& c = GetParam();
  AviInputs in = MakeAviInputs(c);
  MuxSink sink;
  const std::string path = orx::test::MakeTempDir("avi") + "/out.avi";
  RunComponentToFile(in.run, sink, path);
  if (HasFatalFailure()) return;
  const std::vector<uint8_t> bytes = sink.Bytes();

  std::vector<RiffItem> items;
  ASSERT_TRUE(WalkRiff(bytes, items)) << "a chunk runs past its list";
  EXPECT_EQ(orx::test::ProbeFormat(path)["format_name"], "avi");
  EXPECT_EQ(DecodeErrors(path), "");
  const size_t streams = (c.video != Video::kNone ? 1 : 0) + (c.audio != Audio::kNone ? 1 : 0);
  // mkvmerge reads no AVI without a video stream (nor ffmpeg's own).
  if (c.video != Video::kNone) {
    EXPECT_EQ(MkvmergeTracks(path).size(), streams) << "mkvmerge identifies every track";
  }
  if (c.video != Video::kNone) {
    auto probe = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(probe["codec_name"], in.videoCodec);
    EXPECT_EQ(probe["width"], std::to_string(in.width));
    EXPECT_EQ(probe["height"], std::to_string(in.height));
    EXPECT_EQ(probe["r_frame_rate"], "25/1");
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(PictureCount(in.video.samples)));
    EXPECT_TRUE(CopyStream(path, "0:v:0", in.videoCopyFormat) == in.videoEs) << "the video comes back changed";
    EXPECT_EQ(CountRiff(items, "ix00"), 1u);
  }
  if (c.audio != Audio::kNone) {
    auto probe = orx::test::ProbeStream(path, "a:0");
    EXPECT_EQ(probe["codec_name"], in.audioCodec);
    EXPECT_EQ(probe["sample_rate"], in.audioRate);
    EXPECT_EQ(probe["channels"], "2");
    EXPECT_TRUE(CopyStream(path, "0:a:0", in.audioCopyFormat) == in.audioEs) << "the audio comes back changed";
    // A reader times the chunks by the stream header's rate and scale: the last one ends where
    // the decoded audio ends (within a frame).
    const std::vector<PacketTime> packets = PacketTimes(path, "a:0");
    ASSERT_FALSE(packets.empty());
    orx::test::Pcm decoded;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeAudio(path, decoded, &log)) << log;
    ASSERT_GT(decoded.rate, 0);
    EXPECT_NEAR(packets.back().pts + packets.back().duration - packets.front().pts,
                static_cast<double>(decoded.Frames()) / decoded.rate, 0.05)
        << "the audio chunks are timed at another rate than they play";
    const bool alone = c.video == Video::kNone;
    EXPECT_EQ(CountRiff(items, alone ? "00wb" : "01wb"), in.audio.samples.size());
    EXPECT_EQ(CountRiff(items, alone ? "ix00" : "ix01"), 1u);
  }
  EXPECT_EQ(CountRiff(items, "idx1"), 1u);
  EXPECT_EQ(CountRiff(items, "indx"), streams);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AviComponentFiles,
    ::testing::Values(AviCase{"OurMpeg2_OurMp2", Video::kOurMpeg2, Audio::kOurMp2},
                      AviCase{"OurWmv9_OurMp2", Video::kOurWmv9, Audio::kOurMp2},
                      AviCase{"OurMpeg2_OurMp3", Video::kOurMpeg2, Audio::kOurMp3},
                      AviCase{"Mpeg4B2_Mp3", Video::kMpeg4B2, Audio::kMp3},
                      AviCase{"H264_Mp3", Video::kH264, Audio::kMp3},
                      AviCase{"Mpeg2_Lpcm48", Video::kMpeg2, Audio::kLpcm48},
                      AviCase{"VideoOnly_Mpeg2", Video::kMpeg2, Audio::kNone},
                      AviCase{"AudioOnly_Mp2", Video::kNone, Audio::kMp2},
                      AviCase{"OurWmv9_OurWma", Video::kOurWmv9, Audio::kOurWma}),
    [](const ::testing::TestParamInfo<AviCase>& info) { return std::string(info.param.name); });

// The first decoding time of one stream's packets in seconds, as ffprobe reads them (MPEG-4
// pictures with B pictures have no presentation time in AVI).
double FirstDecodeTime(const std::string& path, const std::string& stream) {
  const auto result = orx::test::RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-read_intervals",
                                             "%+#1", "-show_entries", "packet=dts_time", "-of", "csv=p=0", path});
  const std::string line = result.out.substr(0, result.out.find('\n'));
  return line.empty() || line == "N/A" ? -1.0 : std::stod(line);
}

// A stream that starts after the other starts that much later in an AVI file: its stream
// header's start says by how much. Both streams began at the file's start whatever their first
// time stamps: audio whose first frame came 2 s after the first picture played from 0 in
// ffmpeg, 2 s early, and pictures that came 1.6 s after the audio likewise. Streams that start
// together keep their headers; every sample is still there.
TEST(AviComponentTiming, AStreamThatStartsLaterStartsLaterInTheFile) {
  struct Row {
    const char* name;
    AviCase streams;
    int64_t videoLateMs, audioLateMs;
    double videoStart, audioStart;  // seconds in the file
  } rows[] = {
      {"MP2 2 s after the pictures", {"", Video::kMpeg4B2, Audio::kMp2}, 0, 2000, 0.0, 2.0},
      {"pictures 1.6 s after the MP2", {"", Video::kMpeg4B2, Audio::kMp2}, 1600, 0, 1.6, 0.0},
      {"both 2 s late", {"", Video::kMpeg4B2, Audio::kMp2}, 2000, 2000, 0.0, 0.0},
      {"PCM 0.5 s after the pictures", {"", Video::kMpeg2, Audio::kLpcm48}, 0, 500, 0.0, 0.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AviInputs in = MakeAviInputs(row.streams);
    for (EsSample& sample : in.video.samples) sample.timeMs += row.videoLateMs;
    for (EsSample& sample : in.audio.samples) sample.timeMs += row.audioLateMs;
    MuxSink sink;
    const std::string path = orx::test::MakeTempDir("avi-late") + "/late.avi";
    RunComponentToFile(in.run, sink, path);
    if (HasFatalFailure()) return;
    EXPECT_EQ(DecodeErrors(path), "");
    EXPECT_NEAR(FirstDecodeTime(path, "v:0"), row.videoStart, 0.001);
    EXPECT_NEAR(FirstDecodeTime(path, "a:0"), row.audioStart, 0.001);
    EXPECT_TRUE(CopyStream(path, "0:v:0", in.videoCopyFormat) == in.videoEs) << "the video comes back changed";
    EXPECT_TRUE(CopyStream(path, "0:a:0", in.audioCopyFormat) == in.audioEs) << "the audio comes back changed";
  }
}

// The decoding and presentation times (seconds, -1 for none) and size of every packet of one
// stream, as ffprobe reads them.
struct PacketEntry {
  double dts = -1;
  double pts = -1;
  int64_t size = 0;
};
std::vector<PacketEntry> PacketEntries(const std::string& path, const std::string& stream) {
  const auto result = orx::test::RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                             "packet=dts_time,pts_time,size", "-of", "csv=p=0", path});
  std::vector<PacketEntry> packets;
  std::istringstream in(result.out);
  std::string line;
  const auto time = [](const std::string& field) { return field == "N/A" || field.empty() ? -1.0 : std::stod(field); };
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string pts, dts, size;
    if (!std::getline(fields, pts, ',') || !std::getline(fields, dts, ',') || !std::getline(fields, size, ','))
      continue;
    packets.push_back({time(dts), time(pts), std::stoll(size)});
  }
  return packets;
}

// A gap inside a stream keeps the times after it: a picture missing from the video is an empty
// chunk, a hole in PCM audio is silence, one in Layer II audio frames of silence. All were
// written back to back, so everything after the gap played early (the pictures 3 frames, the
// audio 0.2 s) and drifted from the other stream. Every byte of both streams comes back, and nothing is added for a stream whose times
// have no gap.
TEST(AviComponentTiming, AGapInsideAStreamKeepsTheTimesAfterIt) {
  struct Row {
    const char* name;
    AviCase streams;
    int64_t videoGapFromMs, videoGapMs;  // pictures from this time on come this much later
    int64_t audioGapFromMs, audioGapMs;  // audio likewise
  } rows[] = {
      {"H.264 without B pictures, 3 frames missing", {"", Video::kH264NoB, Audio::kMp3}, 200, 120, 0, 0},
      {"MPEG-4 with B pictures, a group 2 frames late", {"", Video::kMpeg4B2, Audio::kNone}, 480, 80, 0, 0},
      {"MPEG-2 with B pictures, a frame missing between two B pictures", {"", Video::kMpeg2, Audio::kNone}, 80, 40, 0, 0},
      {"PCM with a 0.2 s hole", {"", Video::kMpeg2, Audio::kLpcm48}, 0, 0, 400, 200},
      {"Layer II with a 0.2 s hole", {"", Video::kMpeg2, Audio::kMp2}, 0, 0, 400, 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AviInputs in = MakeAviInputs(row.streams);
    std::vector<double> pictureTimes;  // decode order
    for (EsSample& sample : in.video.samples) {
      if (!sample.timed) continue;
      if (row.videoGapMs > 0 && sample.timeMs >= row.videoGapFromMs) sample.timeMs += row.videoGapMs;
      pictureTimes.push_back(sample.timeMs / 1000.0);
    }
    size_t audioCut = in.audioEs.size();  // the byte of the audio where its hole falls
    for (EsSample& sample : in.audio.samples) {
      if (row.audioGapMs > 0 && sample.timeMs >= row.audioGapFromMs) {
        audioCut = std::min<size_t>(audioCut, row.audioGapFromMs * 192);
        sample.timeMs += row.audioGapMs;
      }
    }
    MuxSink sink;
    const std::string path = orx::test::MakeTempDir("avi-gap") + "/gap.avi";
    RunComponentToFile(in.run, sink, path);
    if (HasFatalFailure()) return;
    EXPECT_EQ(DecodeErrors(path), "");
    EXPECT_TRUE(CopyStream(path, "0:v:0", in.videoCopyFormat) == in.videoEs) << "the video comes back changed";

    // The last picture is decoded the gap's frames later than the pictures' count gives.
    const std::vector<PacketEntry> video = PacketEntries(path, "v:0");
    ASSERT_FALSE(video.empty());
    double lastDts = -1;
    std::vector<double> pictureTimesRead;
    for (const PacketEntry& packet : video) {
      lastDts = std::max(lastDts, packet.dts);
      if (packet.size > 0) pictureTimesRead.push_back(packet.dts);
    }
    EXPECT_NEAR(lastDts, (pictureTimes.size() - 1) / 25.0 + row.videoGapMs / 1000.0, 0.001);
    // Without B pictures every picture is decoded, and presented, at its own time.
    if (row.streams.video == Video::kH264NoB) {
      ASSERT_EQ(pictureTimesRead.size(), pictureTimes.size());
      size_t misplaced = 0;
      for (size_t i = 0; i < pictureTimes.size(); ++i) misplaced += std::fabs(pictureTimesRead[i] - pictureTimes[i]) > 0.001;
      EXPECT_EQ(misplaced, 0u) << "pictures decoded at another time than their own";
    }

    if (row.streams.audio == Audio::kLpcm48) {
      // Silence of the hole's length where it falls, the audio on either side unchanged.
      std::vector<uint8_t> expected(in.audioEs.begin(), in.audioEs.begin() + static_cast<long>(audioCut));
      expected.resize(expected.size() + static_cast<size_t>(row.audioGapMs) * 192, 0);
      expected.insert(expected.end(), in.audioEs.begin() + static_cast<long>(audioCut), in.audioEs.end());
      const std::vector<uint8_t> audio = CopyStream(path, "0:a:0", in.audioCopyFormat);
      EXPECT_EQ(audio.size(), expected.size());
      EXPECT_TRUE(audio == expected) << "the audio is not the input with silence in its hole";
    } else if (row.audioGapMs > 0) {
      // Coded audio: frames of silence fill the hole to the nearest whole frame (24 ms here); the
      // tone stops before the hole and sounds again after it.
      orx::test::Pcm decoded;
      std::string log;
      ASSERT_TRUE(orx::test::DecodeAudio(path, decoded, &log)) << log;
      const auto loudest = [&](double from, double to) {
        int peak = 0;
        for (size_t f = static_cast<size_t>(from * decoded.rate); f < static_cast<size_t>(to * decoded.rate) && f < decoded.Frames(); ++f)
          peak = std::max(peak, std::abs(static_cast<int>(decoded.samples[f * decoded.channels])));
        return peak;
      };
      const double holeFrom = row.audioGapFromMs / 1000.0;
      const double holeTo = (row.audioGapFromMs + row.audioGapMs) / 1000.0;
      EXPECT_GT(loudest(holeFrom - 0.1, holeFrom - 0.03), 1000) << "the tone before the hole";
      EXPECT_LT(loudest(holeFrom + 0.04, holeTo - 0.03), 64) << "silence in the hole";
      EXPECT_GT(loudest(holeTo + 0.04, holeTo + 0.1), 1000) << "the tone after the hole";
      const double seconds = static_cast<double>(decoded.Frames()) / decoded.rate;
      orx::test::Pcm input;
      ASSERT_TRUE(orx::test::DecodeAudio(in.audio.path, input, &log)) << log;
      EXPECT_NEAR(seconds, static_cast<double>(input.Frames()) / input.rate + row.audioGapMs / 1000.0, 0.013)
          << "the audio lasts the hole longer";
    } else if (row.streams.audio != Audio::kNone) {
      EXPECT_TRUE(CopyStream(path, "0:a:0", in.audioCopyFormat) == in.audioEs) << "the audio comes back changed";
    }
  }
}

// The key-frame flag of every video chunk in the legacy index, in file order.
std::vector<bool> VideoKeyFlags(const std::vector<uint8_t>& bytes) {
  std::vector<RiffItem> items;
  EXPECT_TRUE(WalkRiff(bytes, items));
  std::vector<bool> keys;
  for (const RiffItem& item : items) {
    if (item.id != "idx1") continue;
    for (uint64_t entry = item.offset + 8; entry + 16 <= item.offset + 8 + item.size; entry += 16) {
      if (std::string(bytes.begin() + static_cast<long>(entry), bytes.begin() + static_cast<long>(entry) + 4) == "00dc")
        keys.push_back((LoadU32(bytes, entry + 4) & 0x10) != 0);
    }
  }
  return keys;
}

// H.264 buffers (352x288 at 25 frames/s) into an AVI file through the component.
std::string WriteH264Avi(const std::vector<EsSample>& samples, const char* name) {
  ComponentRun run;
  run.outputType = QVA_MTYPE_AVI;
  run.video.format = RecordBytes(MakeVideoType(QVA_MSUBTYPE_H264, 352, 288, 25000, 2000000));
  run.video.samples = &samples;
  MuxSink sink;
  const std::string path = orx::test::MakeTempDir("avi-h264") + "/" + name;
  RunComponentToFile(run, sink, path);
  return path;
}

// Only an H.264 picture with an IDR slice is a key frame. The I picture that opens an open group
// (the parameter sets again before it, as our encoder sends them) was marked one, and a player
// that starts there shows the B pictures after it, which refer to the group before, broken.
TEST(AviComponentIndex, OnlyIdrPicturesOfH264AreKeyFrames) {
  const H264Stream h264 =
      MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = Frames() == 30 ? 30 : 20, .openGops = true});
  const size_t parameterSets = static_cast<size_t>(std::count_if(h264.buffers.begin(), h264.buffers.end(), [](const EsSample& s) {
    return s.bytes.size() > 4 && (s.bytes[4] & 0x1F) == 7;
  }));
  ASSERT_EQ(std::count(h264.idr.begin(), h264.idr.end(), true), 1) << "the fixture's later groups are open";
  ASSERT_GT(parameterSets, 1u) << "the parameter sets come again before the open group";
  const std::string path = WriteH264Avi(h264.buffers, "open-gops.avi");
  if (HasFatalFailure()) return;
  EXPECT_EQ(DecodeErrors(path), "");
  const std::vector<bool> keys = VideoKeyFlags(ReadBytes(path));
  ASSERT_EQ(keys.size(), h264.idr.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], h264.idr[i]) << "picture " << i << " key flag";
}

// A picture start without a time stamp begins its own chunk: it joined the chunk of the picture
// before, so two pictures were one frame of the file and every later one played a frame early.
TEST(AviComponentIndex, AnUntimedPictureStartBeginsItsOwnChunk) {
  const H264Stream h264 = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = Frames(), .bFrames = 0});
  std::vector<EsSample> samples = h264.buffers;
  int picture = -1;
  for (EsSample& sample : samples) {
    if (!sample.key) continue;
    ++picture;
    if (picture == 5 || picture == 6) sample.timed = false;
  }
  ASSERT_EQ(picture + 1, Frames());
  const std::string path = WriteH264Avi(samples, "untimed.avi");
  if (HasFatalFailure()) return;
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_EQ(VideoKeyFlags(ReadBytes(path)).size(), h264.pictureTimesMs.size()) << "one chunk per picture";
  const std::vector<PacketEntry> packets = PacketEntries(path, "v:0");
  ASSERT_EQ(packets.size(), h264.pictureTimesMs.size());
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_NEAR(packets[i].dts, i / 25.0, 0.001) << "picture " << i;
  EXPECT_TRUE(CopyStream(path, "0:v:0", "h264") == Concatenate(samples)) << "the video comes back changed";
}

// Audio alone (a fixture's format and buffers) into an AVI file through the component.
std::string WriteAudioAvi(const EsFixture& audio, const char* folder, const char* name) {
  ComponentRun run;
  run.outputType = QVA_MTYPE_AVI;
  run.audio.format = audio.format;
  run.audio.samples = &audio.samples;
  MuxSink sink;
  const std::string path = orx::test::MakeTempDir(folder) + "/" + name;
  RunComponentToFile(run, sink, path);
  return path;
}

// WMA blocks are timed by their samples: each lasts its 2048 samples at the sample rate. They were
// timed at the wave format's bytes per second, the bit rate's, while the blocks carry a little
// more (683 bytes of 2048 samples at 48 kHz and 128 kbit/s are 16007.8 bytes a second, not
// 16000; 214 bytes at 40 kbit/s are 5015.6, not 5000): the chunks' times ran late by 1.8 s an
// hour at 128 kbit/s and 11 s at 40 kbit/s, and the audio drifted from the pictures. Each chunk
// now starts at its block's time, and the last where ffmpeg's decode of the blocks ends (its
// decoders hand out nothing for the first block).
TEST(AviComponentTiming, WmaBlocksAreTimedByTheirSamples) {
  constexpr double kSeconds = 5;
  constexpr double kBlockSeconds = 2048.0 / 48000;
  for (const uint32_t bitrate : {40000u, 128000u}) {
    SCOPED_TRACE(bitrate);
    const EsFixture audio = OurClick(QVA_MSUBTYPE_WMA, bitrate, kSeconds, kSeconds / 2,
                                     bitrate == 40000 ? "click-40k.wmablocks" : "click-128k.wmablocks");
    const std::string path = WriteAudioAvi(audio, "avi-wma", "wma.avi");
    if (HasFatalFailure()) return;
    EXPECT_EQ(DecodeErrors(path), "");
    const std::vector<PacketEntry> packets = PacketEntries(path, "a:0");
    ASSERT_EQ(packets.size(), audio.samples.size());
    for (size_t k = 0; k < packets.size(); ++k) {
      if (std::fabs(packets[k].pts - k * kBlockSeconds) > 0.001) {
        ADD_FAILURE() << "block " << k << " is timed at " << packets[k].pts << " s, not " << k * kBlockSeconds;
        break;
      }
    }
    orx::test::Pcm decoded;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeAudio(path, decoded, &log)) << log;
    EXPECT_NEAR(packets.back().pts, static_cast<double>(decoded.Frames()) / decoded.rate, 0.001);
    EXPECT_TRUE(CopyStream(path, "0:a:0", "data") == Concatenate(audio.samples)) << "the audio comes back changed";
  }
}

// A hole in WMA's times is silence: blocks of zeros, which code no channel, fill it to the
// nearest whole block, so the audio after it plays at its time. The blocks were written back to
// back and everything after the hole played early (a click 2 s in, after a 0.2 s hole, came
// 0.2 s early). ffmpeg decodes the file cleanly, the click where its time says, the audio the
// hole longer.
TEST(AviComponentTiming, AHoleInWmaIsSilence) {
  constexpr double kBlockSeconds = 2048.0 / 48000;
  constexpr int64_t kHoleFromMs = 1000, kHoleMs = 200;
  constexpr double kClickSeconds = 2.0;
  EsFixture audio = OurClick(QVA_MSUBTYPE_WMA, 128000, 3.0, kClickSeconds, "click-3s-128k.wmablocks");
  const size_t blocks = audio.samples.size();
  for (EsSample& sample : audio.samples)
    if (sample.timed && sample.timeMs >= kHoleFromMs) sample.timeMs += kHoleMs;
  const std::string path = WriteAudioAvi(audio, "avi-wma-hole", "hole.avi");
  if (HasFatalFailure()) return;
  EXPECT_EQ(DecodeErrors(path), "");
  orx::test::Pcm decoded;
  std::string log;
  ASSERT_TRUE(orx::test::DecodeAudio(path, decoded, &log)) << log;
  ASSERT_EQ(decoded.rate, 48000);
  size_t peak = 0;
  for (size_t f = 0; f < decoded.Frames(); ++f)
    if (std::abs(decoded.samples[f * decoded.channels]) > std::abs(decoded.samples[peak * decoded.channels])) peak = f;
  // The decoder hands out nothing for the first block: decoded audio starts a block in.
  const double clickAt = static_cast<double>(peak) / decoded.rate + kBlockSeconds;
  EXPECT_NEAR(clickAt, kClickSeconds + kHoleMs / 1000.0, kBlockSeconds / 2 + 0.005) << "the click is off its time";
  EXPECT_NEAR(static_cast<double>(decoded.Frames()) / decoded.rate,
              (blocks - 1) * kBlockSeconds + kHoleMs / 1000.0, kBlockSeconds / 2)
      << "the audio lasts the hole longer";
}

}  // namespace
}  // namespace orx::mux::test
