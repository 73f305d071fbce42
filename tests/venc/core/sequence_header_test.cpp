// Aspect codes and the codec-private sequence headers. The VC-1 headers are read back by a bit
// reader that follows SMPTE 421M: Annex J's STRUCT_C for the simple and main profiles, and the
// sequence and entry-point layers of the advanced profile.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/venc/common/settings_fixture.h"
#include "tests/venc/mbenc/memory_bit_stream.h"
#include "tests/venc/mbenc/test_rate_control.h"
#include "venc/core/aspect_ratio.h"
#include "venc/core/profile_level.h"
#include "venc/core/sequence_checks.h"
#include "venc/core/sequence_header.h"
#include "venc/mbenc/mb_encoder_vc1.h"

namespace {

using namespace orx::venc;
using orx::venc::test::Mpeg2Settings;

constexpr uint32_t kCpuWord = 0x3D;

TEST(SetAspectRatio, Codes) {
  struct Case {
    int codec, width, height, x, y;
    int32_t code;
  };
  const Case cases[] = {
      {CODEC_H264, 720, 480, 16, 9, 5},    // 32:27
      {CODEC_MPEG2, 720, 480, 16, 9, 3},
      {CODEC_MPEG2, 720, 576, 4, 3, 2},
      {CODEC_MPEG2, 1920, 1080, 221, 100, 4},
      {CODEC_H264, 640, 480, 4, 3, 1},     // 1:1
      {CODEC_H264, 720, 576, 4, 3, 2},     // 16:15
      {CODEC_H264, 720, 576, 16, 9, 4},    // 64:45
      {CODEC_H264, 704, 576, 4, 3, 2},     // 12:11
      {CODEC_MPEG4, 704, 576, 4, 3, 2},
      {CODEC_MPEG4, 704, 480, 4, 3, 3},    // 10:11
      {CODEC_H264, 720, 576, 2, 1, (5 << 16) | (8 << 8) | 255},   // 8:5, no entry
      {CODEC_MPEG4, 720, 576, 4, 3, (15 << 16) | (16 << 8) | 15},  // 16:15, no MPEG-4 entry
      {CODEC_H264, 1000, 998, 1, 1, 1},    // 499:500 is nearest to 1:1
      // Terms whose product with the height passes 2^31: 2304004032:1440000000 is 8:5.
      {CODEC_H264, 720, 576, 4000007, 2000000, (5 << 16) | (8 << 8) | 255},
      {CODEC_MPEG4, 720, 576, 4000007, 2000000, (5 << 16) | (8 << 8) | 15},
      // Sample aspects of terms above 99 become the nearest ratio of smaller terms, not halves
      // of each term: 120:11 (16:9 on 176x1080) is 98:9, not 10:1; 120:1 (16:9 on 16x1080) is
      // 99:1, not 60:1 (a picture shown at half the width asked); 1760:2529 is 16:23, not 11:16.
      {CODEC_H264, 176, 1080, 16, 9, (9 << 16) | (98 << 8) | 255},
      {CODEC_H264, 16, 1080, 16, 9, (1 << 16) | (99 << 8) | 255},
      {CODEC_MPEG4, 1686, 660, 16, 9, (23 << 16) | (16 << 8) | 15},
      {CODEC_MPEG1, 720, 576, 3, 1073741824, 1},  // 45 macroblock columns x 2^30: far from every code
      {CODEC_MPEG1, 352, 288, 4, 3, 8},    // 0.9157
      {CODEC_MPEG1, 352, 240, 4, 3, 12},   // 1.0950
      {CODEC_MPEG1, 720, 576, 16, 9, 3},   // 0.7031
      {CODEC_MPEG1, 720, 480, 16, 9, 6},   // 0.8437
      {CODEC_MPEG1, 320, 240, 4, 3, 1},
      {CODEC_H264, 720, 576, 0, 0, 1},
      {CODEC_MPEG2, 720, 576, 0, 9, 1},
  };
  for (const Case& c : cases) {
    EncoderSettings s = Mpeg2Settings(c.width, c.height);
    s.codec = c.codec;
    SetAspectRatio(s, c.x, c.y);
    EXPECT_EQ(s.aspectCode, c.code) << "codec " << c.codec << " " << c.width << "x" << c.height
                                    << " " << c.x << ":" << c.y;
  }
  EncoderSettings s = Mpeg2Settings();
  SetAspectRatio(s, 1920, 1080);
  EXPECT_EQ(s.aspectX, 16);
  EXPECT_EQ(s.aspectY, 9);
}

// Reads fields most significant bit first.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Read(int bits) {
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++position_) {
      EXPECT_LT(position_ / 8, size_);
      value = (value << 1) | ((data_[position_ / 8] >> (7 - position_ % 8)) & 1u);
    }
    return value;
  }
  void SkipToByte() { position_ = (position_ + 7) & ~size_t{7}; }
  size_t BytePosition() const { return position_ / 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

using Fields = std::map<std::string, uint32_t>;

Fields ReadStructC(const uint8_t* data) {
  BitReader r(data, 4);
  Fields f;
  for (const auto& [name, bits] : std::vector<std::pair<std::string, int>>{
           {"PROFILE", 2},      {"RES_SM", 2},      {"FRMRTQ_POSTPROC", 3}, {"BITRTQ_POSTPROC", 5},
           {"LOOPFILTER", 1},   {"RES_X8", 1},      {"MULTIRES", 1},        {"RES_FASTTX", 1},
           {"FASTUVMC", 1},     {"EXTENDED_MV", 1}, {"DQUANT", 2},          {"VSTRANSFORM", 1},
           {"RES_TRANSTAB", 1}, {"OVERLAP", 1},     {"SYNCMARKER", 1},      {"RANGERED", 1},
           {"MAXBFRAMES", 3},   {"QUANTIZER", 2},   {"FINTERPFLAG", 1},     {"RES_RTM_FLAG", 1}}) {
    f[name] = r.Read(bits);
  }
  return f;
}

// Reads the advanced-profile sequence header and entry-point header after their start codes.
Fields ReadAdvanced(const uint8_t* data, int size) {
  Fields f;
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(0, std::memcmp(data + 1, "\x00\x00\x01\x0F", 4));
  BitReader r(data + 5, size - 5);
  for (const auto& [name, bits] : std::vector<std::pair<std::string, int>>{
           {"PROFILE", 2},          {"LEVEL", 3},           {"COLORDIFF_FORMAT", 2},
           {"FRMRTQ_POSTPROC", 3},  {"BITRTQ_POSTPROC", 5}, {"POSTPROCFLAG", 1},
           {"MAX_CODED_WIDTH", 12}, {"MAX_CODED_HEIGHT", 12}, {"PULLDOWN", 1},
           {"INTERLACE", 1},        {"TFCNTRFLAG", 1},      {"FINTERPFLAG", 1},
           {"RESERVED", 1},         {"PSF", 1},             {"DISPLAY_EXT", 1}}) {
    f[name] = r.Read(bits);
  }
  if (f["DISPLAY_EXT"] != 0) {
    f["DISP_HORIZ_SIZE"] = r.Read(14);
    f["DISP_VERT_SIZE"] = r.Read(14);
    f["ASPECT_RATIO_FLAG"] = r.Read(1);
    if (f["ASPECT_RATIO_FLAG"] != 0) {
      f["ASPECT_RATIO"] = r.Read(4);
      if (f["ASPECT_RATIO"] == 15) {
        f["ASPECT_HORIZ_SIZE"] = r.Read(8);
        f["ASPECT_VERT_SIZE"] = r.Read(8);
      }
    }
    f["FRAMERATE_FLAG"] = r.Read(1);
    if (f["FRAMERATE_FLAG"] != 0) {
      f["FRAMERATEIND"] = r.Read(1);
      if (f["FRAMERATEIND"] == 0) {
        f["FRAMERATENR"] = r.Read(8);
        f["FRAMERATEDR"] = r.Read(4);
      } else {
        f["FRAMERATEEXP"] = r.Read(16);
      }
    }
    f["COLOR_FORMAT_FLAG"] = r.Read(1);
    if (f["COLOR_FORMAT_FLAG"] != 0) {
      f["COLOR_PRIM"] = r.Read(8);
      f["TRANSFER_CHAR"] = r.Read(8);
      f["MATRIX_COEF"] = r.Read(8);
    }
  }
  f["HRD_PARAM_FLAG"] = r.Read(1);
  EXPECT_EQ(f["HRD_PARAM_FLAG"], 0u);
  f["SEQ_STOP"] = r.Read(1);
  r.SkipToByte();
  const size_t entry = 5 + r.BytePosition();
  EXPECT_EQ(0, std::memcmp(data + entry, "\x00\x00\x01\x0E", 4));
  BitReader e(data + entry + 4, size - entry - 4);
  for (const auto& [name, bits] : std::vector<std::pair<std::string, int>>{
           {"BROKEN_LINK", 1}, {"CLOSED_ENTRY", 1}, {"PANSCAN_FLAG", 1}, {"REFDIST_FLAG", 1},
           {"LOOPFILTER", 1},  {"FASTUVMC", 1},     {"EXTENDED_MV", 1},  {"DQUANT", 2},
           {"VSTRANSFORM", 1}, {"OVERLAP", 1},      {"QUANTIZER", 2},    {"CODED_SIZE_FLAG", 1}}) {
    f[name] = e.Read(bits);
  }
  if (f["EXTENDED_MV"] != 0) f["EXTENDED_DMV"] = e.Read(1);
  f["RANGE_MAPY_FLAG"] = e.Read(1);
  f["RANGE_MAPUV_FLAG"] = e.Read(1);
  f["ENTRY_STOP"] = e.Read(1);
  e.SkipToByte();
  EXPECT_EQ(static_cast<int>(entry + 4 + e.BytePosition()), size);
  return f;
}

EncoderSettings Vc1Settings(int width, int height, int frameRateIndex, int bitRate, int m,
                            int progressive, int streamType) {
  EncoderSettings s = Mpeg2Settings(width, height, frameRateIndex, bitRate);
  s.codec = CODEC_VC1;
  s.anchorDistance = m;
  s.progressiveSequence = progressive;
  s.streamType = streamType;
  s.loopFilterMode = 2;  // let the header decide
  return s;
}

TEST(SequenceHeader, Vc1SimpleAndMainStructC) {
  struct Case {
    int width, height, rateIndex, bitRate, m;
    uint32_t profile, loopFilter, extended, maxBFrames, frameRateQ, bitRateQ;
  };
  const Case cases[] = {
      {.width = 320, .height = 240, .rateIndex = 3, .bitRate = 500000, .m = 1, .profile = 0, .loopFilter = 0,
       .extended = 0, .maxBFrames = 0, .frameRateQ = 3, .bitRateQ = 7},
      {.width = 720, .height = 576, .rateIndex = 6, .bitRate = 6000000, .m = 3, .profile = 1, .loopFilter = 1,
       .extended = 1, .maxBFrames = 2, .frameRateQ = 5, .bitRateQ = 31},
      {.width = 1920, .height = 1080, .rateIndex = 7, .bitRate = 8000000, .m = 2, .profile = 1, .loopFilter = 0,
       .extended = 1, .maxBFrames = 1, .frameRateQ = 7, .bitRateQ = 31},  // pixel rate too high for the filter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EncoderSettings s = Vc1Settings(c.width, c.height, c.rateIndex, c.bitRate, c.m, 1, 0);
    uint8_t header[kSequenceHeaderCapacity];
    ASSERT_EQ(GetSequenceHeader(s, header, kCpuWord), 4);
    Fields f = ReadStructC(header);
    EXPECT_EQ(f["PROFILE"], c.profile);
    EXPECT_EQ(f["RES_SM"], 0u);
    EXPECT_EQ(f["FRMRTQ_POSTPROC"], c.frameRateQ);
    EXPECT_EQ(f["BITRTQ_POSTPROC"], c.bitRateQ);
    EXPECT_EQ(f["LOOPFILTER"], c.loopFilter);
    EXPECT_EQ(f["RES_FASTTX"], 1u);
    EXPECT_EQ(f["FASTUVMC"], 1u);
    EXPECT_EQ(f["EXTENDED_MV"], c.extended);
    EXPECT_EQ(f["DQUANT"], c.extended);
    EXPECT_EQ(f["OVERLAP"], 1u);
    EXPECT_EQ(f["MAXBFRAMES"], c.maxBFrames);
    EXPECT_EQ(f["QUANTIZER"], 2u);
    EXPECT_EQ(f["RES_RTM_FLAG"], 1u);

    // The round trip through the header gives the same profile, level and flags.
    EncoderSettings checked = s;
    ASSERT_TRUE(CheckSequenceParams(checked, true, kCpuWord));
    EXPECT_EQ(checked.profileLevel, SelectVC1ProfileLevel(s));
    EXPECT_EQ(checked.profileLevel >> 4, static_cast<int>(c.profile));
    EXPECT_EQ(checked.loopFilter, static_cast<int>(c.loopFilter));
    EXPECT_EQ(checked.vc1MvFlags, static_cast<int>(c.extended | 2));
    EXPECT_EQ(checked.vc1Dquant, static_cast<int>(c.extended));
  }
}

// The header's LOOPFILTER is what the encoder does: a request of the settings (the component
// asks with 0) holds in the header as in the settings the header is read back into. The simple
// profile has no loop filter: a request for it leaves the header's flag and the encoder's
// filter off (a filter in the encoder's loop alone would make every decoded picture drift).
TEST(SequenceHeader, Vc1LoopFilterFollowsTheRequest) {
  struct Case {
    int width, height, bitRate, mode;
    uint32_t profile, loopFilter;
  };
  const Case cases[] = {
      {.width = 720, .height = 576, .bitRate = 6000000, .mode = 0, .profile = 1, .loopFilter = 0},
      {.width = 720, .height = 576, .bitRate = 6000000, .mode = 1, .profile = 1, .loopFilter = 1},
      {.width = 320, .height = 240, .bitRate = 500000, .mode = 0, .profile = 0, .loopFilter = 0},
      {.width = 320, .height = 240, .bitRate = 500000, .mode = 1, .profile = 0, .loopFilter = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " mode " + std::to_string(c.mode));
    EncoderSettings s = Vc1Settings(c.width, c.height, 6, c.bitRate, 1, 1, 0);
    s.loopFilterMode = c.mode;
    uint8_t header[kSequenceHeaderCapacity];
    ASSERT_EQ(GetSequenceHeader(s, header, kCpuWord), 4);
    Fields f = ReadStructC(header);
    EXPECT_EQ(f["PROFILE"], c.profile);
    EXPECT_EQ(f["LOOPFILTER"], c.loopFilter);
    EncoderSettings checked = s;
    ASSERT_TRUE(CheckSequenceParams(checked, true, kCpuWord));
    EXPECT_EQ(checked.loopFilter, static_cast<int>(c.loopFilter));
  }
}

TEST(SequenceHeader, Vc1AdvancedSequenceAndEntryPoint) {
  struct Case {
    int width, height, rateIndex, bitRate, m, progressive, streamType;
    uint32_t level, codedWidth, codedHeight;
  };
  const Case cases[] = {
      {.width = 720, .height = 576, .rateIndex = 6, .bitRate = 6000000, .m = 3, .progressive = 0, .streamType = 0,
       .level = 1, .codedWidth = 720, .codedHeight = 576},
      {.width = 1920, .height = 1080, .rateIndex = 6, .bitRate = 20000000, .m = 3, .progressive = 1, .streamType = 5,
       .level = 3, .codedWidth = 1920, .codedHeight = 1080},
      // Interlaced frames are coded in macroblock pairs: 1080 lines are 34 pairs (and decode at
      // 1080 lines), 480 lines 15, 496 lines take 16 pairs (512).
      {.width = 1920, .height = 1080, .rateIndex = 7, .bitRate = 12000000, .m = 1, .progressive = 0, .streamType = 5,
       .level = 3, .codedWidth = 1920, .codedHeight = 1080},
      {.width = 720, .height = 480, .rateIndex = 7, .bitRate = 6000000, .m = 3, .progressive = 0, .streamType = 5,
       .level = 1, .codedWidth = 720, .codedHeight = 480},
      {.width = 720, .height = 496, .rateIndex = 6, .bitRate = 6000000, .m = 3, .progressive = 0, .streamType = 0,
       .level = 1, .codedWidth = 720, .codedHeight = 512},
      // An interlaced height of 2 mod 4 holds whole chroma line pairs: 474 lines (30 rows) are
      // stated as 476.
      {.width = 720, .height = 474, .rateIndex = 7, .bitRate = 6000000, .m = 3, .progressive = 0, .streamType = 0,
       .level = 1, .codedWidth = 720, .codedHeight = 476},
      {.width = 1440, .height = 1080, .rateIndex = 11, .bitRate = 40000000, .m = 2, .progressive = 1,
       .streamType = 5, .level = 4, .codedWidth = 1440, .codedHeight = 1080},
      {.width = 200, .height = 120, .rateIndex = 6, .bitRate = 1000000, .m = 3, .progressive = 1, .streamType = 5,
       .level = 0, .codedWidth = 200, .codedHeight = 120},
      // Small enough for the simple profile, but the headers go in the stream: still advanced.
      {.width = 176, .height = 144, .rateIndex = 3, .bitRate = 500000, .m = 1, .progressive = 1, .streamType = 5,
       .level = 0, .codedWidth = 176, .codedHeight = 144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " frame rate " +
                 std::to_string(c.rateIndex));
    EncoderSettings s =
        Vc1Settings(c.width, c.height, c.rateIndex, c.bitRate, c.m, c.progressive, c.streamType);
    uint8_t header[kSequenceHeaderCapacity];
    const int size = GetSequenceHeader(s, header, kCpuWord);
    ASSERT_GT(size, 12);
    Fields f = ReadAdvanced(header, size);
    EXPECT_EQ(f["PROFILE"], 3u);
    EXPECT_EQ(f["LEVEL"], c.level);
    EXPECT_EQ(f["COLORDIFF_FORMAT"], 1u);
    EXPECT_EQ(f["POSTPROCFLAG"], 1u);
    EXPECT_EQ(f["MAX_CODED_WIDTH"], c.codedWidth / 2 - 1);
    EXPECT_EQ(f["MAX_CODED_HEIGHT"], c.codedHeight / 2 - 1);
    EXPECT_EQ(f["INTERLACE"], c.progressive ? 0u : 1u);
    EXPECT_EQ(f["PULLDOWN"], c.progressive ? 0u : 1u);
    EXPECT_EQ(f["PSF"], 0u);
    // The display size is the picture's, and its sample aspect ratio makes the display aspect
    // of the settings (4:3) exactly.
    EXPECT_EQ(f["DISPLAY_EXT"], 1u);
    EXPECT_EQ(f["DISP_HORIZ_SIZE"], static_cast<uint32_t>(c.width - 1));
    EXPECT_EQ(f["DISP_VERT_SIZE"], static_cast<uint32_t>(c.height - 1));
    EXPECT_EQ(f["ASPECT_RATIO_FLAG"], 1u);
    constexpr uint32_t kNamedSampleAspect[14][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},
                                                    {40, 33}, {24, 11}, {20, 11}, {32, 11}, {80, 33},
                                                    {18, 11}, {15, 11}, {64, 33}, {160, 99}};
    const uint32_t code = f["ASPECT_RATIO"];
    ASSERT_TRUE((code >= 1 && code <= 13) || code == 15) << code;
    const uint64_t sarW = code == 15 ? f["ASPECT_HORIZ_SIZE"] + 1 : kNamedSampleAspect[code][0];
    const uint64_t sarH = code == 15 ? f["ASPECT_VERT_SIZE"] + 1 : kNamedSampleAspect[code][1];
    EXPECT_EQ(sarW * static_cast<uint64_t>(c.width) * 3, sarH * static_cast<uint64_t>(c.height) * 4)
        << sarW << ":" << sarH;
    EXPECT_EQ(f["SEQ_STOP"], 1u);
    EXPECT_EQ(f["CLOSED_ENTRY"], 1u);
    EXPECT_EQ(f["BROKEN_LINK"], 0u);
    EXPECT_EQ(f["FASTUVMC"], c.m > 1 ? 1u : 0u);
    EXPECT_EQ(f["EXTENDED_MV"], 1u);
    EXPECT_EQ(f["DQUANT"], 1u);
    EXPECT_EQ(f["EXTENDED_DMV"], 0u);
    EXPECT_EQ(f["OVERLAP"], 1u);
    EXPECT_EQ(f["QUANTIZER"], 2u);
    EXPECT_EQ(f["ENTRY_STOP"], 1u);

    EncoderSettings checked = s;
    ASSERT_TRUE(CheckSequenceParams(checked, true, kCpuWord));
    EXPECT_EQ(checked.profileLevel, SelectVC1ProfileLevel(s));
    EXPECT_EQ(checked.loopFilter, static_cast<int>(f["LOOPFILTER"]));
    EXPECT_EQ(checked.vc1MvFlags, static_cast<int>(f["EXTENDED_MV"] | (f["FASTUVMC"] << 1)));
    EXPECT_EQ(checked.vc1Dquant, static_cast<int>(f["DQUANT"]));
    EXPECT_EQ(checked.mpeg4StyleEstimator, 1);
    EXPECT_EQ(checked.vc1Advanced, c.streamType == 5 ? 1 : 0);
  }
}

// What the VC-1 encoder writes before its first picture when it carries its headers in the
// stream (the simple and main profiles only in that test form): the settings as the encoder
// receives them (checked from the derived ones), unescaped.
std::vector<uint8_t> EncoderStreamHeaders(EncoderSettings settings) {
  orx::venc::test::MemoryBitStream out;
  orx::venc::test::TestRateControl rateControl;
  settings.bitStream = &out;
  settings.vc1Advanced = 1;
  CMBEncoder_WMV9 encoder;
  rateControl.encoder = &encoder;
  EXPECT_TRUE(encoder.Init(&settings, &rateControl));
  CPicture first{};
  first.closedGop = 1;
  encoder.WriteSequenceHeader(&first);
  encoder.WriteGopHeader(&first);
  encoder.FlushBits(true);
  std::vector<uint8_t> bytes;
  for (uint8_t b : out.AllBytes()) {
    const size_t n = bytes.size();
    if (b == 3 && n >= 2 && bytes[n - 1] == 0 && bytes[n - 2] == 0) continue;  // emulation prevention
    bytes.push_back(b);
  }
  return bytes;
}

// The sequence header the encoder writes in its stream equals the codec-private bytes the
// component hands out for the same settings: STRUCT_C for the simple and main profiles (in the
// stream after a zero byte and the sequence start code), the sequence header and entry point
// of the advanced profile after the codec-private zero byte. Rates with a peak above the
// average take BITRTQ_POSTPROC from the peak in both.
TEST(SequenceHeader, Vc1EncoderHeadersEqualTheCodecPrivateBytes) {
  struct Row {
    const char* name;
    int width, height, rateIndex, bitRate, maxBitRate, m, progressive, streamType;
  };
  const Row rows[] = {
      {.name = "simple qvga 15 fps", .width = 320, .height = 240, .rateIndex = 3, .bitRate = 500000,
       .maxBitRate = 500000, .m = 1, .progressive = 1, .streamType = 0},
      {.name = "simple 176x144 peak", .width = 176, .height = 144, .rateIndex = 6, .bitRate = 256000,
       .maxBitRate = 640000, .m = 1, .progressive = 1, .streamType = 0},
      {.name = "main pal", .width = 720, .height = 576, .rateIndex = 6, .bitRate = 6000000,
       .maxBitRate = 6000000, .m = 3, .progressive = 1, .streamType = 0},
      {.name = "main cif M 8", .width = 352, .height = 288, .rateIndex = 6, .bitRate = 1000000,
       .maxBitRate = 1000000, .m = 8, .progressive = 1, .streamType = 0},
      {.name = "main ntsc peak", .width = 720, .height = 480, .rateIndex = 7, .bitRate = 1000000,
       .maxBitRate = 1500000, .m = 1, .progressive = 1, .streamType = 0},
      {.name = "main 1080p no filter", .width = 1920, .height = 1080, .rateIndex = 7, .bitRate = 8000000,
       .maxBitRate = 8000000, .m = 2, .progressive = 1, .streamType = 0},
      {.name = "main 12.5 fps", .width = 352, .height = 288, .rateIndex = 1, .bitRate = 2000000,
       .maxBitRate = 2000000, .m = 1, .progressive = 1, .streamType = 0},
      {.name = "advanced pal", .width = 720, .height = 576, .rateIndex = 6, .bitRate = 4000000,
       .maxBitRate = 4000000, .m = 1, .progressive = 1, .streamType = 5},
      {.name = "advanced 1080p peak", .width = 1920, .height = 1080, .rateIndex = 6, .bitRate = 12000000,
       .maxBitRate = 20000000, .m = 3, .progressive = 1, .streamType = 5},
      {.name = "advanced 200x120", .width = 200, .height = 120, .rateIndex = 8, .bitRate = 1000000,
       .maxBitRate = 1000000, .m = 3, .progressive = 1, .streamType = 5},
      {.name = "advanced beyond main", .width = 352, .height = 288, .rateIndex = 6, .bitRate = 24000000,
       .maxBitRate = 24000000, .m = 1, .progressive = 1, .streamType = 0},
      // Interlaced sequences are advanced profile with either stream type (PULLDOWN, INTERLACE,
      // PSF 0, the height in macroblock pairs).
      {.name = "interlaced ntsc", .width = 720, .height = 480, .rateIndex = 7, .bitRate = 6000000,
       .maxBitRate = 6000000, .m = 3, .progressive = 0, .streamType = 0},
      {.name = "interlaced pal in-stream", .width = 720, .height = 576, .rateIndex = 6, .bitRate = 4000000,
       .maxBitRate = 4000000, .m = 1, .progressive = 0, .streamType = 5},
      {.name = "interlaced 1080", .width = 1920, .height = 1080, .rateIndex = 6, .bitRate = 15000000,
       .maxBitRate = 15000000, .m = 3, .progressive = 0, .streamType = 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EncoderSettings s = Vc1Settings(row.width, row.height, row.rateIndex, row.bitRate, row.m, row.progressive,
                                    row.streamType);
    s.maxBitRate = row.maxBitRate;
    uint8_t header[kSequenceHeaderCapacity];
    const int size = GetSequenceHeader(s, header, kCpuWord);
    EncoderSettings checked = s;
    ASSERT_TRUE(CheckSequenceParams(checked, true, kCpuWord));
    const std::vector<uint8_t> stream = EncoderStreamHeaders(checked);
    if ((checked.profileLevel & 0x30) != 0x30) {
      ASSERT_EQ(size, 4);
      ASSERT_EQ(stream.size(), 10u);
      EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x0F}));
      EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 5, stream.begin() + 9), std::vector<uint8_t>(header, header + 4));
      EXPECT_EQ(stream[9], 0x80);  // the stop bit
    } else {
      ASSERT_GT(size, 1);
      EXPECT_EQ(stream, std::vector<uint8_t>(header + 1, header + size));
    }
  }
}

// The advanced-profile sequence header states the sequence's frame rate, so that a player of
// the elementary stream need not guess one (ffprobe took 25 frames/s for every such stream): by
// the numerator and denominator codes where they name the rate, else in 1/32 frame/s steps
// (15000/1001 as its nearest step, 15). The stream's own header says the same. With no display
// aspect set the display extension still carries the rate, without an aspect ratio.
TEST(SequenceHeader, Vc1AdvancedStatesTheFrameRate) {
  struct Row {
    int rateIndex;
    uint32_t num, den;  // the rate stated
  };
  const Row rows[] = {{0, 12, 1},    {1, 25, 2},  {2, 15, 1},        {3, 15, 1},  {4, 24000, 1001},  {5, 24, 1},
                      {6, 25, 1},    {7, 30000, 1001}, {8, 30, 1}, {9, 50, 1},  {10, 60000, 1001}, {11, 60, 1}};
  constexpr uint32_t kNamedRates[8] = {0, 24, 25, 30, 50, 60, 48, 72};
  for (const bool aspect : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(aspect ? "4:3" : "no aspect") + ", frame rate " + std::to_string(row.rateIndex));
      EncoderSettings s = Vc1Settings(720, 480, row.rateIndex, 4000000, 3, 1, 5);
      if (!aspect) s.aspectX = s.aspectY = 0;
      uint8_t header[kSequenceHeaderCapacity];
      const int size = GetSequenceHeader(s, header, kCpuWord);
      ASSERT_GT(size, 12);
      Fields f = ReadAdvanced(header, size);
      ASSERT_EQ(f["DISPLAY_EXT"], 1u);
      EXPECT_EQ(f["DISP_HORIZ_SIZE"], 719u);
      EXPECT_EQ(f["DISP_VERT_SIZE"], 479u);
      EXPECT_EQ(f["ASPECT_RATIO_FLAG"], aspect ? 1u : 0u);
      ASSERT_EQ(f["FRAMERATE_FLAG"], 1u);
      uint64_t num = 0;
      uint64_t den = 1;
      if (f["FRAMERATEIND"] != 0) {
        num = f["FRAMERATEEXP"] + 1u;
        den = 32;
      } else {
        ASSERT_GE(f["FRAMERATENR"], 1u);
        ASSERT_LE(f["FRAMERATENR"], 7u);
        ASSERT_GE(f["FRAMERATEDR"], 1u);
        ASSERT_LE(f["FRAMERATEDR"], 2u);
        num = kNamedRates[f["FRAMERATENR"]] * 1000u;
        den = f["FRAMERATEDR"] == 1 ? 1000 : 1001;
      }
      EXPECT_EQ(num * row.den, den * row.num) << num << "/" << den;
      EncoderSettings checked = s;
      ASSERT_TRUE(CheckSequenceParams(checked, true, kCpuWord));
      EXPECT_EQ(EncoderStreamHeaders(checked), std::vector<uint8_t>(header + 1, header + size));
    }
  }
}

// The advanced-profile sequence header states the settings' colour words, so that a player
// decodes a high-definition picture with the BT.709 matrix it was coded with (without them
// ffmpeg took BT.601 and showed 75% green as 15/223/5). Words that say nothing (all
// "unspecified", or no code) are left out. The stream's own header says the same.
TEST(SequenceHeader, Vc1AdvancedStatesTheColourWords) {
  struct Row {
    const char* name;
    int width, height;
    int primaries, transfer, matrix;
    bool aspect;
    uint32_t flag;  // COLOR_FORMAT_FLAG
  };
  const Row rows[] = {
      {"BT.601 at 720x480", 720, 480, 6, 6, 6, true, 1},
      {"BT.709 at 1920x1080", 1920, 1080, 1, 1, 1, true, 1},
      {"BT.709 at 1280x720 without an aspect", 1280, 720, 1, 1, 1, false, 1},
      {"all unspecified", 1280, 720, 2, 2, 2, true, 0},
      {"no codes", 1280, 720, 0, 0, 0, true, 0},
      {"all unspecified, without an aspect", 1280, 720, 2, 2, 2, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EncoderSettings s = Vc1Settings(row.width, row.height, 7, 8000000, 1, 1, 5);
    s.colourPrimaries = row.primaries;
    s.transferCharacteristics = row.transfer;
    s.matrixCoefficients = row.matrix;
    if (!row.aspect) s.aspectX = s.aspectY = 0;
    uint8_t header[kSequenceHeaderCapacity];
    const int size = GetSequenceHeader(s, header, kCpuWord);
    ASSERT_GT(size, 12);
    Fields f = ReadAdvanced(header, size);
    ASSERT_EQ(f["DISPLAY_EXT"], 1u);
    EXPECT_EQ(f["COLOR_FORMAT_FLAG"], row.flag);
    if (row.flag != 0) {
      EXPECT_EQ(f["COLOR_PRIM"], static_cast<uint32_t>(row.primaries));
      EXPECT_EQ(f["TRANSFER_CHAR"], static_cast<uint32_t>(row.transfer));
      EXPECT_EQ(f["MATRIX_COEF"], static_cast<uint32_t>(row.matrix));
    }
    EncoderSettings checked = s;
    ASSERT_TRUE(CheckSequenceParams(checked, true, kCpuWord));
    EXPECT_EQ(EncoderStreamHeaders(checked), std::vector<uint8_t>(header + 1, header + size));
  }
}

TEST(SequenceHeader, Vc1RateFieldsAndOtherCodecs) {
  EncoderSettings s = Vc1Settings(720, 480, 7, 8000000, 3, 1, 0);
  uint8_t header[kSequenceHeaderCapacity];
  ASSERT_EQ(GetSequenceHeader(s, header, kCpuWord), 4);
  Fields f = ReadStructC(header);
  EXPECT_EQ(f["FRMRTQ_POSTPROC"], 7u);
  EXPECT_EQ(f["BITRTQ_POSTPROC"], 31u);
  for (int codec : {CODEC_MPEG1, CODEC_MPEG2, CODEC_KALDER, CODEC_MPEG4}) {
    EncoderSettings other = Mpeg2Settings();
    other.codec = codec;
    std::memset(header, 0xAB, sizeof header);
    EXPECT_EQ(GetSequenceHeader(other, header, kCpuWord), 0) << codec;
    EXPECT_EQ(header[0], 0xAB) << codec;  // nothing written
  }
}

}  // namespace
