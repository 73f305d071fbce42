// The bit rate of exports spread over several encoder instances (orx-export with the real engine
// and component libraries): each instance codes its batches of groups of pictures with its own
// rate control, and the stream they make together keeps the rate the user asked for, as the
// one-instance stream does. Read back by ffprobe (frame count) and ffmpeg (strict decode); the
// joined MPEG-2 stream is checked against the decoder buffer it declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/y4m.h"
#include "tests/plugin/export/export_readback.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/core/mpeg2_stream_reader.h"
#include "tests/venc/core/vbv_checker.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;

class ExportRate : public orx::test::ExportFolderTest {
 protected:
  ExportRate() : ExportFolderTest("export_rate") {}

  // tree.avi (or the media file given) at 720x480 (or the size given), its pictures played again
  // and again up to `frames`, at 29.97 Hz; `looped`, when given, receives the clip's frames.
  std::string LoopedClip(int frames, int width = 720, int height = 480, orx::test::RawVideo* looped = nullptr,
                         const std::string& media = "tree.avi") {
    orx::test::RawVideo clip;
    std::string log;
    const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height);
    EXPECT_TRUE(orx::test::DecodeVideo(orx::test::MediaPath(media), clip, {false, {}, {"-vf", scale}}, &log))
        << log;
    if (looped != nullptr) {
      looped->width = clip.width;
      looped->height = clip.height;
      looped->frames.clear();
      for (int i = 0; i < frames && !clip.frames.empty(); ++i) looped->frames.push_back(clip.frames[i % clip.frames.size()]);
    }
    const std::string path =
        dir_ + "/" + media.substr(0, media.find('.')) + std::to_string(width) + "x" + std::to_string(height) + ".y4m";
    support::Y4mHeader h;
    h.width = clip.width;
    h.height = clip.height;
    h.rateNum = 30000;
    h.rateDen = 1001;
    support::Y4mWriter w;
    EXPECT_TRUE(w.Open(path, h));
    for (int i = 0; i < frames && !clip.frames.empty(); ++i) {
      const auto& frame = clip.frames[i % clip.frames.size()];
      EXPECT_TRUE(w.WriteFrame(frame.data(), frame.size()));
    }
    EXPECT_TRUE(w.Close());
    return path;
  }

  // An elementary export at 2000 kbit/s (or the rate given) without audio.
  ProcessResult Export(const char* type, const std::string& clip, int frames, const std::string& output,
                       int kbps = 2000) {
    std::vector<std::string> all = {orx::test::ProgramDir() + "/orx-export", "export", "--type", type,
                                    "--no-progress", "--input", clip, "--frames", std::to_string(frames),
                                    "--set", "ORXMultiplexerContainer=0", "--set",
                                    "ORXAverageBitrate=" + std::to_string(kbps), "--output", output};
    return orx::test::RunProcess(all, options_);
  }
};

// The video of an elementary export in kbit/s: its bytes over its decoded pictures at 29.97 Hz.
double ElementaryRate(const std::string& path, int frames) {
  std::map<std::string, std::string> v = orx::test::ProbeStream(path, "v:0", true);
  EXPECT_EQ(v["nb_read_frames"], std::to_string(frames)) << path;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const double bytes = static_cast<double>(in.tellg());
  return bytes * 8.0 / (frames * kNtscFrameSeconds) / 1000.0;
}

// The decoder buffer an MPEG-2 elementary stream declares (its first sequence header's rate
// and size) and its pictures' places and vbv_delays.
struct DeclaredBuffer {
  double bitRate = 0;  // bit/s
  int64_t size = 0;    // bits
  std::vector<venc::test::VbvPicture> pictures;
};

DeclaredBuffer ReadDeclaredBuffer(const std::string& path) {
  DeclaredBuffer buffer;
  std::string bytes;
  EXPECT_TRUE(orx::test::ReadFileBytes(path, bytes));
  const std::vector<uint8_t> es(bytes.begin(), bytes.end());
  const std::vector<venc::test::SequenceHeaderFields> sequence = venc::test::SequenceHeadersOf(es);
  EXPECT_FALSE(sequence.empty()) << path;
  if (sequence.empty()) return buffer;
  buffer.bitRate = sequence[0].bitRateValue * 400.0;
  buffer.size = int64_t{sequence[0].vbvBufferSizeValue} << 14;
  buffer.pictures = venc::test::VbvPictures(venc::test::ReadPictureHeaders(es));
  return buffer;
}

// Seven processors deal the clip to seven instances in batches of one closed group each; every
// batch's I picture was coded as a stream's first picture (at half its quantiser, and the
// instance's measures started again from it), which put the stream 4 % (MPEG-2) and 6 % (H.264)
// above the asked rate on this clip.
TEST_F(ExportRate, SeveralInstancesKeepTheAskedRateAsOneDoes) {
  ORX_RELEASE_ONLY();
  const int frames = 900;
  const double asked = 2000;
  const std::string clip = LoopedClip(frames);
  struct Row {
    const char* type;
    const char* output;
  };
  for (const Row& row : {Row{"MPG2", "rate.m2v"}, Row{"H264", "rate.264"}}) {
    for (const char* processors : {"1", "7"}) {
      SCOPED_TRACE(std::string(row.type) + " on " + processors + " processors");
      options_.setEnv["ORX_PROCESSOR_COUNT"] = processors;
      const std::string output = dir_ + "/" + row.output;
      ProcessResult r = Export(row.type, clip, frames, output);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const double rate = ElementaryRate(output, frames);
      EXPECT_NEAR(rate / asked, 1.0, 0.03) << rate << " kbit/s";
      ExpectStrictDecode(output);
      // The batches go to the instances in turn whatever their speeds, and each instance's rate
      // control depends on nothing but its pictures: the next run gives the same stream (on 30 s
      // of video the instances once took batches by timing, and the stream changed from run to
      // run).
      std::string first, second;
      ASSERT_TRUE(orx::test::ReadFileBytes(output, first));
      r = Export(row.type, clip, frames, output);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      ASSERT_TRUE(orx::test::ReadFileBytes(output, second));
      EXPECT_TRUE(first == second) << "the stream differs from run to run";
    }
  }
}

// A stream joined from several instances' batches spends its bits as well as one instance's
// stream does. At 1080 lines and 7.5 Mbit/s a picture's share of the rate is less than the
// least a hard picture of that size can be held to, so a rule that kept every picture of a
// joined group above the level the next batch starts at (less what the later pictures could win
// back at that least) left the group's I picture no room: 29.6 dB where one instance codes
// 39.4, and the joined stream fell 4 dB below the one-instance stream at the same bits.
TEST_F(ExportRate, SeveralInstancesKeepTheQualityOfOneInHd) {
  ORX_RELEASE_ONLY();
  const int frames = 90;
  const int kbps = 7500;
  orx::test::RawVideo source;
  const std::string clip = LoopedClip(frames, 1920, 1080, &source);
  std::map<std::string, double> average;
  for (const char* processors : {"1", "7"}) {
    SCOPED_TRACE(std::string("MPG2 1080 lines on ") + processors + " processors");
    options_.setEnv["ORX_PROCESSOR_COUNT"] = processors;
    const std::string output = dir_ + "/hd" + processors + ".m2v";
    const ProcessResult r = Export("MPG2", clip, frames, output, kbps);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const double rate = ElementaryRate(output, frames);
    EXPECT_NEAR(rate / kbps, 1.0, 0.03) << rate << " kbit/s";
    average[processors] = ExpectVideoStream(output, source, "30000/1001", 25.0).lumaAverage;
  }
  EXPECT_GE(average["7"], average["1"] - 0.5) << "one instance " << average["1"] << " dB, seven "
                                              << average["7"] << " dB";
}

// On a clip of a few groups every instance codes one batch, its first. Each instance's rate
// control began it as the start of a stream: its decoder buffer at the start-up fullness
// (0.75 of the buffer, where a running stream meets an I picture nearer 0.6) and its first I
// picture at the start-of-stream quantiser. Six instances spent that six times: the MPEG-2
// stream came out 16 % and the H.264 stream 31 % above the one-instance stream (which spends
// its own start-up once), and the joined MPEG-2 stream emptied the decoder buffer it declares.
// Only the instance that takes the first batch starts the stream now.
TEST_F(ExportRate, ShortExportOnSeveralInstancesKeepsTheAskedRate) {
  ORX_RELEASE_ONLY();
  const int frames = 68;  // the clip once: five batches of 13 pictures and one of 3
  const double asked = 2000;
  const std::string clip = LoopedClip(frames);
  struct Row {
    const char* type;
    const char* output;
  };
  for (const Row& row : {Row{"MPG2", "short.m2v"}, Row{"H264", "short.264"}}) {
    SCOPED_TRACE(row.type);
    std::map<std::string, double> rates;
    for (const char* processors : {"1", "7"}) {
      options_.setEnv["ORX_PROCESSOR_COUNT"] = processors;
      const std::string output = dir_ + "/" + processors + row.output;
      ProcessResult r = Export(row.type, clip, frames, output);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      rates[processors] = ElementaryRate(output, frames);
      ExpectStrictDecode(output);
      if (std::string(row.type) != "MPG2") continue;
      // The joined stream, decoded a picture period apart from its first picture's vbv_delay
      // with its bits arriving at the declared rate, never waits for a picture's data.
      const DeclaredBuffer buffer = ReadDeclaredBuffer(output);
      ASSERT_FALSE(buffer.pictures.empty());
      EXPECT_EQ(buffer.bitRate, asked * 1000);
      const venc::test::VbvReport report =
          venc::test::CheckVbvSchedule(buffer.pictures, asked * 1000, buffer.size, kNtscFrameSeconds, 64);
      EXPECT_EQ(report.underflows, 0) << processors << " processors: " << report.firstProblem;
    }
    // The one-instance stream spends its start-up fullness above the rate on a clip this short
    // (5 to 7 %); several instances stay within 10 % of it and do not fall below the asked rate.
    EXPECT_LT(rates["7"] / rates["1"], 1.10) << rates["7"] << " against " << rates["1"] << " kbit/s";
    EXPECT_GT(rates["7"] / asked, 0.97) << rates["7"] << " kbit/s";
  }
}

// Seven instances code batches of one group each, and each instance's rate control keeps its
// own decoder-buffer model; the joined stream's real buffer moves by what every batch really
// spent. Every instance but the first starts its batches' buffer at the level where it assumes
// the batch before left it; batches that ended their models below it (hard pictures) emptied
// the joined stream's buffer (2 underflows on the tree clip at 300 pictures, 5 at 900), and
// batches that ended above it (the easy test pattern, whose pictures cannot spend their share)
// filled it to more than three times the buffer it declares (272 of 300 pictures overflowed)
// and put the stream 13 % below the asked constant rate. Each group now ends at that level.
// Checked on the constant-rate schedule a decoder keeps (decoded a picture period apart from
// the first picture's vbv_delay, bits arriving at the declared rate); the vbv_delay each
// picture declares stays near that schedule (192 ms off at a seam before).
TEST_F(ExportRate, SeveralInstancesKeepTheDecoderBufferTheyDeclare) {
  ORX_RELEASE_ONLY();
  const int frames = 300;
  const double asked = 2000;
  struct Row {
    const char* name;
    bool pattern;  // the built-in moving test pattern, else the looped tree clip
    const char* processors;
  };
  const Row rows[] = {{"tree", false, "7"}, {"pattern", true, "7"}, {"tree", false, "1"}, {"pattern", true, "1"}};
  const std::string clip = LoopedClip(frames);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " on " + row.processors + " processors");
    options_.setEnv["ORX_PROCESSOR_COUNT"] = row.processors;
    const std::string output = dir_ + "/" + row.name + row.processors + ".m2v";
    ProcessResult r;
    if (row.pattern) {
      r = orx::test::RunProcess({orx::test::ProgramDir() + "/orx-export", "export", "--type", "MPG2", "--no-progress",
                                 "--pattern", "720x480@29.97", "--frames", std::to_string(frames), "--set",
                                 "ORXMultiplexerContainer=0", "--set", "ORXAverageBitrate=2000", "--output", output},
                                options_);
    } else {
      r = Export("MPG2", clip, frames, output);
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const double rate = ElementaryRate(output, frames);
    EXPECT_NEAR(rate / asked, 1.0, 0.03) << rate << " kbit/s";
    ExpectStrictDecode(output);
    const DeclaredBuffer buffer = ReadDeclaredBuffer(output);
    const double bitRate = buffer.bitRate;
    const std::vector<venc::test::VbvPicture>& pictures = buffer.pictures;
    ASSERT_EQ(pictures.size(), static_cast<size_t>(frames));
    const venc::test::VbvReport report =
        venc::test::CheckVbvSchedule(pictures, bitRate, buffer.size, kNtscFrameSeconds, 64);
    EXPECT_EQ(report.underflows, 0) << report.firstProblem;
    EXPECT_EQ(report.overflows, 0) << report.firstProblem;
    // Each picture's vbv_delay against the schedule's time from its start code to its decoding.
    const double first = pictures[0].startCodeEndBits / bitRate + pictures[0].vbvDelay / 90000.0;
    double farthest = 0;
    for (size_t n = 0; n < pictures.size(); ++n) {
      const double scheduled = first + static_cast<double>(n) * kNtscFrameSeconds - pictures[n].startCodeEndBits / bitRate;
      farthest = std::max(farthest, std::abs(scheduled - pictures[n].vbvDelay / 90000.0));
    }
    EXPECT_LT(farthest, 0.1) << "a vbv_delay " << farthest * 1000 << " ms off the schedule";
  }
}

// Subkey spacing "None" (M 1) at the default keyframe spacing of 15: the encoder keeps a
// standard-definition MPEG-2 group within 36 fields and codes 14 pictures, while MULTIVENC dealt
// each instance batches of 15. Every batch then ended in a group of its own, one I picture,
// which no batch's rate control can end at the buffer level the next batch starts from: at
// CIF and 600 kbit/s on three instances the stream came out 14 % above the rate and emptied
// its decoder buffer 30 times in 90 pictures. A batch is now the group the encoder codes.
TEST_F(ExportRate, NoSubkeySpacingOnSeveralInstancesDealsTheGroupsTheEncoderCodes) {
  ORX_RELEASE_ONLY();
  const int frames = 90;
  const int asked = 600;
  const std::string clip = LoopedClip(frames, 352, 288, nullptr, "box.mp4");
  options_.setEnv["ORX_PROCESSOR_COUNT"] = "3";
  const std::string output = dir_ + "/none.m2v";
  const ProcessResult r = orx::test::RunProcess(
      {orx::test::ProgramDir() + "/orx-export", "export", "--type", "MPG2", "--no-progress", "--input", clip,
       "--frames", std::to_string(frames), "--set", "ORXMultiplexerContainer=0", "--set",
       "ORXAverageBitrate=" + std::to_string(asked), "--set", "ORXSubKeySpacing=1", "--output", output},
      options_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectStrictDecode(output);
  std::string bytes;
  ASSERT_TRUE(orx::test::ReadFileBytes(output, bytes));
  const std::vector<uint8_t> es(bytes.begin(), bytes.end());
  // Pictures per group, in stream order; only the last group may be short.
  std::vector<int> groups;
  for (const venc::test::StartCode& code : venc::test::StartCodesOf(es)) {
    if (code.code == 0xB8) groups.push_back(0);
    if (code.code == 0x00 && !groups.empty()) ++groups.back();
  }
  ASSERT_GE(groups.size(), 2u);
  for (size_t g = 0; g + 1 < groups.size(); ++g) EXPECT_EQ(groups[g], groups[0]) << "group " << g;
  const double rate = ElementaryRate(output, frames);
  EXPECT_NEAR(rate / asked, 1.0, 0.05) << rate << " kbit/s";
  const DeclaredBuffer buffer = ReadDeclaredBuffer(output);
  ASSERT_EQ(buffer.pictures.size(), static_cast<size_t>(frames));
  const venc::test::VbvReport report =
      venc::test::CheckVbvSchedule(buffer.pictures, buffer.bitRate, buffer.size, kNtscFrameSeconds, 64);
  EXPECT_EQ(report.underflows, 0) << report.firstProblem;
  EXPECT_EQ(report.overflows, 0) << report.firstProblem;
}

}  // namespace
}  // namespace orx::plugin::test
