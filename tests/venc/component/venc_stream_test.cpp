// MPEG-2 streams written by libqvavenc.so through the test host, as an export writes them, and
// read back by ffmpeg and ffprobe: codec, profile and level, size and field order; a decode with
// -xerror of every picture pushed (the trailing B pictures included); the sequence end code; the
// header fields (progressive_sequence, top_field_first, closed_gop, the picture types of the
// planner, drop-frame time codes); the coded height; the quality against ffmpeg's own mpeg2video
// at the same rate and GOP; the bit rate and the VBV of Annex C; and the output time stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/core/gop_plan.h"
#include "tests/venc/core/mpeg2_stream_reader.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/core/vbv_checker.h"
#include "tests/venc/component/venc_host.h"

namespace orx::venc::test {
namespace {

// profile_and_level_indication of the streams written here.
constexpr int kMainAtMain = 0x48;
constexpr int kMainAtHigh = 0x44;

struct StreamRow {
  const char* name;
  int width, height;
  uint32_t rateX1000;  // 25000, 29970
  uint32_t bitRate;
  uint32_t gopLength = 15;
  uint32_t anchorDistance = 3;
  uint32_t progressive = 0;  // the export parameters' progressive flag
  int frames;
  const char* lavfi = nullptr;  // null: tree.avi
  int level = kMainAtMain;
  const char* fieldOrder = nullptr;  // ffprobe's field_order, or null to leave it unchecked
  bool quality = true;  // rate, VBV and quality against ffmpeg (release runs)
};

double FrameMs(uint32_t rateX1000) { return 1000000.0 / rateX1000; }

HostEncode SetupFor(const StreamRow& row) {
  HostEncode setup;
  setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, row.rateX1000);
  setup.output = Mpeg2Format(row.width, row.height, row.rateX1000, row.bitRate);
  setup.params = ExportParams(row.gopLength, row.anchorDistance, row.bitRate, row.progressive);
  setup.frameMs = FrameMs(row.rateX1000);
  return setup;
}

SourceVideo SourceFor(const StreamRow& row) {
  return row.lavfi != nullptr ? LavfiSource(row.lavfi, row.width, row.height, row.frames)
                              : TreeSource(row.width, row.height, row.frames);
}

// ffmpeg's mpeg2video at the same rate, N, M and VBV: the quality reference.
double FfmpegReferencePsnr(const StreamRow& row, const SourceVideo& source, bool interlaced) {
  const std::string out = orx::test::MakeTempDir("venc_reference") + "/reference.m2v";
  const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
  const std::string rate = std::to_string(row.bitRate);
  const std::string fps = row.rateX1000 == 29970 ? "30000/1001" : std::to_string(row.rateX1000 / 1000);
  std::vector<std::string> args = {orx::test::RequireProgram("ffmpeg"), "-nostdin", "-v", "error", "-f", "rawvideo",
                                   "-pix_fmt", "yuv420p", "-s", size, "-r", fps, "-i", source.path, "-frames:v",
                                   std::to_string(row.frames), "-threads", "1", "-c:v", "mpeg2video", "-b:v", rate,
                                   "-minrate", rate, "-maxrate", rate, "-bufsize", std::to_string(112 * 16384),
                                   "-g", std::to_string(row.gopLength), "-bf", std::to_string(row.anchorDistance - 1)};
  if (interlaced) args.insert(args.end(), {"-flags", "+ildct+ilme", "-top", "1"});
  args.insert(args.end(), {"-y", out});
  const orx::test::ProcessResult run = orx::test::RunProcess(args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return StreamLumaPsnr(out, source, row.frames);
}

// A written stream that still awaits its strict decode.
struct PendingDecode {
  std::string name;
  std::string path;
};

// Checks the stream of a row and leaves its file for the strict decode in `decodes` (a table's
// decodes share one start of ffmpeg, see DecodeStrictlyAndExpect).
void CheckStream(const StreamRow& row, const HostResult& result, const SourceVideo& source,
                 std::vector<PendingDecode>& decodes) {
  ASSERT_TRUE(result.ended) << "no end marker came out";
  EXPECT_TRUE(result.errors.empty());
  ASSERT_FALSE(result.stream.empty());
  const std::string path = WriteStreamFile(result.stream, "venc_stream", std::string(row.name) + ".m2v");
  const bool interlaced = row.progressive == 0;

  // ffprobe: codec, profile, level, size; every picture decodes with -xerror.
  const auto probe = orx::test::ProbeStream(path, "v:0", true);
  EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mpeg2video");
  EXPECT_EQ(probe.count("profile") ? probe.at("profile") : "", "Main");
  EXPECT_EQ(probe.count("level") ? probe.at("level") : "", row.level == kMainAtHigh ? "4" : "8");
  EXPECT_EQ(probe.count("width") ? probe.at("width") : "", std::to_string(row.width));
  EXPECT_EQ(probe.count("height") ? probe.at("height") : "", std::to_string(row.height));
  EXPECT_EQ(probe.count("nb_read_frames") ? probe.at("nb_read_frames") : "", std::to_string(row.frames));
  if (row.fieldOrder != nullptr) {
    EXPECT_EQ(probe.count("field_order") ? probe.at("field_order") : "", row.fieldOrder);
  }
  decodes.push_back({row.name, path});
  EXPECT_TRUE(EndsWithSequenceEnd(result.stream));
  // The coded height: whole macroblock rows, an even count of them when interlaced (1088 for
  // 1080); the last slice start code names the last row.
  const int rowHeight = interlaced ? 32 : 16;
  const int codedHeight = (row.height + rowHeight - 1) / rowHeight * rowHeight;
  int lastSliceRow = 0;
  for (const StartCode& c : StartCodesOf(result.stream)) {
    if (c.code >= 1 && c.code <= 0xAF) lastSliceRow = std::max(lastSliceRow, static_cast<int>(c.code));
  }
  EXPECT_EQ(lastSliceRow * 16, codedHeight);

  // Header fields against the planner.
  const HeaderTrace trace = TraceMpeg2Headers(path);
  ASSERT_TRUE(trace.ok) << trace.log;
  for (int p : trace.progressiveSequence) EXPECT_EQ(p, interlaced ? 0 : 1);
  for (int level : trace.profileAndLevel) EXPECT_EQ(level, row.level);
  if (interlaced) {
    for (int t : trace.topFieldFirst) EXPECT_EQ(t, 1);
  }
  for (int c : trace.closedGop) EXPECT_EQ(c, 1);
  const HostEncode setup = SetupFor(row);
  const EncoderSettings settings = ComponentSettings(setup.params, setup.input, setup.output);
  const std::vector<PlannedPicture> plan = PlanCodingOrder(settings, row.frames);
  EXPECT_EQ(trace.pictureTypes, TypesOf(plan));
  if (row.rateX1000 == 29970) {
    for (int drop : trace.dropFrame) EXPECT_EQ(drop, 1);
    for (const std::string& code : GopTimeCodes(path)) EXPECT_NE(code.find(';'), std::string::npos) << code;
  }

  // Output time stamps: each picture's own presentation time, in coding order.
  std::vector<uint64_t> stamps;
  for (const VencSink::Output& o : result.outputs) {
    if ((o.flags & QVA_BUFFLAG_SYNCPOINT) != 0 && (o.flags & QVA_BUFFLAG_TIMESTAMP) != 0) stamps.push_back(o.timestamp);
  }
  ASSERT_EQ(stamps.size(), plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(stamps[i], static_cast<uint64_t>(std::llround(plan[i].display * setup.frameMs))) << i;
  }

  if (kOrxSanitizedBuild || !row.quality) return;  // rate, buffer and quality need the long runs
  // Bit rate within 5 %, no VBV underflow.
  const double seconds = row.frames * FrameMs(row.rateX1000) / 1000.0;
  const double achieved = static_cast<double>(result.stream.size()) * 8.0 / seconds;
  EXPECT_NEAR(achieved / row.bitRate, 1.0, 0.05) << achieved;
  const VbvReport vbv = CheckVbvAnnexC(VbvPictures(ReadPictureHeaders(result.stream)), row.bitRate,
                                       int64_t{112} << 14, 2.0 * row.bitRate / 90000);
  EXPECT_EQ(vbv.underflows, 0) << vbv.firstProblem;
  // Quality: no more than 1 dB below ffmpeg's mpeg2video at the same settings.
  const double ours = StreamLumaPsnr(path, source, row.frames);
  const double reference = FfmpegReferencePsnr(row, source, interlaced);
  std::printf("%s: %.0f bit/s, Y-PSNR %.2f dB (ffmpeg %.2f dB)\n", row.name, achieved, ours, reference);
  EXPECT_GT(ours, 0.0);
  EXPECT_GE(ours, reference - 1.0);
}

// Every stream decodes strictly (-xerror, errors only), all in one start of ffmpeg: a run that
// reports anything is decoded again file by file, so each row's verdict and messages are its own.
void DecodeStrictlyAndExpect(const std::vector<PendingDecode>& decodes) {
  std::vector<orx::test::FileDecode> files;
  for (const PendingDecode& d : decodes) files.push_back({d.path, {}, {"-map", "0", "-f", "null", "-"}});
  const std::vector<orx::test::ProcessResult> results = orx::test::DecodeFilesStrictly(files);
  for (size_t i = 0; i < decodes.size(); ++i) {
    SCOPED_TRACE(decodes[i].name);
    EXPECT_EQ(results[i].exitCode, 0) << results[i].err;
  }
}

void RunRow(const StreamRow& row, std::vector<PendingDecode>& decodes) {
  SCOPED_TRACE(row.name);
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const SourceVideo source = SourceFor(row);
  ASSERT_GE(source.frames, row.frames);
  const HostResult result = EncodeThroughHost(library, SetupFor(row), row.frames, source.FrameBytes(),
                                              [&](int i, uint8_t* out) { source.Read(i, out); });
  CheckStream(row, result, source, decodes);
}

// The rows, each coded and checked, then their strict decodes together.
void RunRows(const std::vector<StreamRow>& rows) {
  std::vector<PendingDecode> decodes;
  for (const StreamRow& row : rows) RunRow(row, decodes);
  DecodeStrictlyAndExpect(decodes);
}

constexpr int kLongFrames = 200;
constexpr const char* kFieldMotion = "testsrc2=size=720x576:rate=50,tinterlace=mode=interleave_top";

TEST(VencStream, Pal576InterlacedShortRun) {
  // The short clip that also runs under the sanitizers.
  RunRows({{.name = "pal576i_short", .width = 720, .height = 576, .rateX1000 = 25000, .bitRate = 6000000,
            .frames = 30, .quality = false}});
}

TEST(VencStream, TreeRows) {
  ORX_RELEASE_ONLY();
  RunRows({
      {.name = "pal576i", .width = 720, .height = 576, .rateX1000 = 25000, .bitRate = 6000000, .frames = kLongFrames},
      {.name = "ntsc480i", .width = 720, .height = 480, .rateX1000 = 29970, .bitRate = 8000000, .frames = kLongFrames},
      {.name = "pal576p", .width = 720, .height = 576, .rateX1000 = 25000, .bitRate = 6000000, .progressive = 1,
       .frames = kLongFrames},
  });
}

TEST(VencStream, Hd1080Interlaced) {
  ORX_RELEASE_ONLY();
  RunRows({{.name = "hd1080i", .width = 1920, .height = 1080, .rateX1000 = 25000, .bitRate = 15000000,
            .frames = kLongFrames, .level = kMainAtHigh}});
}

// testsrc2 at 50 fields a second woven into frames: real field motion, coded top field first.
TEST(VencStream, SyntheticFieldMotion) {
  const int frames = kOrxSanitizedBuild ? 30 : kLongFrames;
  RunRows({{.name = "fields576i", .width = 720, .height = 576, .rateX1000 = 25000, .bitRate = 6000000,
            .frames = frames, .lavfi = kFieldMotion, .fieldOrder = "tt"}});
}

// Every length from 97 to 101 with M 1, 2 and 3: each picture pushed comes out, the trailing B
// pictures included, in the planner's order. The 101-picture run of each M also meets the rate,
// the VBV and ffmpeg's quality at the same M.
TEST(VencStream, TrailingPicturesOfEveryLength) {
  ORX_RELEASE_ONLY();
  TreeSource(720, 576, 101);  // one source serves every length
  std::list<std::string> names;  // the rows point at their names
  std::vector<StreamRow> rows;
  for (uint32_t m : {1u, 2u, 3u}) {
    for (int frames = 97; frames <= 101; ++frames) {
      names.push_back("m" + std::to_string(m) + "_" + std::to_string(frames));
      rows.push_back({.name = names.back().c_str(), .width = 720, .height = 576, .rateX1000 = 25000,
                      .bitRate = 6000000, .anchorDistance = m, .frames = frames, .quality = frames == 101});
    }
  }
  RunRows(rows);
}

// A rate above the level's limit, as a table of rate x size -> level and declared rate. The
// standard-definition stream types keep Main level and have their rate capped at 15 Mbit/s; other
// sizes move to High level, capped at 80 Mbit/s; MPEG-1 is capped at the largest rate its 18-bit
// field states (its all-ones value announces a variable rate). The sequence header declares the rate the rate control aims at, so the stream
// keeps to its level, and the buffer model of Annex C holds with the declared rate and buffer
// size (the encoder derives the buffer size from the rate).
TEST(VencStream, DeclaredRateFollowsTheLevel) {
  struct Row {
    const char* name;
    uint32_t subtype;
    int width, height;
    uint32_t requested;
    const char* level;  // ffprobe's level: "8" Main, "4" High; null for MPEG-1
    int64_t declared;
  };
  const Row rows[] = {
      {.name = "cif_200M", .subtype = QVA_MSUBTYPE_MPV2, .width = 352, .height = 288, .requested = 200000000,
       .level = "8", .declared = 15000000},
      {.name = "cif_6M", .subtype = QVA_MSUBTYPE_MPV2, .width = 352, .height = 288, .requested = 6000000,
       .level = "8", .declared = 6000000},
      {.name = "pal_20M", .subtype = QVA_MSUBTYPE_MPV2, .width = 720, .height = 576, .requested = 20000000,
       .level = "8", .declared = 15000000},
      {.name = "vga_20M", .subtype = QVA_MSUBTYPE_MPV2, .width = 640, .height = 480, .requested = 20000000,
       .level = "4", .declared = 20000000},
      {.name = "vga_200M", .subtype = QVA_MSUBTYPE_MPV2, .width = 640, .height = 480, .requested = 200000000,
       .level = "4", .declared = 80000000},
      {.name = "cif_mpeg1_200M", .subtype = QVA_MSUBTYPE_MPV, .width = 352, .height = 288,
       .requested = 200000000, .level = nullptr, .declared = 104856800},
  };
  constexpr int kFrames = 10;
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    const SourceVideo source = LavfiSource("testsrc2=size=" + size + ":rate=25", row.width, row.height, kFrames);
    HostEncode setup;
    setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, 25000);
    setup.output = Mpeg2Format(row.width, row.height, 25000, row.requested);
    setup.output.subtype = row.subtype;
    setup.params = ExportParams(15, 1, row.requested, 1);
    setup.params.vbvBufferSize = 0;  // derived from the rate, within the level's limit
    const HostResult result = EncodeThroughHost(library, setup, kFrames, source.FrameBytes(),
                                                [&](int i, uint8_t* out) { source.Read(i, out); });
    ASSERT_TRUE(result.ended) << "no end marker came out";
    EXPECT_TRUE(result.errors.empty());
    const std::string path = WriteStreamFile(result.stream, "venc_declared_rate", std::string(row.name) + ".mpv");
    const orx::test::ProcessResult decode = orx::test::DecodeStrictly(path);
    EXPECT_EQ(decode.exitCode, 0) << decode.err;

    // The declared rate: bit_rate_value with, in MPEG-2, bit_rate_extension above it (read by
    // ffmpeg's trace_headers, with the profile and level by ffprobe).
    const std::vector<SequenceHeaderFields> headers = SequenceHeadersOf(result.stream);
    ASSERT_FALSE(headers.empty());
    std::vector<int64_t> declared;
    if (row.level != nullptr) {
      const auto probe = orx::test::ProbeStream(path, "v:0", true);
      EXPECT_EQ(probe.count("profile") ? probe.at("profile") : "", "Main");
      EXPECT_EQ(probe.count("level") ? probe.at("level") : "", row.level);
      EXPECT_EQ(probe.count("nb_read_frames") ? probe.at("nb_read_frames") : "", std::to_string(kFrames));
      const HeaderTrace trace = TraceMpeg2Headers(path);
      ASSERT_TRUE(trace.ok) << trace.log;
      ASSERT_EQ(trace.bitRateExtension.size(), trace.bitRateValue.size());
      for (size_t i = 0; i < trace.bitRateValue.size(); ++i) {
        declared.push_back((int64_t{trace.bitRateExtension[i]} << 18 | trace.bitRateValue[i]) * 400);
      }
    } else {
      for (const SequenceHeaderFields& h : headers) declared.push_back(int64_t{h.bitRateValue} * 400);
    }
    ASSERT_FALSE(declared.empty());
    for (int64_t rate : declared) EXPECT_EQ(rate, row.declared);

    // What the rate control aimed at is what the header says: a header above the real rate
    // overflows the buffer model, one below it underflows it.
    const double rate = static_cast<double>(declared.front());
    const VbvReport vbv = CheckVbvAnnexC(VbvPictures(ReadPictureHeaders(result.stream)), rate,
                                         int64_t{headers.front().vbvBufferSizeValue} << 14, 2.0 * rate / 90000);
    EXPECT_EQ(vbv.underflows, 0) << vbv.firstProblem;
    EXPECT_EQ(vbv.overflows, 0) << vbv.firstProblem;
  }
}

// vbv_delay is a 16-bit field whose largest delay is 65534 periods of 90 kHz (0.728 s): where the
// buffer holds more seconds of the rate than that (the level's smallest buffer, 14 units, at a
// low rate; a buffer given larger), the rate control keeps its model below what the field can
// state, so that every picture's vbv_delay still names its real decoding time: the first
// picture's after the start-up delay, every later one a picture period after the one before.
TEST(VencStream, VbvDelayNamesEveryPicturesDecodingTime) {
  struct Row {
    const char* name;
    uint32_t subtype;
    uint32_t bitRate;
    uint32_t vbvUnits;  // 0: derived
    const char* lavfi;
  };
  const Row rows[] = {
      {.name = "mpeg2 300 kbit/s, derived buffer, flat", .subtype = QVA_MSUBTYPE_MPV2, .bitRate = 300000,
       .vbvUnits = 0, .lavfi = "color=c=gray:size=352x288:rate=25"},
      {.name = "mpeg2 1 Mbit/s, 112 units, flat", .subtype = QVA_MSUBTYPE_MPV2, .bitRate = 1000000,
       .vbvUnits = 112, .lavfi = "color=c=gray:size=352x288:rate=25"},
      {.name = "mpeg1 300 kbit/s, 20 units, flat", .subtype = QVA_MSUBTYPE_MPV, .bitRate = 300000,
       .vbvUnits = 20, .lavfi = "color=c=gray:size=352x288:rate=25"},
      {.name = "mpeg2 2 Mbit/s, derived buffer, moving", .subtype = QVA_MSUBTYPE_MPV2, .bitRate = 2000000,
       .vbvUnits = 0, .lavfi = "testsrc2=size=352x288:rate=25"},
  };
  constexpr int kFrames = 25;
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SourceVideo source = LavfiSource(row.lavfi, 352, 288, kFrames);
    HostEncode setup;
    setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, 352, 288, 25000);
    setup.output = Mpeg2Format(352, 288, 25000, row.bitRate);
    setup.output.subtype = row.subtype;
    setup.params = ExportParams(15, 3, row.bitRate, 1);
    setup.params.vbvBufferSize = row.vbvUnits;
    const HostResult result = EncodeThroughHost(library, setup, kFrames, source.FrameBytes(),
                                                [&](int i, uint8_t* out) { source.Read(i, out); });
    ASSERT_TRUE(result.ended) << "no end marker came out";
    const std::vector<SequenceHeaderFields> headers = SequenceHeadersOf(result.stream);
    ASSERT_FALSE(headers.empty());
    const std::vector<PictureHeader> pictures = ReadPictureHeaders(result.stream);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
    const double rate = row.bitRate;
    auto decodingTime = [&](const PictureHeader& p) {
      return static_cast<double>(p.startCodeEnd) / rate + p.vbvDelay / 90000.0;
    };
    const double first = decodingTime(pictures.front());
    int misplaced = 0;
    double farthest = 0;  // seconds
    for (size_t n = 0; n < pictures.size(); ++n) {
      EXPECT_LT(pictures[n].vbvDelay, 65535) << n;
      const double off = std::abs(decodingTime(pictures[n]) - (first + static_cast<double>(n) / 25.0));
      if (off > 2.0 / 90000) ++misplaced;
      farthest = std::max(farthest, off);
    }
    EXPECT_EQ(misplaced, 0) << "up to " << farthest * 1000 << " ms off the schedule";
    const int64_t vbvBits = int64_t{headers.front().vbvBufferSizeValue} << 14;
    const VbvReport vbv = CheckVbvSchedule(VbvPictures(pictures), rate, vbvBits, 1.0 / 25, 2.0 * rate / 90000);
    EXPECT_EQ(vbv.underflows, 0) << vbv.firstProblem;
    EXPECT_EQ(vbv.overflows, 0) << vbv.firstProblem;
  }
}

}  // namespace
}  // namespace orx::venc::test
