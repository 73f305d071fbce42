// The H.264 exports as a user runs them (orx-export with the real engine and component
// libraries), read back by ffprobe and ffmpeg: 'H264' into MP4 and QuickTime with AAC and into
// an elementary stream with its ADTS side file, '264B' elementary with its Layer II side file,
// 'F4V_' through the host's test option; from the pattern, from the real clip and at 1080 lines;
// scaled and in every host pixel format; cancelled, failing to write, shuffled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/plugin/export/export_readback.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/h264_parameter_sets.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/mbenc/h264_level_limits.h"
#include "tests/venc/mbenc/stream_tools.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;
using orx::test::RawVideo;

// Frames of an export the sanitizer build encodes: short SD runs only there.
int Frames(int release, int sanitized = 20) { return kOrxSanitizedBuild ? sanitized : release; }

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The slice headers of an Annex B stream, as far as the seams between encoder batches show in
// them: NAL type, frame_num, idr_pic_id and pic_order_cnt_lsb of each picture's first slice.
struct SliceHeader {
  int nalType = 0;
  uint32_t frameNum = 0;
  uint32_t idrPicId = 0;
  uint32_t pocLsb = 0;
};

std::vector<SliceHeader> FirstSliceHeaders(const std::string& stream) {
  std::vector<SliceHeader> headers;
  orx::test::H264Sps sps;
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  for (const orx::test::StartCodeUnit& unit : orx::test::SplitStartCodeUnits(bytes, stream.size())) {
    if (unit.payloadEnd <= unit.begin) continue;
    const int type = bytes[unit.begin] & 31;
    orx::test::RbspBitReader r(
        orx::test::RemoveEmulationPrevention(bytes + unit.begin + 1, unit.payloadEnd - unit.begin - 1));
    if (type == 7) {
      orx::test::ReadH264Sps(r, sps);
    } else if (type == 1 || type == 5) {
      if (r.Ue() != 0) continue;  // not the picture's first slice
      SliceHeader h;
      h.nalType = type;
      r.Ue();  // slice_type
      r.Ue();  // pic_parameter_set_id
      h.frameNum = r.Bits(sps.log2MaxFrameNum);
      if (!sps.frameMbsOnly && r.Bit() == 1) r.Bit();  // field_pic_flag, bottom_field_flag
      if (type == 5) h.idrPicId = r.Ue();
      if (sps.pocType == 0) h.pocLsb = r.Bits(sps.log2MaxPocLsb);
      headers.push_back(h);
    }
  }
  return headers;
}

// One export of the table: the file type (through --type, or the host's test option for
// 'F4V_'), the container, the edits, and what the files must hold.
struct ExportCase {
  const char* name;
  const char* type = "H264";
  bool unregistered = false;
  int container = 2;
  const char* output = "out.mp4";
  bool audio = true;
  std::vector<std::string> set = {};
  // Expected: the container ffprobe names ("mov,mp4,..." or "h264"), the audio inside it
  // (0: none), or the side file beside an elementary stream.
  bool inContainer = true;
  int audioRate = 48000;
  const char* sideFile = nullptr;   // extension, e.g. "aac"
  const char* sideCodec = nullptr;  // ffprobe's codec name of the side file
  bool sanitized = false;           // a row of the short form the sanitizer builds run
};

class ExportH264 : public orx::test::ExportFolderTest {
 protected:
  // The encoder instances follow the processors; two (a test machine's count) keep every
  // row on several instances without letting a large machine multiply the rows' cost.
  ExportH264() : ExportFolderTest("export_h264", "2") {}

  ProcessResult Export(const ExportCase& c, const std::vector<std::string>& source) {
    std::vector<std::string> all = {orx::test::ProgramDir() + "/orx-export", "export",
                                    c.unregistered ? "--unregistered-type" : "--type", c.type,
                                    "--no-progress", "--output", dir_ + "/" + c.output};
    all.insert(all.end(), source.begin(), source.end());
    if (c.audio) all.push_back("--tone");
    all.insert(all.end(), {"--set", "ORXMultiplexerContainer=" + std::to_string(c.container)});
    all.insert(all.end(), c.set.begin(), c.set.end());
    return orx::test::RunProcess(all, options_);
  }

  // Every check of one export of `reference` (its frames at 30000/1001).
  void ExpectExport(const ExportCase& c, const RawVideo& reference) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.output;
    ASSERT_TRUE(FileExists(path));
    // One ffprobe run describes the streams and the container; one ffmpeg run decodes the
    // file: the pictures against the reference, strictly (-xerror, nothing printed), with the
    // audio track and the frames' times in the same run.
    std::map<std::string, std::string> v, a, format;
    for (orx::test::ProbeSection& section : orx::test::ProbeSections(path, {"-show_streams", "-show_format"})) {
      const std::string type = section.values["codec_type"];
      if (section.name == "FORMAT") format = section.values;
      if (section.name == "STREAM" && type == "video" && v.empty()) v = section.values;
      if (section.name == "STREAM" && type == "audio" && a.empty()) a = section.values;
    }
    EXPECT_EQ(v["profile"], "Main");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["color_range"], "tv");
    orx::test::DecodeOptions decode;
    const std::string timesPath = path + ".times";
    if (c.inContainer && c.audio) decode.moreOutputs = {"-map", "0:a", "-f", "null", "-"};
    if (c.inContainer) {
      const std::vector<std::string> times = FrameTimesOutput(timesPath);
      decode.moreOutputs.insert(decode.moreOutputs.end(), times.begin(), times.end());
    }
    std::string log;
    ExpectDecodedVideo(path, reference, v, "30000/1001", 30.0, "h264", decode, &log);
    EXPECT_EQ(log, "") << "the strict decode";
    const double videoSeconds = reference.frames.size() * kNtscFrameSeconds;
    if (c.inContainer) {
      EXPECT_NE(format["format_name"].find("mp4"), std::string::npos) << format["format_name"];
      // Display order: the decoder's output times rise frame by frame.
      std::vector<double> times = ReadFrameTimes(timesPath);
      EXPECT_EQ(times.size(), reference.frames.size());
      for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << "frame " << i;
      EXPECT_NEAR(Number(v, "duration"), videoSeconds, 0.001);
    } else {
      EXPECT_EQ(format["format_name"], "h264");
    }
    if (!c.audio || !c.inContainer) {
      EXPECT_TRUE(a.empty() || a["codec_type"].empty()) << a["codec_name"];
    } else {
      EXPECT_EQ(a["codec_name"], "aac");
      EXPECT_EQ(a["profile"], "LC");
      EXPECT_EQ(a["sample_rate"], std::to_string(c.audioRate));
      EXPECT_EQ(a["channels"], "2");
      // The AAC track also holds the padding of its last frame, and a reader that ignores its
      // edit list plays the coder's priming frame: it may outlast the video by those 2048
      // samples besides one picture.
      EXPECT_NEAR(Number(a, "duration"), videoSeconds, kNtscFrameSeconds + 2048.0 / c.audioRate);
    }
    const std::string base = path.substr(0, path.rfind('.'));
    if (c.sideFile == nullptr) {
      for (const char* ext : {"aac", "mpa", "tmp"}) EXPECT_FALSE(FileExists(base + "." + ext)) << ext;
      return;
    }
    const std::string side = base + "." + c.sideFile;
    ASSERT_TRUE(FileExists(side));
    EXPECT_FALSE(FileExists(base + ".tmp"));
    std::map<std::string, std::string> s = orx::test::ProbeStream(side, "a:0");
    EXPECT_EQ(s["codec_name"], c.sideCodec);
    EXPECT_EQ(s["sample_rate"], std::to_string(c.audioRate));
    EXPECT_EQ(s["channels"], "2");
    ExpectStrictDecode(side);
    // The side file lasts as long as the video within one picture and two of the audio coder's
    // frames (its priming frame and the padding of its last): its decoded samples count.
    const double audioSeconds = DecodeAudio(side).size() / 2 / 48000.0;
    const double coderFrame = std::string(c.sideCodec) == "aac" ? 1024.0 : 1152.0;
    EXPECT_NEAR(audioSeconds, videoSeconds, kNtscFrameSeconds + 2 * coderFrame / 48000.0);
  }
};

// The exporters' roads from the 720x480 pattern with the tone: 'H264' in its three containers,
// '264B' in its two with and without audio, 'F4V_' at two of its rates. Under the sanitizers
// the rows of distinct roads: the MP4 file with its AAC track, the elementary stream with its
// ADTS side file (the two the closing comparison reads) and '264B' with its Layer II side file;
// QuickTime, 'F4V_' and the video-only roads run there in the tests of the AAC track's rate
// and of the exported frame rate, and in the host formats' exports below.
TEST_F(ExportH264, EveryContainerReadsBackAsItsSource) {
  const int frames = Frames(90);
  const RawVideo source = PatternVideo(720, 480, frames);
  const std::vector<std::string> pattern = {"--pattern", "720x480@29.97", "--frames", std::to_string(frames)};
  const ExportCase cases[] = {
      {.name = "H264 default into MP4", .sanitized = true},
      {.name = "H264 video only", .output = "video.mp4", .audio = false},
      {.name = "H264 QuickTime", .container = 3, .output = "out.mov"},
      {.name = "H264 elementary with the ADTS side file", .container = 0, .output = "h264.264",
       .inContainer = false, .sideFile = "aac", .sideCodec = "aac", .sanitized = true},
      {.name = "264B elementary", .type = "264B", .container = 0, .output = "b0.264",
       .inContainer = false, .sideFile = "mpa", .sideCodec = "mp2"},
      {.name = "264B Encore compatible", .type = "264B", .container = 7, .output = "b7.264",
       .inContainer = false, .sideFile = "mpa", .sideCodec = "mp2", .sanitized = true},
      {.name = "264B without audio: one pass", .type = "264B", .container = 7, .output = "b7v.264",
       .audio = false, .inContainer = false},
      {.name = "F4V 44.1 kHz", .type = "F4V_", .unregistered = true, .container = 6,
       .output = "f44.f4v", .set = {"--set", "ADBEAudioRatePerSecond=44100"}, .audioRate = 44100},
      {.name = "F4V 22.05 kHz", .type = "F4V_", .unregistered = true, .container = 6,
       .output = "f22.f4v", .set = {"--set", "ADBEAudioRatePerSecond=22050"}, .audioRate = 22050},
  };
  for (const ExportCase& c : cases) {
    if (kOrxSanitizedBuild && !c.sanitized) continue;
    ProcessResult r = Export(c, pattern);
    ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
    ExpectExport(c, source);
  }
  // The same tone as raw frames in the MP4 track and as ADTS frames in the side file: the same
  // samples but for the bits the ADTS headers take from the spectrum (about 62 dB apart). The
  // track's edit list leaves out the coder's priming frame, which the side file plays.
  const std::vector<int16_t> inTrack = DecodeAudio(dir_ + "/out.mp4"), inSideFile = DecodeAudio(dir_ + "/h264.aac");
  const size_t priming = 2 * 1024;  // stereo samples
  ASSERT_EQ(inTrack.size() + priming, inSideFile.size());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < inTrack.size(); ++i) {
    const int16_t side = inSideFile[i + priming];
    signal += static_cast<double>(side) * side;
    noise += static_cast<double>(inTrack[i] - side) * (inTrack[i] - side);
  }
  EXPECT_GT(signal, 0.0);
  EXPECT_GE(10.0 * std::log10(signal / std::max(noise, 1.0)), 45.0) << "the track and the side file disagree";
}

// The AAC track's decoder configuration (the esds descriptor) in MP4 and QuickTime files declares
// the bit rate exported, as its peak and average: it said 128 kbit/s, the multiplexer's default,
// at every rate, since the audio encoder reported no coding rate for AAC.
TEST_F(ExportH264, TheAacTrackDeclaresTheBitRateExported) {
  const std::vector<std::string> pattern = {"--pattern", "176x144@29.97", "--frames", "15"};
  for (uint32_t bitRate : {96000u, 192000u}) {
    for (int container : {2, 3}) {
      SCOPED_TRACE(testing::Message() << bitRate << " bit/s, container " << container);
      const ExportCase c{.name = "rate", .container = container, .output = container == 2 ? "rate.mp4" : "rate.mov",
                         .set = {"--set", "ORXAudioBitRate=" + std::to_string(bitRate)}};
      ProcessResult r = Export(c, pattern);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::ifstream in(dir_ + "/" + c.output, std::ios::binary);
      const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      size_t at = file.find("esds");
      ASSERT_NE(at, std::string::npos);
      at += 8;  // the box's version and flags
      auto byte = [&file](size_t i) { return i < file.size() ? static_cast<uint8_t>(file[i]) : 0u; };
      // A descriptor: its tag, then its length in 7-bit groups.
      auto enter = [&](uint8_t tag) {
        EXPECT_EQ(byte(at), tag);
        ++at;
        while (byte(at) & 0x80) ++at;
        ++at;
      };
      enter(0x03);  // ES descriptor: ES_ID and flags follow
      at += 3;
      enter(0x04);  // decoder configuration: object type, stream type, buffer size, peak, average
      EXPECT_EQ(byte(at), 0x40);  // MPEG-4 audio
      at += 5;
      auto word = [&](size_t i) { return uint32_t{byte(i)} << 24 | uint32_t{byte(i + 1)} << 16 | uint32_t{byte(i + 2)} << 8 | byte(i + 3); };
      EXPECT_EQ(word(at), bitRate) << "peak";
      EXPECT_EQ(word(at + 4), bitRate) << "average";
    }
  }
}

// The real clip (tree.avi at 720x480) and a 1080-line source: release only.
TEST_F(ExportH264, RealAndHighDefinitionSourcesReadBackAsTheirSource) {
  ORX_RELEASE_ONLY();
  struct Source {
    const char* name;
    int width, height, frames;
  };
  for (const Source& s : {Source{"tree", 720, 480, 150}, Source{"tree-hd", 1920, 1080, 30}}) {
    SCOPED_TRACE(s.name);
    RawVideo clip;
    std::string log;
    const std::string scale = "scale=" + std::to_string(s.width) + ":" + std::to_string(s.height);
    ASSERT_TRUE(orx::test::DecodeVideo(orx::test::MediaPath("tree.avi"), clip, {false, {}, {"-vf", scale}}, &log))
        << log;
    clip.frames.resize(std::min<size_t>(clip.frames.size(), s.frames));
    const std::string y4m = dir_ + "/" + s.name + ".y4m";
    ASSERT_TRUE(orx::test::WriteY4mFile(y4m, clip, 30000, 1001));
    const std::string mp4 = std::string(s.name) + ".mp4", elementary = std::string(s.name) + ".264";
    const ExportCase cases[] = {
        {.name = "H264 default into MP4", .output = mp4.c_str()},
        {.name = "264B Encore compatible", .type = "264B", .container = 7, .output = elementary.c_str(),
         .inContainer = false, .sideFile = "mpa", .sideCodec = "mp2"},
    };
    for (const ExportCase& c : cases) {
      ProcessResult r = Export(c, {"--input", y4m});
      ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
      ExpectExport(c, clip);
    }
  }
}

// Scaled by the plug-in's scaler, and rendered by the host in each pixel format: every frame
// arrives, and the picture is the source's. Under the sanitizers the packed 4:2:2 frames and
// the switch from 'vuya' to 'bgra' (both formats and the change between them); the planar
// frames run there in the engine export tests.
TEST_F(ExportH264, ScaledAndEveryHostPixelFormatKeepEveryFrame) {
  const int frames = Frames(45);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool sanitized;
  };
  const Row rows[] = {
      {"vuya", {"--pixel-format", "vuya"}, false},
      {"bgra", {"--pixel-format", "bgra"}, false},
      {"yuy2", {"--pixel-format", "yuy2"}, true},
      {"yv12", {"--pixel-format", "yv12"}, false},
      {"vuya then bgra", {"--pixel-format", "vuya", "--pixel-format", "bgra@10"}, true},
  };
  const RawVideo source = PatternVideo(720, 480, frames);
  for (const Row& row : rows) {
    if (kOrxSanitizedBuild && !row.sanitized) continue;
    ExportCase c{.name = row.name, .output = "format.mp4", .audio = false, .set = row.args};
    ProcessResult r = Export(c, {"--pattern", "720x480@29.97", "--frames", std::to_string(frames)});
    ASSERT_EQ(r.exitCode, 0) << row.name << "\n" << r.err;
    SCOPED_TRACE(row.name);
    ExpectVideoStream(dir_ + "/format.mp4", source, "30000/1001", 30.0, "h264");
  }
  // 1280x720 rendered, 720x480 exported: the frame count and size; the picture against ffmpeg's
  // own scaling of the source.
  ExportCase scaled{.name = "scaled", .output = "scaled.mp4", .audio = false,
                    .set = {"--set", "ORXScaler=1", "--set", "ADBEVideoWidth=720", "--set", "ADBEVideoHeight=480"}};
  ProcessResult r = Export(scaled, {"--pattern", "1280x720@29.97", "--frames", std::to_string(frames)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> v = orx::test::ProbeStream(dir_ + "/scaled.mp4", "v:0", true);
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], "720");
  EXPECT_EQ(v["height"], "480");
  EXPECT_EQ(v["nb_read_frames"], std::to_string(frames));
  ExpectStrictDecode(dir_ + "/scaled.mp4");
}

// A cancel at 30 % and a failed write leave no file and answer their statuses; completions
// shuffled within 8 frames still give the frames in display order.
TEST_F(ExportH264, CancelFailureAndShuffledCompletion) {
  const int frames = Frames(60);
  const std::vector<std::string> pattern = {"--pattern", "720x480@29.97", "--frames", std::to_string(frames)};
  ExportCase cancelled{.name = "cancel", .output = "cancelled.mp4",
                       .set = {"--cancel-at", std::to_string(frames * 3 / 10)}};
  ProcessResult r = Export(cancelled, pattern);
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_FALSE(FileExists(dir_ + "/cancelled.mp4"));

  ExportCase failed{.name = "write failure", .container = 0, .output = "failed.264",
                    .set = {"--fail-write", "3"}};
  r = Export(failed, pattern);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  for (const char* name : {"failed.264", "failed.aac", "failed.tmp"}) EXPECT_FALSE(FileExists(dir_ + "/" + name)) << name;
  failed.output = "failed.mp4";
  failed.container = 2;
  r = Export(failed, pattern);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_FALSE(FileExists(dir_ + "/failed.mp4"));

  ExportCase shuffled{.name = "shuffled", .output = "shuffled.mp4",
                      .set = {"--completion", "shuffle:8", "--render-threads", "4", "--seed", "7"}};
  r = Export(shuffled, pattern);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectExport(shuffled, PatternVideo(720, 480, frames));
}

// MULTIVENC deals closed GOPs to several encoder instances, each batch beginning with an IDR
// picture: at every seam frame_num starts again at 0, and IDR pictures that follow each other
// carry different idr_pic_id, so that a decoder tells them apart: every picture at N = 1, and at
// N = 4, M = 2 a batch that ends in a lone I picture (its GOPs close at their last P picture)
// before the next batch's first. Both of those were even within their own batches, and their
// idr_pic_id, the display number's parity, was 0 twice. Four processors give several instances.
TEST_F(ExportH264, BatchSeamsNumberTheirPicturesAfresh) {
  options_.setEnv["ORX_PROCESSOR_COUNT"] = "4";
  // An H.264 GOP is closed and ends at its last P picture: with the exports' anchor distance
  // of 3, keyframe spacing 15 gives a GOP of 15 - 3 + 1 = 13 pictures.
  struct Row {
    const char* name;
    std::vector<std::string> set;
    int frames;
    int idrPictures;
    int idrPairs;  // IDR pictures right after an IDR picture
  };
  const Row rows[] = {
      {"N 1", {"--set", "ORXKeyframeSpacing=1"}, 20, 20, 19},
      {"N 15", {"--set", "ORXKeyframeSpacing=15"}, Frames(60), (Frames(60) + 12) / 13, 0},
      // I B P B P | I B P B P | I | I B P B P | I B P P: the seam is after picture 10.
      {"N 4, M 2", {"--set", "ORXKeyframeSpacing=4", "--set", "ORXSubKeySpacing=2"}, 20, 5, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExportCase c{.name = row.name, .container = 0, .output = "seams.264", .audio = false, .set = row.set};
    ProcessResult r = Export(c, {"--pattern", "352x240@29.97", "--frames", std::to_string(row.frames)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string stream;
    ASSERT_TRUE(orx::test::ReadFileBytes(dir_ + "/seams.264", stream));
    const std::vector<SliceHeader> pictures = FirstSliceHeaders(stream);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(row.frames));
    int idrCount = 0;
    int idrPairs = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (pictures[i].nalType != 5) continue;
      ++idrCount;
      EXPECT_EQ(pictures[i].frameNum, 0u) << "picture " << i;
      if (i > 0 && pictures[i - 1].nalType == 5) {
        ++idrPairs;
        EXPECT_NE(pictures[i].idrPicId, pictures[i - 1].idrPicId) << "pictures " << i - 1 << " and " << i;
      }
    }
    EXPECT_EQ(idrCount, row.idrPictures);
    EXPECT_EQ(idrPairs, row.idrPairs);
    ExpectStrictDecode(dir_ + "/seams.264");
    ExpectVideoStream(dir_ + "/seams.264", PatternVideo(352, 240, row.frames), "30000/1001", 30.0, "h264");
  }
}

// The level an export's sequence parameter set states holds its frames, read back by ffmpeg's
// header trace: the coded frame within MaxFS (each side within the square root of 8 x MaxFS)
// and the macroblock rate within MaxMBPS (ITU-T H.264 Table A-1). Frames above level 4.2's 8704
// macroblocks (the exports take sides up to 4080) said level 4.2. Release only: large frames.
TEST_F(ExportH264, TheStatedLevelHoldsTheFrames) {
  ORX_RELEASE_ONLY();
  struct Row {
    const char* name;
    const char* pattern;
    double frameRate;
  };
  const Row rows[] = {
      {"1920x1080 at 59.94", "1920x1080@59.94", 60000.0 / 1001},
      {"2560x1440 at 25", "2560x1440@25", 25.0},
      {"4080x2304 at 25", "4080x2304@25", 25.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ExportCase c{.name = row.name, .container = 0, .output = "level.264", .audio = false,
                       .inContainer = false};
    ProcessResult r = Export(c, {"--pattern", row.pattern, "--frames", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectStrictDecode(dir_ + "/level.264");
    std::string log;
    const auto trace = venc::test::TraceH264Headers(dir_ + "/level.264", &log);
    const std::string sps = "Sequence Parameter Set";
    const auto levels = venc::test::FieldValues(trace, "level_idc", sps);
    const auto widths = venc::test::FieldValues(trace, "pic_width_in_mbs_minus1", sps);
    const auto heights = venc::test::FieldValues(trace, "pic_height_in_map_units_minus1", sps);
    ASSERT_FALSE(levels.empty()) << log.substr(0, 3000);
    ASSERT_EQ(widths.size(), levels.size());
    ASSERT_EQ(heights.size(), levels.size());
    const venc::test::H264LevelRow* level = venc::test::FindH264Level(levels[0]);
    ASSERT_NE(level, nullptr) << "level_idc " << levels[0];
    venc::test::ExpectLevelHoldsFrames(*level, widths[0] + 1, heights[0] + 1, row.frameRate);
  }
}

}  // namespace
}  // namespace orx::plugin::test
