// The H.264 codec-private header: the access unit delimiter and parameter sets that the
// component puts into its output format equal, byte for byte, those an encoder of the same
// settings writes into its stream; ffmpeg reads each header; a header asked for between two
// pictures leaves the stream as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/mbenc/h264_level_limits.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/preprocessor.h"
#include "venc/core/sequence_header.h"
#include "venc/core/video_encoder.h"
#include "venc/dsp/cpu_features.h"

namespace orx::venc {
namespace {

using test::EncodeRamp;
using test::H264Settings;
using test::NalUnits;

const std::vector<uint8_t>* FirstOfType(const std::vector<std::vector<uint8_t>>& units, int type) {
  for (const auto& u : units) {
    if (!u.empty() && (u[0] & 31) == type) return &u;
  }
  return nullptr;
}

TEST(H264SequenceHeader, EqualsTheStreamsParameterSets) {
  struct Case {
    const char* name;
    int width, height, frameRateIndex, streamType;
  };
  std::vector<Case> cases;
  // Every frame rate: the 32-bit timing fields meet every alignment of their zero bytes.
  static const char* const kRates[12] = {"12",    "12.5", "14.985", "15", "23.976", "24",
                                         "25",    "29.97", "30",     "50", "59.94",  "60"};
  for (int r = 0; r < 12; ++r) cases.push_back({kRates[r], 352, 288, r, 0});
  cases.push_back({"712x580, cropped", 712, 580, 6, 0});
  cases.push_back({"1366x768 at 29.97", 1366, 768, 7, 0});
  cases.push_back({"720x576, stream type 5 (delimiters, HRD)", 720, 576, 6, 5});
  cases.push_back({"720x480, stream type 7", 720, 480, 7, 7});
  std::vector<uint8_t> all;  // every header, one after the other, for one ffmpeg run
  std::vector<int64_t> timeScales;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EncoderSettings s = H264Settings(c.width, c.height, c.frameRateIndex, c.streamType,
                                   c.width >= 1280 ? 8000000 : 2000000);
    uint8_t header[kSequenceHeaderCapacity];
    const int length = GetSequenceHeader(s, header, dsp::GetCpuFeatures());
    ASSERT_GT(length, 0);
    const std::vector<uint8_t> headerBytes(header, header + length);
    const auto headerUnits = NalUnits(headerBytes);
    const bool delimited = c.streamType == 5 || c.streamType == 7;
    ASSERT_EQ(headerUnits.size(), delimited ? 3u : 2u);
    if (delimited) {
      EXPECT_EQ(headerUnits[0], (std::vector<uint8_t>{0x09, 0x10}));
    }
    EXPECT_EQ(headerUnits[headerUnits.size() - 2][0] & 31, 7);
    EXPECT_EQ(headerUnits.back()[0] & 31, 8);

    const auto streamUnits = NalUnits(EncodeRamp(s, 1));
    const auto* sps = FirstOfType(streamUnits, 7);
    const auto* pps = FirstOfType(streamUnits, 8);
    ASSERT_NE(sps, nullptr);
    ASSERT_NE(pps, nullptr);
    EXPECT_EQ(headerUnits[headerUnits.size() - 2], *sps);
    EXPECT_EQ(headerUnits.back(), *pps);

    all.insert(all.end(), headerBytes.begin(), headerBytes.end());
    timeScales.push_back(2 * int64_t{kFrameRateTable[c.frameRateIndex].rateX1000});
  }

  // ffmpeg reads every set to its stop bit, with the timing fields as written (a header
  // without pictures writes no output, which ffmpeg then reports: only the reading counts).
  const std::string path = orx::test::MakeTempDir("h264-header") + "/headers.264";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(all.data(), 1, all.size(), f);
  std::fclose(f);
  const orx::test::ProcessResult run = orx::test::RunProcess(
      {"ffmpeg", "-hide_banner", "-loglevel", "debug", "-f", "h264", "-i", path, "-c:v", "copy",
       "-bsf:v", "trace_headers", "-f", "null", "-"});
  const std::string log = run.out + run.err;
  size_t stops = 0;
  for (size_t at = log.find("rbsp_stop_one_bit"); at != std::string::npos;
       at = log.find("rbsp_stop_one_bit", at + 1)) {
    ++stops;
  }
  EXPECT_EQ(stops, 2 * cases.size()) << log;
  EXPECT_EQ(log.find("Failed to read"), std::string::npos) << log;
  std::vector<int64_t> read;
  for (size_t at = log.find("time_scale"); at != std::string::npos; at = log.find("time_scale", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    read.push_back(std::stoll(line.substr(line.rfind('=') + 1)));
  }
  EXPECT_EQ(read, timeScales);
}

// The HRD parameters of a stream type 5 header, read by ffmpeg's header trace, keep within the
// level the same header states (Table A-1 MaxBR and MaxCPB, times 1500 bits for the High
// profile's NAL HRD, 1200 for the others), however far the asked rate is from it.
TEST(H264SequenceHeader, DeclaredHrdKeepsWithinItsLevel) {
  struct Row {
    const char* name;
    int width, height, progressive, bitRate;
    int64_t declared;  // bit/s
  };
  const Row rows[] = {
      {"720x576 at 6 Mbit/s", 720, 576, 1, 6000000, 6000000},
      {"720x576 at 50 Mbit/s", 720, 576, 1, 50000000, 50000000},
      {"1920x1080 at 100 Mbit/s", 1920, 1080, 1, 100000000, 50000000},
      {"1920x1080 interlaced at 90 Mbit/s", 1920, 1080, 0, 90000000, 50000000},
      {"352x288 at 40 bit/s", 352, 288, 1, 40, 64},
  };
  std::vector<uint8_t> all;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EncoderSettings s = H264Settings(row.width, row.height, 6, 5, row.bitRate);
    s.progressiveSequence = row.progressive;
    uint8_t header[kSequenceHeaderCapacity];
    const int length = GetSequenceHeader(s, header, dsp::GetCpuFeatures());
    ASSERT_GT(length, 0);
    all.insert(all.end(), header, header + length);
  }
  const std::string path = orx::test::MakeTempDir("h264-header") + "/hrd.264";
  ASSERT_TRUE(test::WriteBytes(path, all));
  std::string log;
  const std::vector<test::TraceField> trace = test::TraceH264Headers(path, &log);
  const std::string sps = "Sequence Parameter Set";
  const std::vector<int64_t> profiles = test::FieldValues(trace, "profile_idc", sps);
  const std::vector<int64_t> levels = test::FieldValues(trace, "level_idc", sps);
  const std::vector<int64_t> rates = test::FieldValues(trace, "bit_rate_value_minus1[0]", sps);
  const std::vector<int64_t> buffers = test::FieldValues(trace, "cpb_size_value_minus1[0]", sps);
  constexpr size_t kRows = std::size(rows);
  ASSERT_EQ(profiles.size(), kRows) << log.substr(0, 3000);
  ASSERT_EQ(levels.size(), kRows);
  ASSERT_EQ(rates.size(), kRows);
  ASSERT_EQ(buffers.size(), kRows);
  for (size_t r = 0; r < kRows; ++r) {
    SCOPED_TRACE(rows[r].name);
    const test::H264LevelRow* limits = test::FindH264Level(levels[r]);
    ASSERT_NE(limits, nullptr) << "level_idc " << levels[r];
    const int64_t factor = profiles[r] == 100 ? 1500 : 1200;
    const int64_t declaredRate = (rates[r] + 1) * 64;
    EXPECT_EQ(declaredRate, rows[r].declared);
    EXPECT_LE(declaredRate, factor * limits->maxBrKbit) << "level_idc " << levels[r];
    EXPECT_LE((buffers[r] + 1) * 16, factor * limits->maxCpbKbit) << "level_idc " << levels[r];
  }
}

// The level a header states holds the sequence it announces, read back by ffmpeg's header
// trace: the coded frame (MaxFS, and each side within the square root of 8 x MaxFS), the
// macroblock rate at the VUI frame rate (MaxMBPS) and the reference frames in the level's
// picture buffer (MaxDpbMbs). Frames beyond level 4.2's 8704 macroblocks, up to the encoders'
// 4080x4080, take the levels 5 and 6 that hold them.
TEST(H264SequenceHeader, DeclaredLevelHoldsTheSequence) {
  struct Row {
    const char* name;
    int width, height, frameRateIndex, bitRate;
  };
  const Row rows[] = {
      {"16x16 at 25", 16, 16, 6, 64000},
      {"4080x16 at 25", 4080, 16, 6, 2000000},
      {"1920x1080 at 60", 1920, 1080, 11, 20000000},
      {"2048x1088 at 25", 2048, 1088, 6, 20000000},
      {"2560x1600 at 30", 2560, 1600, 8, 20000000},
      {"3840x2160 at 29.97", 3840, 2160, 7, 40000000},
      {"4080x2304 at 25", 4080, 2304, 6, 40000000},
      {"4080x2304 at 60", 4080, 2304, 11, 40000000},
      {"4080x4080 at 25", 4080, 4080, 6, 40000000},
  };
  std::vector<uint8_t> all;
  for (const Row& row : rows) {
    const EncoderSettings s = H264Settings(row.width, row.height, row.frameRateIndex, 0, row.bitRate);
    uint8_t header[kSequenceHeaderCapacity];
    const int length = GetSequenceHeader(s, header, dsp::GetCpuFeatures());
    ASSERT_GT(length, 0) << row.name;
    all.insert(all.end(), header, header + length);
  }
  const std::string path = orx::test::MakeTempDir("h264-header") + "/levels.264";
  ASSERT_TRUE(test::WriteBytes(path, all));
  std::string log;
  const std::vector<test::TraceField> trace = test::TraceH264Headers(path, &log);
  const std::string sps = "Sequence Parameter Set";
  auto field = [&](const char* name) { return test::FieldValues(trace, name, sps); };
  const std::vector<int64_t> levels = field("level_idc");
  const std::vector<int64_t> widths = field("pic_width_in_mbs_minus1");
  const std::vector<int64_t> heights = field("pic_height_in_map_units_minus1");
  const std::vector<int64_t> references = field("max_num_ref_frames");
  const std::vector<int64_t> ticks = field("num_units_in_tick");
  const std::vector<int64_t> scales = field("time_scale");
  constexpr size_t kRows = std::size(rows);
  ASSERT_EQ(levels.size(), kRows) << log.substr(0, 3000);
  ASSERT_EQ(widths.size(), kRows);
  ASSERT_EQ(heights.size(), kRows);
  ASSERT_EQ(references.size(), kRows);
  ASSERT_EQ(ticks.size(), kRows);
  ASSERT_EQ(scales.size(), kRows);
  for (size_t r = 0; r < kRows; ++r) {
    SCOPED_TRACE(rows[r].name);
    const test::H264LevelRow* limits = test::FindH264Level(levels[r]);
    ASSERT_NE(limits, nullptr) << "level_idc " << levels[r];
    const int64_t mbCols = widths[r] + 1;
    const int64_t mbRows = heights[r] + 1;  // progressive: map units are macroblock rows
    // Frames a second: one tick is a field period.
    const double frameRate = static_cast<double>(scales[r]) / (2.0 * static_cast<double>(ticks[r]));
    test::ExpectLevelHoldsFrames(*limits, mbCols, mbRows, frameRate);
    EXPECT_LE(references[r] * mbCols * mbRows, limits->maxDpbMbs) << "level_idc " << levels[r];
  }
}

TEST(H264SequenceHeader, ARequestBetweenPicturesLeavesTheStreamAlone) {
  const EncoderSettings s = H264Settings(352, 288, 6, 0, 1500000);
  EncoderSettings other = H264Settings(720, 576, 7, 5, 6000000);
  other.progressiveSequence = 0;
  const std::vector<uint8_t> plain = EncodeRamp(s, 4);
  const std::vector<uint8_t> asked = EncodeRamp(s, 4, &other);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain, asked);
}

// An interlaced sequence whose settings ask for the in-loop filter opens and is coded as
// macroblock pairs that the encoder deblocks as the decoder does: its parameter sets announce
// adaptive frame/field coding and leave the filter on, and every picture decodes strictly.
TEST(H264SequenceHeader, InterlacedSequencesOpenWithTheLoopFilter) {
  EncoderSettings s = H264Settings(720, 576, 6, 0, 4000000);
  s.progressiveSequence = 0;
  s.loopFilterMode = 1;
  constexpr int kFrames = 6;
  const std::vector<uint8_t> stream = EncodeRamp(s, kFrames);
  ASSERT_FALSE(stream.empty());
  const std::string path = orx::test::MakeTempDir("h264_interlaced_filter") + "/stream.264";
  ASSERT_TRUE(test::WriteBytes(path, stream));
  std::string errors;
  EXPECT_EQ(test::StrictlyDecodedPictures(path, "h264", &errors), kFrames) << errors;
  const std::vector<test::TraceField> trace = test::TraceH264Headers(path);
  const std::vector<int64_t> adaptive = test::FieldValues(trace, "mb_adaptive_frame_field_flag");
  ASSERT_FALSE(adaptive.empty());
  for (int64_t v : adaptive) EXPECT_EQ(v, 1);
  const std::vector<int64_t> control = test::FieldValues(trace, "deblocking_filter_control_present_flag");
  ASSERT_FALSE(control.empty());
  for (int64_t v : control) EXPECT_EQ(v, 0);  // no slice turns the filter off
}

}  // namespace
}  // namespace orx::venc
