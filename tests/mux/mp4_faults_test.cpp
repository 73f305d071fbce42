// The MP4 writer's mended faults, each on the smallest input that showed it: presentation times
// of pictures with two B pictures between anchors, the codec header ahead of a video-only file,
// the AAC and MPEG audio coders' lead-in left out by the audio's edit list, an access unit
// larger than 1 MB, an index past one block, a failed index allocation, the language and handler
// names; and the 64-bit file, written without disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "media/media_codes.h"
#include "mux/core/mux_interfaces.h"
#include "tests/aenc/audio_oracle.h"
#include "tests/mux/mp4_file_checks.h"
#include "tests/mux/mp4_fixtures.h"
#include "tests/mux/mux_harness.h"
#include "tests/mux/own_encoder_fixtures.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

using orx::test::RunProcess;

std::string WriteTemp(const std::vector<uint8_t>& bytes, const char* name) {
  const std::string path = orx::test::MakeTempDir("mp4-faults") + "/" + name;
  EXPECT_TRUE(WriteBytes(path, bytes));
  return path;
}

// The first sample frame whose first channel reaches a quarter of full scale (the frame count
// when none does).
size_t FirstLoudFrame(const orx::test::Pcm& pcm) {
  size_t frame = 0;
  while (frame < pcm.Frames() && std::abs(pcm.samples[frame * pcm.channels]) < 8000) ++frame;
  return frame;
}

// The start time of the first stream of each type ("video", "audio"), from one run of ffprobe.
std::map<std::string, std::string> StartTimes(const std::string& path) {
  std::map<std::string, std::string> starts;
  for (const orx::test::ProbeSection& section : orx::test::ProbeSections(path, {"-show_streams"})) {
    const auto type = section.values.find("codec_type");
    const auto start = section.values.find("start_time");
    if (section.name == "STREAM" && type != section.values.end() && start != section.values.end())
      starts.emplace(type->second, start->second);  // a later stream of the type is not the first
  }
  return starts;
}

uint32_t EditMediaTime(const Mp4BoxTree& tree, const std::vector<uint8_t>& bytes, int track) {
  const Mp4Box* elst = tree.Find("moov/trak[" + std::to_string(track) + "]/edts/elst");
  return elst == nullptr ? 0xFFFFFFFFu : ReadU32(bytes, elst->payload + 12);
}

// The open-group stream from its second group on: the first picture whose buffers bring the
// parameter sets again, an I picture without an IDR slice. Nothing of it is an IDR picture.
H264Stream FromSecondGroup(const H264Stream& whole) {
  size_t from = 0;
  size_t picture = 0;
  for (size_t i = 0; i < whole.buffers.size(); ++i) {
    if (whole.buffers[i].key) ++picture;
    if (picture > 1 && (whole.buffers[i].bytes[4] & 0x1F) == 7) {
      from = i;
      break;
    }
  }
  EXPECT_GT(from, 0u);
  while (from > 0 && !whole.buffers[from].key) --from;
  H264Stream video = whole;
  video.buffers.assign(whole.buffers.begin() + static_cast<long>(from), whole.buffers.end());
  return video;
}

// Two B pictures between anchors (decode order I0 P3 B1 B2 P6 ...): each picture keeps its own
// time, the offsets are non-negative, and the edit list starts the presentation at the first.
TEST(Mp4Faults, TwoBPicturesKeepTheirPresentationTimes) {
  const H264Stream video = MakeH264Stream({});
  std::vector<EsSample> samples;
  const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(kMuxQuickTime, &video, nullptr, samples));
  const std::string path = WriteTemp(bytes, "two-b.mov");
  CheckMp4File(path, {.majorBrand = "qt  ", .video = &video});
  const Mp4BoxTree tree = ReadMp4Boxes(bytes);
  // One frame (1000 units at 29970 per second) of shift.
  EXPECT_EQ(EditMediaTime(tree, bytes, 0), 1000u);
  const Mp4Box* ctts = tree.Find("moov/trak[0]/mdia/minf/stbl/ctts");
  ASSERT_NE(ctts, nullptr);
  EXPECT_EQ(bytes[ctts->payload], 0) << "version 0: unsigned offsets";
}

// Pictures missing from the video (their times skip three frames) leave the track as long as
// its presentation: the track, its edit and the media lasted the pictures' count, so with B
// pictures the edit list cut the last three pictures off (ffmpeg decoded 22 of 25) and without
// them the movie ended 0.12 s before its last picture did.
TEST(Mp4Faults, AGapInTheVideoTimesKeepsTheLastPictures) {
  for (const int bFrames : {0, 2}) {
    SCOPED_TRACE(std::to_string(bFrames) + " B pictures between anchors");
    const H264Stream video =
        MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 25, .bFrames = bFrames});
    std::vector<EsSample> samples;
    const CoreRun run = MakeMp4CoreRun(kMuxMp4, &video, nullptr, samples);
    for (EsSample& sample : samples)
      if (sample.timed && sample.timeMs >= 400) sample.timeMs += 120;
    const std::vector<uint8_t> bytes = RunMp4Core(run);
    ASSERT_FALSE(bytes.empty());
    const std::string path = WriteTemp(bytes, "gap.mp4");
    EXPECT_EQ(DecodeErrors(path), "");
    const auto decoded = orx::test::RunProcess({"ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"});
    std::istringstream lines(decoded.out);
    int played = 0;
    for (std::string line; std::getline(lines, line);) played += line.rfind("0,", 0) == 0 ? 1 : 0;
    EXPECT_EQ(played, 25) << "pictures played";
    EXPECT_EQ(orx::test::ProbeFormat(path)["duration"], "1.120000") << "the movie lasts to the end of its last picture";
    const std::vector<ProbedPacket> packets = ProbePackets(path, "v:0");
    ASSERT_EQ(packets.size(), 25u);
    double last = 0;
    for (const ProbedPacket& packet : packets) last = std::max(last, packet.ptsMs);
    EXPECT_NEAR(last, 1080, 1) << "the last picture is presented at its own time";
  }
}

// Only an H.264 picture with an IDR slice is a sync sample. The I picture that opens an open
// group (the parameter sets again before it, as our encoder sends them) was listed as one, and a
// player that seeks there shows the B pictures after it, which refer to the group before, broken.
// (ffprobe's key flag cannot tell: its parser marks a picture with a recovery point as a key
// frame whatever the file says, so the sync sample table is read.)
TEST(Mp4Faults, OnlyIdrPicturesAreSyncSamples) {
  const H264Stream video = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 30, .openGops = true});
  const size_t parameterSets = static_cast<size_t>(std::count_if(
      video.buffers.begin(), video.buffers.end(), [](const EsSample& s) { return s.bytes.size() > 4 && (s.bytes[4] & 0x1F) == 7; }));
  ASSERT_EQ(std::count(video.idr.begin(), video.idr.end(), true), 1) << "the fixture's later groups are open";
  ASSERT_GT(parameterSets, 1u) << "the parameter sets come again before the open group";
  std::vector<uint32_t> idrSamples;
  for (size_t i = 0; i < video.idr.size(); ++i)
    if (video.idr[i]) idrSamples.push_back(static_cast<uint32_t>(i + 1));
  for (uint32_t muxType : {kMuxMp4, kMuxQuickTime}) {
    SCOPED_TRACE(muxType == kMuxMp4 ? "mp4" : "mov");
    std::vector<EsSample> samples;
    const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(muxType, &video, nullptr, samples));
    ASSERT_FALSE(bytes.empty());
    const std::string path = WriteTemp(bytes, muxType == kMuxMp4 ? "open-gops.mp4" : "open-gops.mov");
    EXPECT_EQ(DecodeErrors(path), "");
    EXPECT_EQ(ProbePackets(path, "v:0").size(), video.idr.size());
    const Mp4BoxTree tree = ReadMp4Boxes(bytes);
    const Mp4Box* stss = tree.Find("moov/trak[0]/mdia/minf/stbl/stss");
    ASSERT_NE(stss, nullptr) << "not every picture is a sync sample";
    std::vector<uint32_t> syncSamples;
    const uint32_t count = ReadU32(bytes, stss->payload + 4);
    for (uint32_t n = 0; n < count; ++n) syncSamples.push_back(ReadU32(bytes, stss->payload + 8 + 4 * n));
    EXPECT_EQ(syncSamples, idrSamples);
  }
}

// The stream without its SEI units; a picture that began with one begins at the unit after it.
H264Stream WithoutSei(const H264Stream& stream) {
  H264Stream result = stream;
  result.buffers.clear();
  bool carry = false;
  EsSample start;
  for (const EsSample& buffer : stream.buffers) {
    if (buffer.bytes.size() > 4 && (buffer.bytes[4] & 0x1F) == 6) {
      if (buffer.key) start = buffer, carry = true;
      continue;
    }
    result.buffers.push_back(buffer);
    if (carry) {
      result.buffers.back().key = true;
      result.buffers.back().timed = start.timed;
      result.buffers.back().timeMs = start.timeMs;
      carry = false;
    }
  }
  return result;
}

// An H.264 stream without any IDR picture (it starts at an open group's I picture) has no sync
// sample. The sync sample table was left out, which tells a reader that every picture is one:
// ffprobe marked every packet a key frame, and a player seeking to a P or B picture showed it
// broken. The table is now there with no entries, and no packet is marked a key frame. (The
// SEI units are left out of the stream: ffprobe's parser marks a picture with a recovery point
// a key frame whatever the file says.)
TEST(Mp4Faults, AStreamWithoutIdrPicturesHasNoSyncSample) {
  const H264Stream video = WithoutSei(
      FromSecondGroup(MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 30, .openGops = true})));
  const auto pictures = static_cast<size_t>(
      std::count_if(video.buffers.begin(), video.buffers.end(), [](const EsSample& s) { return s.key; }));
  ASSERT_GT(pictures, 1u);
  for (uint32_t muxType : {kMuxMp4, kMuxQuickTime}) {
    SCOPED_TRACE(muxType == kMuxMp4 ? "mp4" : "mov");
    std::vector<EsSample> samples;
    const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(muxType, &video, nullptr, samples));
    ASSERT_FALSE(bytes.empty());
    const std::string path = WriteTemp(bytes, muxType == kMuxMp4 ? "no-idr.mp4" : "no-idr.mov");
    const std::vector<ProbedPacket> packets = ProbePackets(path, "v:0");
    ASSERT_EQ(packets.size(), pictures);
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_FALSE(packets[i].key) << "packet " << i;
    const Mp4BoxTree tree = ReadMp4Boxes(bytes);
    const Mp4Box* stss = tree.Find("moov/trak[0]/mdia/minf/stbl/stss");
    ASSERT_NE(stss, nullptr) << "a missing table says every picture is a sync sample";
    EXPECT_EQ(stss->size, 16u);
    EXPECT_EQ(ReadU32(bytes, stss->payload + 4), 0u) << "no entries";
  }
}

// A stream that opens with an open group: its first I picture is followed by B pictures that
// display before it, which the video's edit list leaves out (they refer to a group the stream
// lacks). The audio, which starts with those B pictures' time, was placed from their time while
// the video started at the I picture: the pictures were shown two frames (80 ms) early. The
// video now starts that much after the audio, as their times say.
TEST(Mp4Faults, AnOpenGroupFirstKeepsTheAudioInStep) {
  const H264Stream video =
      FromSecondGroup(MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 30, .openGops = true}));
  ASSERT_FALSE(video.buffers.empty());
  const int64_t firstPictureMs = video.buffers.front().timeMs;
  int64_t earliestMs = firstPictureMs;
  for (const EsSample& buffer : video.buffers)
    if (buffer.timed) earliestMs = std::min(earliestMs, buffer.timeMs);
  ASSERT_EQ(firstPictureMs - earliestMs, 80) << "two B pictures display before the group's I picture";
  AacStream audio = MakeAacStream(48000, 2, 128, 0.6);
  for (EsSample& frame : audio.frames) frame.timeMs += earliestMs;
  std::vector<EsSample> samples;
  const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(kMuxMp4, &video, &audio, samples));
  ASSERT_FALSE(bytes.empty());
  const std::string path = WriteTemp(bytes, "open-group-first.mp4");
  const double videoStart = std::stod(orx::test::ProbeStream(path, "v:0")["start_time"]);
  const double audioStart = std::stod(orx::test::ProbeStream(path, "a:0")["start_time"]);
  EXPECT_NEAR(videoStart - audioStart, 0.080, 0.001) << "the video starts at its first shown picture's time";
}

// A picture that comes without a time stamp follows the picture before it by a frame: it had
// that picture's time, so ffprobe found two pictures at one time and the stream a frame short.
TEST(Mp4Faults, AnUntimedPictureFollowsThePictureBefore) {
  const H264Stream video = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 25, .bFrames = 0});
  std::vector<EsSample> samples;
  const CoreRun run = MakeMp4CoreRun(kMuxMp4, &video, nullptr, samples);
  int picture = -1;
  for (EsSample& sample : samples) {
    if (!sample.timed || sample.bytes == video.annexBHeader) continue;
    ++picture;
    if (picture == 10 || picture == 11) sample.timed = false;
  }
  ASSERT_EQ(picture, 24);
  const std::vector<uint8_t> bytes = RunMp4Core(run);
  ASSERT_FALSE(bytes.empty());
  const std::string path = WriteTemp(bytes, "untimed.mp4");
  EXPECT_EQ(DecodeErrors(path), "");
  const std::vector<ProbedPacket> packets = ProbePackets(path, "v:0");
  ASSERT_EQ(packets.size(), 25u);
  for (size_t i = 0; i < packets.size(); ++i)
    EXPECT_NEAR(packets[i].ptsMs - packets[0].ptsMs, 40.0 * static_cast<double>(i), 0.5) << "picture " << i;
}

// The codec header ahead of the pictures of a video-only file is no sample of the file.
TEST(Mp4Faults, VideoOnlyHeaderSampleIsNotASample) {
  const H264Stream video = MakeH264Stream({.bFrames = 0});
  std::vector<EsSample> samples;
  const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(kMuxQuickTime, &video, nullptr, samples));
  CheckMp4File(WriteTemp(bytes, "video-only.mov"), {.majorBrand = "qt  ", .video = &video});
}

// Our AAC coder's first frame overlaps a silent frame, so the input's first sample decodes 1024
// samples in. The audio track's edit list starts the presentation after that priming: a click
// 0.5 s into the audio, beside pictures that start at 0, is heard 0.5 s in (it was heard 1024
// samples, 21 ms, late), and the track lasts its frames less the priming, in its headers and
// in what a reader decodes.
TEST(Mp4Faults, TheAacCodersPrimingIsEditedOut) {
  const H264Stream video = MakeH264Stream({});
  const EsFixture click = OurAacClick(1.0, 0.5);
  ASSERT_FALSE(click.samples.empty());
  AacStream audio;
  audio.frames = click.samples;
  constexpr size_t kPriming = 1024;
  const size_t heardAt = audio.sampleRate / 2;
  struct Row {
    const char* name;
    uint32_t muxType;
  };
  for (const Row& row : {Row{"mp4", kMuxMp4}, Row{"portable mp4", kMuxMp4Portable}, Row{"mov", kMuxQuickTime}}) {
    SCOPED_TRACE(row.name);
    std::vector<EsSample> samples;
    const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(row.muxType, &video, &audio, samples));
    ASSERT_FALSE(bytes.empty());
    const Mp4BoxTree tree = ReadMp4Boxes(bytes);
    EXPECT_EQ(EditMediaTime(tree, bytes, 1), kPriming);
    const std::string path = WriteTemp(bytes, row.muxType == kMuxQuickTime ? "click.mov" : "click.mp4");
    CheckMp4File(path, {.majorBrand = row.muxType == kMuxMp4 ? "isom" : row.muxType == kMuxQuickTime ? "qt  " : "MSNV",
                        .video = &video,
                        .audio = &audio});
    std::map<std::string, std::string> starts = StartTimes(path);
    EXPECT_EQ(starts["video"], "0.000000");
    EXPECT_EQ(starts["audio"], "0.000000");
    orx::test::Pcm decoded;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeAudio(path, decoded, &log)) << log;
    EXPECT_EQ(decoded.Frames(), audio.frames.size() * 1024 - kPriming);
    const size_t heard = FirstLoudFrame(decoded);
    ASSERT_LT(heard, decoded.Frames()) << "no click";
    // The burst passes half its height four samples in.
    EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(heardAt), 8.0) << "samples into the audio";
  }
}

// Our MPEG audio coder's stream decodes its input's first sample late by the filter banks'
// delay: Layer II by 481 samples (ffmpeg's own Layer II coder states the same lead-in), Layer III
// by 1057, of which 529 are the decoder's own and 528 the coder's (LAME states 576, 48 of them
// its own). The track's edit list leaves out the whole lead-in, as readers count it: the file
// plays the click that much earlier than the elementary stream does (it played it at the same
// sample: 10 and 22 ms late at 48 kHz), with the pictures, and lasts that much less.
TEST(Mp4Faults, TheMpegAudioCodersLeadInIsEditedOut) {
  const H264Stream video = MakeH264Stream({});
  struct Row {
    const char* name;
    uint32_t subtype;
    uint32_t muxType;
    size_t leadIn;
  };
  const size_t clickAt = 24000;
  EsFixture layer2, layer3;
  for (const Row& row : {Row{"Layer II in mp4", QVA_MSUBTYPE_MPA2, kMuxMp4, 481},
                         Row{"Layer II in mov", QVA_MSUBTYPE_MPA2, kMuxQuickTime, 481},
                         Row{"Layer III in mov", QVA_MSUBTYPE_MPA3, kMuxQuickTime, 1057},
                         Row{"Layer III in portable mp4", QVA_MSUBTYPE_MPA3, kMuxMp4Portable, 1057}}) {
    SCOPED_TRACE(row.name);
    const bool layerThree = row.subtype == QVA_MSUBTYPE_MPA3;
    EsFixture& click = layerThree ? layer3 : layer2;
    if (click.samples.empty()) {
      click = layerThree ? OurClick(row.subtype, 128000, 1.0, 0.5, "click.mp3")
                         : OurClick(row.subtype, 192000, 1.0, 0.5, "click.mp2");
    }
    ASSERT_FALSE(click.samples.empty());
    orx::test::Pcm elementary;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeAudio(click.path, elementary, &log)) << log;
    const size_t heardInStream = FirstLoudFrame(elementary);
    ASSERT_LT(heardInStream, elementary.Frames()) << "no click in the elementary stream";

    AacStream audio;
    audio.frames = click.samples;
    std::vector<EsSample> samples;
    CoreRun run = MakeMp4CoreRun(row.muxType, &video, &audio, samples);
    run.audioClass = kAudioClassMpeg;
    const std::vector<uint8_t> bytes = RunMp4Core(run);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(EditMediaTime(ReadMp4Boxes(bytes), bytes, 1), row.leadIn);
    const std::string path = WriteTemp(bytes, row.muxType == kMuxQuickTime ? "click.mov" : "click.mp4");
    EXPECT_EQ(orx::test::ProbeStream(path, "a:0")["start_time"], "0.000000");
    orx::test::Pcm decoded;
    ASSERT_TRUE(orx::test::DecodeAudio(path, decoded, &log)) << log;
    EXPECT_EQ(decoded.Frames() + row.leadIn, elementary.Frames());
    const size_t heard = FirstLoudFrame(decoded);
    EXPECT_EQ(heard + row.leadIn, heardInStream);
    // The burst passes half its height four samples in.
    EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(clickAt), 8.0)
        << "samples into the audio";
  }
}

// A 3 MB picture (a lossless picture of noise) is written whole and decodes.
TEST(Mp4Faults, ThreeMegabyteAccessUnitWrittenWhole) {
  const std::string es = MakeEsFile("h264-noise-1080p.h264",
                                    {"-f", "lavfi", "-i", "nullsrc=s=1920x1080:r=25,geq=lum='random(1)*255':cb='random(2)*255':cr='random(3)*255'",
                                     "-frames:v", "1", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast",
                                     "-pix_fmt", "yuv420p", "-f", "h264"});
  H264Stream video;
  video.path = es;
  video.width = 1920;
  video.height = 1080;
  video.frameRate = 25;
  video.framesPer1000s = 25000;
  for (const EsSample& unit : SplitVideoByProbe(es, 25.0)) {
    bool first = true;
    for (const std::vector<uint8_t>& nal : AnnexBNalUnits(unit.bytes)) {
      EsSample buffer;
      buffer.bytes = {0, 0, 0, 1};
      buffer.bytes.insert(buffer.bytes.end(), nal.begin(), nal.end());
      buffer.timeMs = unit.timeMs;
      buffer.timed = buffer.key = first;
      first = false;
      if ((nal[0] & 0x1F) == 7 && video.sps.empty()) video.sps = nal;
      if ((nal[0] & 0x1F) == 8 && video.pps.empty()) video.pps = nal;
      if ((nal[0] & 0x1F) == 1 || (nal[0] & 0x1F) == 5) video.slices.push_back(nal);
      video.buffers.push_back(std::move(buffer));
    }
    video.pictureTimesMs.push_back(unit.timeMs);
    video.idr.push_back(true);
  }
  video.annexBHeader = {0, 0, 1};
  video.annexBHeader.insert(video.annexBHeader.end(), video.sps.begin(), video.sps.end());
  video.annexBHeader.insert(video.annexBHeader.end(), {0, 0, 1});
  video.annexBHeader.insert(video.annexBHeader.end(), video.pps.begin(), video.pps.end());
  video.avcC = video.annexBHeader;
  ASSERT_GT(video.slices.at(0).size(), 3u << 20) << "the fixture's first picture is not above 3 MB";
  std::vector<EsSample> samples;
  const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(kMuxQuickTime, &video, nullptr, samples));
  CheckMp4File(WriteTemp(bytes, "large-unit.mov"), {.majorBrand = "qt  ", .video = &video});
}

// An audio track of 65540 samples needs a second index block; every sample is in the file.
TEST(Mp4Faults, IndexPastOneBlock) {
  AacStream audio;
  constexpr size_t kSamples = 65540;
  for (size_t i = 0; i < kSamples; ++i) {
    EsSample frame;
    frame.bytes.assign(6 + i % 3, static_cast<uint8_t>(i));
    frame.timeMs = static_cast<int64_t>(i * 1024 * 1000 / 48000);
    audio.frames.push_back(std::move(frame));
  }
  std::vector<EsSample> none;
  const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(kMuxQuickTime, nullptr, &audio, none));
  const std::string path = WriteTemp(bytes, "many-samples.mov");
  auto probe = RunProcess({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "a:0", "-show_entries",
                           "stream=nb_read_packets", "-of", "csv=p=0", path});
  EXPECT_EQ(probe.out, std::to_string(kSamples) + "\n") << probe.err;
  const Mp4BoxTree tree = ReadMp4Boxes(bytes);
  const Mp4Box* stsz = tree.Find("moov/trak[0]/mdia/minf/stbl/stsz");
  ASSERT_NE(stsz, nullptr);
  EXPECT_EQ(ReadU32(bytes, stsz->payload + 8), kSamples);
  EXPECT_EQ(ReadU32(bytes, stsz->payload + 12 + 4 * (kSamples - 1)), 6 + (kSamples - 1) % 3);
}

// An index block that cannot be had stops the component with status 4 instead of a file that
// says less than it holds.
TEST(Mp4Faults, IndexAllocationFailureStopsTheComponent) {
  const AacStream audio = MakeAacStream(48000, 2, 128, 0.5);
  orx::test::ScopedEnv noBlocks("ORX_TEST_MUX_INDEX_BLOCKS", "0");
  MuxLibrary library;
  MuxSink sink;
  ComponentResult result;
  RunComponent(library, MakeMp4ComponentRun(nullptr, false, &audio), sink, result);
  ASSERT_EQ(result.setupStatus, 0);
  EXPECT_EQ(result.errorStatus, 4);
  EXPECT_TRUE(result.ended) << "no end of stream reached the sink";
}

// mdhd says "und"; the handler names are length-prefixed in QuickTime and zero-terminated in the
// ISO forms.
TEST(Mp4Faults, LanguageAndHandlerNamesPerType) {
  const AacStream audio = MakeAacStream(48000, 2, 128, 0.5);
  const H264Stream video = MakeH264Stream({});
  struct Row {
    uint32_t muxType;
    bool quickTime;
  };
  for (const Row row : {Row{kMuxMp4, false}, Row{kMuxMp4Portable, false}, Row{kMuxQuickTime, true}}) {
    SCOPED_TRACE("type " + std::to_string(row.muxType));
    std::vector<EsSample> samples;
    const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(row.muxType, &video, &audio, samples));
    const Mp4BoxTree tree = ReadMp4Boxes(bytes);
    for (int track = 0; track < 2; ++track) {
      const std::string mdia = "moov/trak[" + std::to_string(track) + "]/mdia";
      const Mp4Box* mdhd = tree.Find(mdia + "/mdhd");
      const Mp4Box* hdlr = tree.Find(mdia + "/hdlr");
      ASSERT_NE(mdhd, nullptr);
      ASSERT_NE(hdlr, nullptr);
      EXPECT_EQ(ReadU32(bytes, mdhd->payload + 20) >> 16, 0x55C4u);
      const std::string name = track == 0 ? "Video Media Handler"
                                          : row.quickTime ? "Apple Sound Media Handler" : "Sound Media Handler";
      const size_t field = hdlr->payload + 24;
      std::string written;
      if (row.quickTime) {
        EXPECT_EQ(bytes[field], name.size());
        written.assign(reinterpret_cast<const char*>(bytes.data() + field + 1), name.size());
      } else {
        written.assign(reinterpret_cast<const char*>(bytes.data() + field), name.size());
        EXPECT_EQ(bytes[field + name.size()], 0);
      }
      EXPECT_EQ(written, name);
    }
  }
}

// A bit stream that keeps only the first and last megabytes of what it is given, and every
// seek-then-write: enough to read a file's header and movie box without its media.
class SparseBitStream final : public IMuxBitStream {
 public:
  static constexpr size_t kKept = 1u << 20;
  uint8_t* GetBuffer(uint32_t size) override {
    buffer_.resize(std::max<size_t>(size, kMinBitStreamBuffer));
    return buffer_.data();
  }
  uint8_t* Write(MuxWriteDesc* desc, uint32_t count) override {
    if (desc->kind == kWriteSeekThenWrite) {
      patches.push_back({desc->position, std::vector<uint8_t>(desc->data, desc->data + count)});
      return buffer_.data();
    }
    if (head.size() < kKept) head.insert(head.end(), desc->data, desc->data + std::min<size_t>(count, kKept - head.size()));
    tail.insert(tail.end(), desc->data, desc->data + count);
    if (tail.size() > 2 * kKept) tail.erase(tail.begin(), tail.end() - kKept);
    size += count;
    return buffer_.data();
  }
  void Reset() override {}

  struct Patch {
    uint64_t position;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> head, tail;
  std::vector<Patch> patches;
  uint64_t size = 0;

 private:
  std::vector<uint8_t> buffer_;
};

// Past 4.3 GB of media: the 64-bit mdat header, the shorter ftyp, co64, and the media at the
// same offset as in a small file.
TEST(Mp4Faults, LargeFileUses64BitForms) {
  ORX_RELEASE_ONLY();
  constexpr size_t kUnit = 4u << 20;
  constexpr int kPictures = 1100;  // 4.6 GB
  std::vector<uint8_t> picture(kUnit, 0x5A);
  const uint8_t kIdrStart[] = {0, 0, 0, 1, 0x65, 0x88};
  std::memcpy(picture.data(), kIdrStart, sizeof(kIdrStart));
  MuxVideoFormat format = VideoFormatAt25(1920, 1080);
  format.privateSize = 5;
  const uint8_t kHeader[5] = {0, 0, 1, 0x67, 0x64};
  std::memcpy(format.privateData, kHeader, sizeof(kHeader));
  SparseBitStream out;
  MuxConfig config;
  config.videoPresent = 1;
  config.muxType = kMuxQuickTime;
  config.bitStream = &out;
  config.videoCodecHint = kHintH264;
  config.videoFormat = &format;
  IMultiplexer* mux = NewMultiplexer();
  ASSERT_TRUE(mux->Open(&config));
  for (int n = 0; n < kPictures;) {
    MuxSampleDesc sample;
    sample.data = picture.data();
    sample.length = static_cast<uint32_t>(picture.size());
    sample.flags = kSampleTimeValid | kSamplePictureStart;
    sample.time = n / 25.0;
    if (mux->Write(kStreamVideo, &sample) == sample.length) ++n;
  }
  MuxSampleDesc end;
  end.flags = kSampleEndOfStream;
  mux->Write(kStreamVideo, &end);
  EXPECT_EQ(mux->Failure(), 0u);
  mux->Close();
  mux->Release();

  ASSERT_EQ(out.patches.size(), 1u) << "the file header is rewritten once";
  const std::vector<uint8_t>& header = out.patches[0].bytes;
  EXPECT_EQ(out.patches[0].position, 0u);
  // ftyp "qt  " with only its own brand (20 bytes), then size 1, "mdat" and the 64-bit size.
  ASSERT_EQ(header.size(), 36u) << "the media starts where a small file's does";
  EXPECT_EQ(ReadU32(header, 0), 20u);
  EXPECT_EQ(std::string(header.begin() + 16, header.begin() + 20), "qt  ");
  EXPECT_EQ(ReadU32(header, 20), 1u);
  EXPECT_EQ(std::string(header.begin() + 24, header.begin() + 28), "mdat");
  // Each picture's 4-byte NAL length takes the place of its start code.
  const uint64_t mediaSize = static_cast<uint64_t>(kPictures) * kUnit;
  const uint64_t mdatSize = static_cast<uint64_t>(ReadU32(header, 28)) << 32 | ReadU32(header, 32);
  EXPECT_EQ(mdatSize, mediaSize + 16);
  // The movie box is the end of the file: co64 with the first picture at offset 36.
  const std::vector<uint8_t>& tail = out.tail;
  const auto co64 = std::search(tail.begin(), tail.end(), std::begin("co64"), std::end("co64") - 1);
  ASSERT_NE(co64, tail.end()) << "no co64 in the movie box";
  const size_t at = static_cast<size_t>(co64 - tail.begin()) + 8;
  EXPECT_EQ(ReadU32(tail, at), static_cast<uint32_t>(kPictures)) << "one chunk per I picture";
  EXPECT_EQ((static_cast<uint64_t>(ReadU32(tail, at + 4)) << 32 | ReadU32(tail, at + 8)), 36u);
  const uint64_t last = static_cast<uint64_t>(ReadU32(tail, at + 4 + 8 * (kPictures - 1))) << 32 |
                        ReadU32(tail, at + 8 + 8 * (kPictures - 1));
  EXPECT_EQ(last, 36 + (kPictures - 1) * static_cast<uint64_t>(kUnit));
  EXPECT_EQ(std::search(tail.begin(), tail.end(), std::begin("stco"), std::end("stco") - 1), tail.end());
}

// The sample index keeps a size in 28 bits. A picture of 2^28 - 1 bytes is stated whole; one of
// 2^28 bytes is refused (status 4) rather than gathered: it was written whole while the index
// cut its stated size to 268435455, one byte short of the bytes in the file.
TEST(Mp4Faults, PictureSizesTheIndexHoldsOrRefused) {
  ORX_RELEASE_ONLY();
  struct Row {
    uint32_t size;
    uint32_t failure;
  };
  for (const Row row : {Row{(1u << 28) - 1, 0}, Row{1u << 28, 4}}) {
    SCOPED_TRACE(row.size);
    std::vector<uint8_t> picture(row.size, 0x5A);
    const uint8_t kIdrStart[] = {0, 0, 0, 1, 0x65, 0x88};
    std::memcpy(picture.data(), kIdrStart, sizeof(kIdrStart));
    MuxVideoFormat format = VideoFormatAt25(1920, 1080);
    SparseBitStream out;
    MuxConfig config;
    config.videoPresent = 1;
    config.muxType = kMuxQuickTime;
    config.bitStream = &out;
    config.videoCodecHint = kHintH264;
    config.videoFormat = &format;
    IMultiplexer* mux = NewMultiplexer();
    ASSERT_TRUE(mux->Open(&config));
    MuxSampleDesc sample;
    sample.data = picture.data();
    sample.length = row.size;
    sample.flags = kSampleTimeValid | kSamplePictureStart;
    for (int offer = 0; offer < 3 && mux->Write(kStreamVideo, &sample) < sample.length; ++offer) {
    }
    MuxSampleDesc end;
    end.flags = kSampleEndOfStream;
    mux->Write(kStreamVideo, &end);
    EXPECT_EQ(mux->Failure(), row.failure);
    mux->Close();
    mux->Release();
    picture = {};
    if (row.failure != 0) continue;
    const std::vector<uint8_t>& tail = out.tail;
    const auto stsz = std::search(tail.begin(), tail.end(), std::begin("stsz"), std::end("stsz") - 1);
    ASSERT_NE(stsz, tail.end()) << "no stsz in the movie box";
    const size_t at = static_cast<size_t>(stsz - tail.begin()) + 8;
    EXPECT_EQ(ReadU32(tail, at + 4), 1u);
    EXPECT_EQ(ReadU32(tail, at + 8), row.size) << "the stated size is not the picture's";
  }
}

}  // namespace
}  // namespace orx::mux::test
