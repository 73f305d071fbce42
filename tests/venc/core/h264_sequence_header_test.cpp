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
