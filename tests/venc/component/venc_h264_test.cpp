// H.264 streams written by libqvavenc.so through the test host (subtype 7: the MPEG-4 style
// estimator and the H.264 macroblock encoder), read back by ffmpeg and ffprobe: every picture
// pushed decodes with -xerror -err_detect explode (the trailing B pictures included); codec,
// profile, a level recomputed from ITU-T H.264 Table A-1 with the coded macroblock counts, the
// studio range, the colour words (BT.601 at 576 lines and below, BT.709 above), the sample
// aspect ratio of the aspect code the encoder chose; the output format's codec-private header
// equal to the stream's parameter sets; the bit rate on the real clip and a constant-rate
// buffer of the declared size that never overflows or empties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/core/gop_plan.h"
#include "tests/venc/core/mpeg2_stream_reader.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "venc/core/aspect_ratio.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/preprocessor.h"
#include "venc/core/video_encoder.h"
#include "venc/me/mpeg4_motion_estimator.h"

namespace orx::venc::test {
namespace {

struct H264Row {
  const char* name;
  int width, height;
  uint32_t rateX1000;
  uint32_t bitRate;
  uint32_t gopLength, anchorDistance;
  int frames;  // in the release configuration; sanitized runs code 30
  bool releaseOnly = false;
};

// The sample aspect pairs of aspect_ratio_idc 1..13 (ITU-T H.264 Table E-1).
constexpr int kSampleAspect[14][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},
                                      {40, 33}, {24, 11}, {20, 11}, {32, 11}, {80, 33},
                                      {18, 11}, {15, 11}, {64, 33}, {160, 99}};

// The level of ITU-T H.264 Table A-1 that the sequence needs: the lowest whose MaxFS, frame
// dimensions, MaxMBPS and MaxBR hold for the coded macroblock counts.
int TableA1Level(int width, int height, double rate, uint32_t bitRate) {
  struct A1 {
    int levelIdc;
    int64_t maxMbps, maxFs, maxBrKbit;
  };
  const A1 rows[] = {{10, 1485, 99, 64},        {11, 3000, 396, 192},     {12, 6000, 396, 384},
                     {13, 11880, 396, 768},     {20, 11880, 396, 2000},   {21, 19800, 792, 4000},
                     {22, 20250, 1620, 4000},   {30, 40500, 1620, 10000}, {31, 108000, 3600, 14000},
                     {32, 216000, 5120, 20000}, {40, 245760, 8192, 20000}, {41, 245760, 8192, 50000},
                     {42, 522240, 8704, 50000}};
  const int64_t cols = (width + 15) / 16;
  const int64_t mbRows = (height + 15) / 16;
  for (const A1& r : rows) {
    const double side = std::sqrt(8.0 * r.maxFs);
    if (cols * mbRows <= r.maxFs && cols <= side && mbRows <= side &&
        cols * mbRows * rate <= r.maxMbps && bitRate <= r.maxBrKbit * 1000) {
      return r.levelIdc;
    }
  }
  return -1;
}

// The sizes in bits of the access units of an Annex B stream, in decoding order: a unit starts
// at a parameter set or delimiter, or at a slice whose first_mb_in_slice is 0 (its ue(v) code
// is the single bit 1) that no parameter set or delimiter introduced.
std::vector<int64_t> AccessUnitBits(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  bool introduced = false;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const size_t at = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
    const int type = stream[i + 3] & 31;
    if (type == 7 || type == 8 || type == 9) {
      if (!introduced) starts.push_back(at);
      introduced = true;
    } else if ((type == 1 || type == 5) && (stream[i + 4] & 0x80) != 0) {
      if (!introduced) starts.push_back(at);
      introduced = false;
    }
  }
  std::vector<int64_t> bits;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    bits.push_back(8 * static_cast<int64_t>(end - starts[k]));
  }
  return bits;
}

// A constant-rate buffer of bufferBits filled at bitRate from time 0, access unit n taken out
// whole at d + n / rate: some start delay d must let every unit arrive before it is taken out
// and keep the buffer from overflowing. The gap between the latest and earliest such delay
// in seconds; negative when none exists.
double CpbDelayMargin(const std::vector<int64_t>& units, double bitRate, double bufferBits, double rate) {
  double earliest = 0.0, latest = 1e300;
  int64_t before = 0;
  for (size_t n = 0; n < units.size(); ++n) {
    const double removal = static_cast<double>(n) / rate;
    // Overflow: what arrived by the removal time, less what left, fits the buffer.
    latest = std::min(latest, (bufferBits + static_cast<double>(before)) / bitRate - removal);
    before += units[n];
    earliest = std::max(earliest, static_cast<double>(before) / bitRate - removal);
  }
  return latest - earliest;
}

std::string Field(const std::map<std::string, std::string>& m, const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

// Strict decodes (-xerror -err_detect explode) of the streams a table writes, run when the table
// ends, also when it ends early: one start of ffmpeg for all of them, since a start costs more
// than decoding a short stream. A shared run that reports anything is decoded again file by
// file, so each stream's verdict and messages are its own.
class StrictDecodes {
 public:
  StrictDecodes() = default;
  StrictDecodes(const StrictDecodes&) = delete;
  StrictDecodes& operator=(const StrictDecodes&) = delete;
  ~StrictDecodes() {
    std::vector<orx::test::FileDecode> files;
    for (const auto& [name, path] : streams_) files.push_back({path, {"-err_detect", "explode"}, {"-map", "0", "-f", "null", "-"}});
    const std::vector<orx::test::ProcessResult> results = orx::test::DecodeFilesStrictly(files);
    for (size_t i = 0; i < streams_.size(); ++i) {
      SCOPED_TRACE(streams_[i].first);
      EXPECT_EQ(results[i].exitCode, 0) << results[i].err;
    }
  }
  void Add(const std::string& name, const std::string& path) { streams_.push_back({name, path}); }

 private:
  std::vector<std::pair<std::string, std::string>> streams_;
};

// Codes the source's first `frames` frames through the host, checks that the encoder ended
// cleanly, writes the stream to a file named after the row and adds it to the strict decodes.
// The file's path is left in `path`.
void EncodeForStrictDecode(VencLibrary& library, const HostEncode& setup, const SourceVideo& source,
                           int frames, const char* name, StrictDecodes& decodes, HostResult* result,
                           std::string* path) {
  *result = EncodeThroughHost(library, setup, frames, source.FrameBytes(),
                              [&](int i, uint8_t* out) { source.Read(i, out); });
  ASSERT_TRUE(result->ended) << "no end marker came out";
  EXPECT_TRUE(result->errors.empty());
  ASSERT_FALSE(result->stream.empty());
  std::string fileName = name;
  for (char& c : fileName) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  *path = WriteStreamFile(result->stream, "venc_h264", fileName + ".264");
  decodes.Add(name, *path);
}

void RunRow(const H264Row& row, StrictDecodes& decodes) {
  SCOPED_TRACE(row.name);
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const int frames = kOrxSanitizedBuild ? 30 : row.frames;
  const SourceVideo source = TreeSource(row.width, row.height, frames);
  ASSERT_GE(source.frames, frames);
  HostEncode setup;
  setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, row.rateX1000);
  setup.output = Mpeg2Format(row.width, row.height, row.rateX1000, row.bitRate);
  setup.output.subtype = QVA_MSUBTYPE_H264;
  setup.params = ExportParams(row.gopLength, row.anchorDistance, row.bitRate, 1);
  setup.frameMs = 1000000.0 / row.rateX1000;
  // Every picture decodes, none lost.
  HostResult result;
  std::string path;
  EncodeForStrictDecode(library, setup, source, frames, row.name, decodes, &result, &path);
  if (::testing::Test::HasFatalFailure()) return;
  const auto probe = orx::test::ProbeStream(path, "v:0", true);
  EXPECT_EQ(Field(probe, "nb_read_frames"), std::to_string(frames));
  EXPECT_EQ(Field(probe, "codec_name"), "h264");
  EXPECT_EQ(Field(probe, "profile"), row.anchorDistance <= 1 ? "Constrained Baseline" : "Main");
  const double rate = row.rateX1000 == 29970 ? 30000.0 / 1001.0 : row.rateX1000 / 1000.0;
  EXPECT_EQ(Field(probe, "level"), std::to_string(TableA1Level(row.width, row.height, rate, row.bitRate)));
  EXPECT_EQ(Field(probe, "width"), std::to_string(row.width));
  EXPECT_EQ(Field(probe, "height"), std::to_string(row.height));
  EXPECT_EQ(Field(probe, "color_range"), "tv");
  const char* colour = row.height <= 576 ? "smpte170m" : "bt709";
  EXPECT_EQ(Field(probe, "color_space"), colour);
  EXPECT_EQ(Field(probe, "color_transfer"), colour);
  EXPECT_EQ(Field(probe, "color_primaries"), row.height <= 576 ? "smpte170m" : "bt709");
  // The sample aspect ratio of the code the encoder chose for the display aspect.
  EncoderSettings settings = ComponentSettings(setup.params, setup.input, setup.output);
  SetAspectRatio(settings, settings.aspectX, settings.aspectY);
  const uint32_t code = static_cast<uint32_t>(settings.aspectCode);
  const int low = static_cast<int>(code & 255);
  const int sarW = low == 255 ? static_cast<int>((code >> 8) & 255) : kSampleAspect[low][0];
  const int sarH = low == 255 ? static_cast<int>(code >> 16) : kSampleAspect[low][1];
  EXPECT_EQ(Field(probe, "sample_aspect_ratio"), std::to_string(sarW) + ":" + std::to_string(sarH));

  // The output format's codec-private header: the stream's first parameter sets (and the
  // delimiter before them, when there is one), unit for unit without start codes.
  const std::vector<std::vector<uint8_t>> privateUnits = NalUnits(OutputCodecPrivate(library, setup));
  const std::vector<std::vector<uint8_t>> streamUnits = NalUnits(result.stream);
  ASSERT_FALSE(privateUnits.empty());
  ASSERT_GE(streamUnits.size(), privateUnits.size());
  for (size_t k = 0; k < privateUnits.size(); ++k) {
    EXPECT_TRUE(privateUnits[k] == streamUnits[k]) << "unit " << k << " of type " << (privateUnits[k][0] & 31);
  }
  EXPECT_EQ(privateUnits.back()[0] & 31, 8) << "the header ends with the picture parameter set";

  if (kOrxSanitizedBuild) return;  // the rate needs the long runs
  const double seconds = frames / rate;
  const double achieved = static_cast<double>(result.stream.size()) * 8.0 / seconds;
  std::printf("%s: %.0f bit/s (%.2f of the target)\n", row.name, achieved, achieved / row.bitRate);
  EXPECT_NEAR(achieved / row.bitRate, 1.0, 0.03) << achieved;
  const std::vector<int64_t> units = AccessUnitBits(result.stream);
  EXPECT_EQ(units.size(), static_cast<size_t>(frames));
  EXPECT_GE(CpbDelayMargin(units, row.bitRate, 16384.0 * setup.params.vbvBufferSize, rate), 0.0);
}

TEST(VencH264, StreamsDecodeAndDescribeThemselves) {
  const H264Row rows[] = {
      {"720x576 IBBP 2 Mbit/s", 720, 576, 25000, 2000000, 15, 3, 97},
      {"720x576 IBBP 6 Mbit/s", 720, 576, 25000, 6000000, 15, 3, 98},
      {"720x480 IBBP 29.97", 720, 480, 29970, 6000000, 15, 3, 99},
      {"720x576 IPPP", 720, 576, 25000, 4000000, 15, 1, 100},
      {"720x576 I only", 720, 576, 25000, 8000000, 1, 1, 101},
      {"712x580 cropped", 712, 580, 25000, 4000000, 15, 3, 97},
      {"1366x768 at 29.97", 1366, 768, 29970, 8000000, 15, 3, 99, true},
      {"1920x1080 8 Mbit/s", 1920, 1080, 25000, 8000000, 15, 3, 100, true},
      // A rate the encoder's frame-rate table lacks (it was coded for 12 frames/s: 0.83 of the rate).
      {"720x576 at 10 fps", 720, 576, 10000, 1000000, 15, 1, 100, true},
  };
  StrictDecodes decodes;
  for (const H264Row& row : rows) {
    if (row.releaseOnly && kOrxSanitizedBuild) continue;
    RunRow(row, decodes);
  }
}

// Every rate an export codes is the rate the stream's own timing declares, also those the
// encoder's frame-rate table has no entry for (10 frames/s was declared as 12).
TEST(VencH264, StreamsDeclareTheSourcesFrameRate) {
  struct RateRow {
    uint32_t rateX1000;
    const char* declared;  // ffprobe's r_frame_rate of the elementary stream
  };
  const RateRow rows[] = {
      {.rateX1000 = 10000, .declared = "10/1"},       {.rateX1000 = 12000, .declared = "12/1"},
      {.rateX1000 = 12500, .declared = "25/2"},       {.rateX1000 = 15000, .declared = "15/1"},
      {.rateX1000 = 23976, .declared = "24000/1001"}, {.rateX1000 = 24000, .declared = "24/1"},
      {.rateX1000 = 25000, .declared = "25/1"},       {.rateX1000 = 29970, .declared = "30000/1001"},
      {.rateX1000 = 30000, .declared = "30/1"},       {.rateX1000 = 50000, .declared = "50/1"},
      {.rateX1000 = 59940, .declared = "60000/1001"}, {.rateX1000 = 60000, .declared = "60/1"},
  };
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  StrictDecodes decodes;
  constexpr int kWidth = 320, kHeight = 240, kFrames = 6;
  const SourceVideo source = TreeSource(kWidth, kHeight, kFrames);
  for (const RateRow& row : rows) {
    SCOPED_TRACE(row.declared);
    HostEncode setup;
    setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, kWidth, kHeight, row.rateX1000);
    setup.output = Mpeg2Format(kWidth, kHeight, row.rateX1000, 1000000);
    setup.output.subtype = QVA_MSUBTYPE_H264;
    setup.params = ExportParams(15, 1, 1000000, 1);
    setup.frameMs = 1000000.0 / row.rateX1000;
    HostResult result;
    std::string path;
    const std::string name = "rate " + std::to_string(row.rateX1000);
    EncodeForStrictDecode(library, setup, source, kFrames, name.c_str(), decodes, &result, &path);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(Field(orx::test::ProbeStream(path, "v:0"), "r_frame_rate"), row.declared);
  }
}

// Interlaced sequences are coded as macroblock pairs: every picture decodes strictly, the
// stream announces adaptive frame/field coding in every sequence parameter set and its field
// order, ffmpeg sees field and frame pairs, and the pictures keep close to the source.
TEST(VencH264, InterlacedSequencesDecodeAsMacroblockPairs) {
  const H264Row rows[] = {
      {"720x576 interlaced IBBP", 720, 576, 25000, 6000000, 15, 3, 30},
      {"720x576 interlaced IPPP", 720, 576, 25000, 4000000, 15, 1, 30},
      {"1920x1080 interlaced IBBP", 1920, 1080, 25000, 12000000, 15, 3, 30, true},
  };
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  StrictDecodes decodes;
  for (const H264Row& row : rows) {
    if (row.releaseOnly && kOrxSanitizedBuild) continue;
    SCOPED_TRACE(row.name);
    // Frames woven from two instants, as a camera's fields are.
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    const SourceVideo source =
        LavfiSource("testsrc2=size=" + size + ":rate=50,tinterlace=mode=interleave_top", row.width, row.height, row.frames);
    HostEncode setup;
    setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, row.rateX1000);
    setup.output = Mpeg2Format(row.width, row.height, row.rateX1000, row.bitRate);
    setup.output.subtype = QVA_MSUBTYPE_H264;
    setup.params = ExportParams(row.gopLength, row.anchorDistance, row.bitRate, 2);
    setup.frameMs = 1000000.0 / row.rateX1000;
    HostResult result;
    std::string path;
    EncodeForStrictDecode(library, setup, source, row.frames, row.name, decodes, &result, &path);
    if (::testing::Test::HasFatalFailure()) return;
    const auto probe = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(Field(probe, "nb_read_frames"), std::to_string(row.frames));
    EXPECT_EQ(Field(probe, "profile"), "Main");
    EXPECT_EQ(Field(probe, "field_order"), "tt");
    EXPECT_EQ(Field(probe, "height"), std::to_string(row.height));

    const orx::test::ProcessResult trace = orx::test::RunProcess(
        {orx::test::RequireProgram("ffmpeg"), "-nostdin", "-hide_banner", "-i", path, "-c", "copy", "-bsf:v",
         "trace_headers", "-f", "null", "-"});
    int sets = 0;
    for (size_t at = trace.err.find("mb_adaptive_frame_field_flag"); at != std::string::npos;
         at = trace.err.find("mb_adaptive_frame_field_flag", at + 1)) {
      const size_t end = trace.err.find('\n', at);
      EXPECT_EQ(trace.err.substr(end - 2, 2), " 1") << trace.err.substr(at, end - at);
      ++sets;
    }
    EXPECT_GE(sets, (row.frames + static_cast<int>(row.gopLength) - 1) / static_cast<int>(row.gopLength));
    // A sequence parameter set that announces picture structures has a picture timing message
    // (with its pic_struct) in every access unit; one that announces none has none (the sets
    // announced them, and no picture carried one).
    const std::vector<TraceField> fields = TraceH264Headers(path);
    const std::vector<int64_t> announced = FieldValues(fields, "pic_struct_present_flag");
    ASSERT_FALSE(announced.empty());
    const bool announces = std::find(announced.begin(), announced.end(), 1) != announced.end();
    EXPECT_EQ(FieldValues(fields, "pic_struct").size(), announces ? static_cast<size_t>(row.frames) : 0u)
        << (announces ? "the sets announce picture structures" : "the sets announce none");

    // Field and frame pairs: ffmpeg marks the macroblocks of field pairs with '='.
    const orx::test::ProcessResult types = orx::test::RunProcess(
        {orx::test::RequireProgram("ffmpeg"), "-nostdin", "-hide_banner", "-debug", "mb_type", "-threads", "1",
         "-i", path, "-f", "null", "-"});
    int fieldCells = 0;
    int frameCells = 0;
    std::istringstream lines(types.err);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("] ");
      if (line.rfind("[h264 @", 0) != 0 || at == std::string::npos) continue;
      const std::string cells = line.substr(at + 2);
      if (cells.size() < 3 || cells.size() % 3 != 0 || cells.find_first_not_of(" iIdDgGSPA><X+-|=?") != std::string::npos) {
        continue;
      }
      for (size_t i = 2; i < cells.size(); i += 3) (cells[i] == '=' ? fieldCells : frameCells) += 1;
    }
    EXPECT_GT(fieldCells, 0);
    EXPECT_GT(frameCells, 0);

    const double psnr = StreamLumaPsnr(path, source, row.frames);
    std::printf("%s: %.2f dB\n", row.name, psnr);
    EXPECT_GE(psnr, 30.0);
  }
}

// Interlaced sequences that frames of two fields cannot state are coded as progressive frames:
// a height off the four-line crop step of such frames (two lines of each field), which was
// shown two lines taller than the source (720x486 came out 720x488), and a frame size or
// macroblock rate beyond level 4.1, the highest level with field coding, which was declared at
// level 4.1 all the same. A height on the step within level 4.1 stays interlaced.
TEST(VencH264, InterlacedSequencesKeepTheirSizeAndLevel) {
  struct Row {
    const char* name;
    int width, height;
    uint32_t bitRate;
    const char* fieldOrder;
    bool releaseOnly = false;
  };
  const Row rows[] = {
      {"720x486 interlaced", 720, 486, 4000000, "progressive"},
      {"18x18 interlaced", 18, 18, 200000, "progressive"},
      {"720x492 interlaced", 720, 492, 4000000, "tt"},
      {"2048x1088 interlaced", 2048, 1088, 12000000, "progressive", true},
  };
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  StrictDecodes decodes;
  constexpr int kFrames = 10;
  for (const Row& row : rows) {
    if (row.releaseOnly && kOrxSanitizedBuild) continue;
    SCOPED_TRACE(row.name);
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    const SourceVideo source =
        LavfiSource("testsrc2=size=" + size + ":rate=50,tinterlace=mode=interleave_top", row.width, row.height, kFrames);
    HostEncode setup;
    setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, 29970);
    setup.output = Mpeg2Format(row.width, row.height, 29970, row.bitRate);
    setup.output.subtype = QVA_MSUBTYPE_H264;
    setup.params = ExportParams(15, 3, row.bitRate, 2);
    setup.frameMs = 1000000.0 / 29970;
    HostResult result;
    std::string path;
    EncodeForStrictDecode(library, setup, source, kFrames, row.name, decodes, &result, &path);
    if (::testing::Test::HasFatalFailure()) return;
    const auto probe = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(Field(probe, "nb_read_frames"), std::to_string(kFrames));
    EXPECT_EQ(Field(probe, "width"), std::to_string(row.width));
    EXPECT_EQ(Field(probe, "height"), std::to_string(row.height));
    EXPECT_EQ(Field(probe, "field_order"), row.fieldOrder);
    EXPECT_EQ(Field(probe, "level"), std::to_string(TableA1Level(row.width, row.height, 30000.0 / 1001.0, row.bitRate)));
    EXPECT_GE(StreamLumaPsnr(path, source, kFrames), 30.0);
  }
}

// ---- the encoder's own reconstruction ----

// The reconstructions the encoder's picture callback reports on this thread, planar 4:2:0 at
// the picture size, by display number.
thread_local std::map<int, std::vector<uint8_t>>* t_reconstructions = nullptr;
thread_local int t_reconWidth = 0;
thread_local int t_reconHeight = 0;

void KeepReconstruction(int, int displayNumber, PictureStatistics* stats) {
  if (t_reconstructions == nullptr) return;
  (*t_reconstructions)[displayNumber] = PlanarReconstruction(*stats, t_reconWidth, t_reconHeight);
}

// The settings a component derives for the setup, coded by CVideoEncoder itself with the
// picture callback set: the stream and every picture's reconstruction.
std::vector<uint8_t> EncodeWithCallback(const EncoderSettings& settings, const SourceVideo& source, int frames,
                                        std::map<int, std::vector<uint8_t>>* reconstructions) {
  IMPEGVideoEncoder* made = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&made, 0));
  auto* video = static_cast<CVideoEncoder*>(made);
  CollectingBitStream out;
  EncoderSettings s = settings;
  s.bitStream = &out;
  s.pictureCallback = &KeepReconstruction;
  t_reconstructions = reconstructions;
  t_reconWidth = source.width;
  t_reconHeight = source.height;
  EXPECT_TRUE(video->Configure(&s));
  EXPECT_TRUE(video->Open());
  std::vector<uint8_t> frame(source.FrameBytes());
  for (int i = 0; i < frames; ++i) {
    source.Read(i, frame.data());
    EXPECT_EQ(EncodeI420Picture(video, frame.data(), source.width, source.height, i), 1) << "frame " << i;
  }
  FinishAndRelease(video);
  t_reconstructions = nullptr;
  return out.Collected();
}

// The component's stream is the one CVideoEncoder writes for the component's settings, and
// ffmpeg decodes it to the encoder's reconstruction byte for byte. With the settings'
// estimatorFlags asking for the 16x8 and 8x16 searches, P pictures carry those partitions
// (ffmpeg's -debug mb_type) and still decode to the reconstruction, while B macroblocks keep
// one 16x16 partition.
TEST(VencH264, StreamsDecodeToTheEncodersReconstruction) {
  struct Row {
    const char* name;
    int width, height;
    uint32_t bitRate;
    uint32_t anchorDistance;
    int32_t estimatorFlags;  // -1: the component's own, and its stream compared
    bool releaseOnly = false;
  };
  const Row rows[] = {
      {"720x576 IBBP as the component codes it", 720, 576, 2000000, 3, -1, true},
      {"352x288 IPPP as the component codes it", 352, 288, 1000000, 1, -1},
      {"352x288 IBBP with the 16x8 and 8x16 searches", 352, 288, 1000000, 3,
       static_cast<int32_t>(kEstimatorSearch16x8 | kEstimatorSearch8x16)},
  };
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  constexpr int kFrames = 25;
  for (const Row& row : rows) {
    if (row.releaseOnly && kOrxSanitizedBuild) continue;
    SCOPED_TRACE(row.name);
    const SourceVideo source = TreeSource(row.width, row.height, kFrames);
    ASSERT_GE(source.frames, kFrames);
    HostEncode setup;
    setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, 25000);
    setup.output = Mpeg2Format(row.width, row.height, 25000, row.bitRate);
    setup.output.subtype = QVA_MSUBTYPE_H264;
    setup.params = ExportParams(15, row.anchorDistance, row.bitRate, 1);
    EncoderSettings settings = ComponentSettings(setup.params, setup.input, setup.output);
    if (row.estimatorFlags >= 0) settings.estimatorFlags = row.estimatorFlags;
    std::map<int, std::vector<uint8_t>> reconstructions;
    const std::vector<uint8_t> stream = EncodeWithCallback(settings, source, kFrames, &reconstructions);
    ASSERT_FALSE(stream.empty());
    if (row.estimatorFlags < 0) {
      const HostResult component = EncodeThroughHost(library, setup, kFrames, source.FrameBytes(),
                                                     [&](int i, uint8_t* out) { source.Read(i, out); });
      ASSERT_TRUE(component.ended);
      EXPECT_TRUE(component.stream == stream) << "the component wrote another stream";
    }
    const std::string path = WriteStreamFile(stream, "venc_h264_recon", std::to_string(row.width) + ".264");
    orx::test::RawVideo decoded;
    std::string log;
    ASSERT_TRUE(DecodeStrictH264(path, decoded, &log)) << log;
    ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(reconstructions.size(), static_cast<size_t>(kFrames));
    for (int d = 0; d < kFrames; ++d) {
      EXPECT_TRUE(decoded.frames[static_cast<size_t>(d)] == reconstructions[d]) << "picture " << d;
    }
    if (row.estimatorFlags < 0) continue;
    int split = 0;
    int bSplit = 0;
    for (const MbTypePicture& picture : DebugMbTypesH264(path)) {
      for (const std::string& cells : picture.rows) {
        for (size_t k = 1; k < cells.size(); k += 2) {
          const bool partitioned = cells[k] == '-' || cells[k] == '|' || cells[k] == '+';
          if (picture.type == 'P') split += partitioned ? 1 : 0;
          if (picture.type == 'B') bSplit += partitioned ? 1 : 0;
        }
      }
    }
    EXPECT_GT(split, 0) << "no P macroblock took a 16x8 or 8x16 partition";
    EXPECT_EQ(bSplit, 0) << "B macroblocks with partitions";
  }
}

}  // namespace
}  // namespace orx::venc::test
