// VC-1 edge cases as tables of small encodes: the sequence and picture headers (read back field
// by field by the tests' picture-header reader), the picture parameters the encoder chose, and
// macroblocks whose bits in the stream are checked against the code words they must be, each
// stream decoded strictly by ffmpeg to the reconstruction byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/venc/mbenc/bit_model.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/scripted_vc1_encoder.h"
#include "tests/venc/mbenc/small_pictures.h"
#include "tests/venc/mbenc/vc1_header_reader.h"
#include "venc/mbenc/vc1_tables.h"

namespace orx::venc::test::vc1_edges {
namespace {

enum class Profile { kSimple, kMain, kAdvanced };

void ApplyProfile(EncoderSettings& s, Profile profile) {
  if (profile == Profile::kSimple) {
    s.profileLevel = 0x01;
    s.vc1MvFlags = 2;
    s.vc1Dquant = 0;
    s.loopFilter = 0;
  } else if (profile == Profile::kAdvanced) {
    s.profileLevel = 0x31;
    s.vc1Advanced = 1;
    s.mpeg4StyleEstimator = 1;
  }
}

Vc1SequenceSyntax SyntaxOf(Profile profile, int m) {
  Vc1SequenceSyntax s;
  s.advanced = profile == Profile::kAdvanced;
  s.maxBFrames = std::clamp(m - 1, 0, 7);
  s.extendedMv = profile != Profile::kSimple;
  s.dquant = profile == Profile::kSimple ? 0 : 1;
  return s;
}

// Each picture's header, by display number.
std::map<int, Vc1PictureHeader> Headers(const EncodeRun& run, Profile profile, int m) {
  std::map<int, Vc1PictureHeader> headers;
  const Vc1SequenceSyntax syntax = SyntaxOf(profile, m);
  const std::vector<std::vector<uint8_t>> pictures =
      profile == Profile::kAdvanced ? Vc1AdvancedFrames(run.stream) : run.pictureBytes;
  for (size_t i = 0; i < pictures.size() && i < run.displayNumbers.size(); ++i) {
    headers[run.displayNumbers[i]] = ReadVc1PictureHeader(pictures[i], syntax);
  }
  return headers;
}

// ---- sequence headers ----

// The advanced sequence header's bits after its start code, as the encoder writes them.
std::string SequenceBits(EncoderSettings settings) {
  MemoryBitStream out;
  TestRateControl rateControl;
  settings.bitStream = &out;
  settings.vc1Advanced = 1;
  TestWmv9Encoder encoder;
  rateControl.encoder = &encoder;
  EXPECT_TRUE(encoder.Init(&settings, &rateControl));
  CPicture first{};
  first.closedGop = 1;
  encoder.WriteSequenceHeader(&first);
  encoder.FlushBits(true);
  std::vector<uint8_t> stream = out.AllBytes();
  stream.insert(stream.end(), {0, 0, 1, 0x0D});  // Vc1AdvancedFrames reads frames: make it one
  stream[3] = 0x0D;
  const std::vector<std::vector<uint8_t>> payload = Vc1AdvancedFrames(stream);
  std::string bits;
  if (payload.empty()) return bits;
  for (uint8_t byte : payload[0]) {
    for (int b = 7; b >= 0; --b) bits.push_back(((byte >> b) & 1) ? '1' : '0');
  }
  return bits;
}

// The advanced sequence header's fields: FRMRTQ_POSTPROC, BITRTQ_POSTPROC, the coded size, and
// PULLDOWN and INTERLACE.
TEST(Vc1Edges, AdvancedSequenceHeaderFields) {
  struct Row {
    const char* name;
    int width, height, rateIndex, bitRate;
    bool progressive;
    const char* frameRateQ;
    const char* bitRateQ;
    int codedWidth, codedHeight;  // the fields, half the size minus one
    const char* pulldownInterlace;
  };
  const Row rows[] = {
      {.name = "29.97 frames/s at 6 Mbit/s", .width = 352, .height = 288, .rateIndex = 7, .bitRate = 6000000,
       .progressive = true, .frameRateQ = "111", .bitRateQ = "11111", .codedWidth = 175, .codedHeight = 143,
       .pulldownInterlace = "00"},
      {.name = "720x480 interlaced", .width = 720, .height = 480, .rateIndex = 7, .bitRate = 4000000,
       .progressive = false, .frameRateQ = "111", .bitRateQ = "11111", .codedWidth = 359, .codedHeight = 239,
       .pulldownInterlace = "11"},
      {.name = "720x576 progressive", .width = 720, .height = 576, .rateIndex = 6, .bitRate = 1000000,
       .progressive = true, .frameRateQ = "101", .bitRateQ = "01111", .codedWidth = 359, .codedHeight = 287,
       .pulldownInterlace = "00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryBitStream unused;
    EncoderSettings s = MakeSettings(CODEC_VC1, row.width, row.height, &unused);
    ApplyProfile(s, Profile::kAdvanced);
    s.frameRateIndex = row.rateIndex;
    s.bitRate = s.maxBitRate = row.bitRate;
    s.progressiveSequence = row.progressive ? 1 : 0;
    const std::string bits = SequenceBits(s);
    // PROFILE 2, LEVEL 3, COLORDIFF_FORMAT 2, FRMRTQ_POSTPROC 3, BITRTQ_POSTPROC 5,
    // POSTPROCFLAG 1, MAX_CODED_WIDTH 12, MAX_CODED_HEIGHT 12, PULLDOWN 1, INTERLACE 1.
    ASSERT_GE(bits.size(), 42u);
    EXPECT_EQ(bits.substr(7, 3), row.frameRateQ);
    EXPECT_EQ(bits.substr(10, 5), row.bitRateQ);
    EXPECT_EQ(std::stoi(bits.substr(16, 12), nullptr, 2), row.codedWidth);
    EXPECT_EQ(std::stoi(bits.substr(28, 12), nullptr, 2), row.codedHeight);
    EXPECT_EQ(bits.substr(40, 2), row.pulldownInterlace);
  }
}

// ---- picture headers and parameters ----

struct Expect {
  int display;
  const char* field;  // a header field, or a picture parameter in lower case
  std::string value;  // bits (header fields), a number (parameters), or "absent"
};

struct HeaderRow {
  const char* name;
  Profile profile = Profile::kMain;
  int width = 64, height = 48;
  int frames = 4, n = 15, m = 1;
  std::map<int, Vc1ScriptPicture> pictures = {};  // quantisers, spreads, statistics, vectors
  std::vector<Expect> expect = {};
};

std::string Parameter(const Vc1WriterLog::Picture& p, const std::string& name) {
  const std::map<std::string, int> values = {
      {"pquant", p.pquant},         {"altpquant", p.altPquant},       {"dquantframe", p.dquantFrame},
      {"overlap", p.overlapOn},     {"intraoffset", p.intraOffset},   {"esclevelsize", p.escLevelSize},
      {"cbptab", p.cbpTab},         {"mvtab", p.mvTab},               {"dctab", p.dcTab},
  };
  const auto found = values.find(name);
  return found == values.end() ? "?" : std::to_string(found->second);
}

// A picture with the given quantiser and statistics (S, C, NI) and no scripted macroblocks.
Vc1ScriptPicture At(int quantiser, int spread = 0, int64_t totalCost = 0, int64_t intraCost = 0, int intraMbs = 0) {
  Vc1ScriptPicture p;
  p.quantiser = quantiser;
  p.spread = spread;
  p.totalCost = totalCost;
  p.intraCost = intraCost;
  p.intraMbs = intraMbs;
  return p;
}

// One unit u = 2 x macroblocks x quantiser of a 64x48 picture.
constexpr int64_t U(int quantiser) { return 2 * 12 * quantiser; }

std::vector<HeaderRow> HeaderRows() {
  std::vector<HeaderRow> rows;
  // No FCM, TFF, RFF or UVSAMP bits in a progressive advanced sequence: every field read in the
  // progressive syntax lands where the encoder put it. BFRACTION of M 3: 001 and 010.
  rows.push_back({.name = "advanced_progressive_has_no_interlace_fields", .profile = Profile::kAdvanced,
                  .frames = 4, .m = 3,
                  .pictures = {{0, At(6)}, {1, At(6)}, {2, At(6)}, {3, At(6)}},
                  .expect = {{0, "TYPE", "I"}, {0, "PQINDEX", "00110"}, {0, "TRANSDCTAB", "1"},
                             {1, "TYPE", "B"}, {1, "PQINDEX", "00110"}, {1, "CBPTAB", "11"}, {1, "MVTAB", "00"},
                             {3, "TYPE", "P"}, {3, "PQINDEX", "00110"}, {3, "CBPTAB", "11"}, {3, "MVTAB", "00"},
                             {3, "TRANSDCTAB", "1"}, {1, "BFRACTION", "001"}, {2, "BFRACTION", "010"}}});
  // Quantiser 8: HALFQP present, CONDOVER in advanced I pictures, overlap off and an escape level
  // size of 7; quantiser 9: neither bit, overlap on in I and P pictures, never in B pictures. An
  // advanced I picture takes the intra offset 128.
  for (int q : {8, 9}) {
    const std::string bit = q == 8 ? "0" : "absent";
    rows.push_back({.name = q == 8 ? "quantiser_8_advanced" : "quantiser_9_advanced", .profile = Profile::kAdvanced,
                    .frames = 4, .m = 3,
                    .pictures = {{0, At(q)}, {1, At(q)}, {2, At(q)}, {3, At(q)}},
                    .expect = {{0, "HALFQP", bit}, {0, "CONDOVER", bit}, {3, "HALFQP", bit}, {1, "HALFQP", bit},
                               {0, "TRANSDCTAB", "1"}, {3, "CBPTAB", "11"}, {1, "CBPTAB", "11"},
                               {0, "overlap", q == 8 ? "0" : "1"}, {3, "overlap", q == 8 ? "0" : "1"},
                               {1, "overlap", "0"}, {0, "esclevelsize", "7"}, {0, "intraoffset", "128"}}});
  }
  // The alternative quantiser 7 above the picture's: PQDIFF 110; the step clamped to 1..7 (a
  // spread of 0 gives 1); at quantiser 31 no two-level quantiser, VOPDQUANT the single bit 0.
  rows.push_back({.name = "alternative_quantiser_steps", .frames = 5,
                  .pictures = {{0, At(4)}, {1, At(4, 14)}, {2, At(4, 30)}, {3, At(31, 14)}, {4, At(10, 0)}},
                  .expect = {{1, "DQUANTFRM", "1"}, {1, "DQPROFILE", "11"}, {1, "DQBILEVEL", "1"},
                             {1, "PQDIFF", "110"}, {1, "altpquant", "11"}, {2, "PQDIFF", "110"},
                             {2, "altpquant", "11"}, {3, "DQUANTFRM", "0"}, {3, "PQDIFF", "absent"},
                             {3, "dquantframe", "0"}, {0, "DQUANTFRM", "absent"}, {4, "PQDIFF", "000"},
                             {4, "altpquant", "11"}}});
  // The intra sample offset: 0 only in simple and main profile I pictures without overlap.
  rows.push_back({.name = "intra_offset_main", .frames = 4, .n = 2,
                  .pictures = {{0, At(8)}, {1, At(8)}, {2, At(9)}, {3, At(9)}},
                  .expect = {{0, "intraoffset", "0"}, {1, "intraoffset", "128"}, {2, "intraoffset", "128"},
                             {3, "intraoffset", "128"}, {2, "TYPE", "I"}}});
  // CBPTAB from the total cost: 0 from 95u, 3 below 65u, else 2; TRANSDCTAB 1 without intra
  // macroblocks.
  rows.push_back({.name = "pattern_table_from_the_cost", .frames = 4,
                  .pictures = {{0, At(4)}, {1, At(4, 0, 95 * U(4))}, {2, At(4, 0, 65 * U(4) - 1)},
                               {3, At(4, 0, 70 * U(4))}},
                  .expect = {{1, "CBPTAB", "00"}, {1, "cbptab", "0"}, {2, "CBPTAB", "11"}, {3, "CBPTAB", "10"},
                             {1, "TRANSDCTAB", "1"}, {1, "dctab", "1"}}});
  // BFRACTION of M 5 (positions 3 and 4: 1110000, 1110001) and M 4 (position 2: 000).
  rows.push_back({.name = "b_fractions_m5", .frames = 6, .m = 5,
                  .expect = {{3, "BFRACTION", "1110000"}, {4, "BFRACTION", "1110001"}}});
  rows.push_back({.name = "b_fractions_m4", .frames = 5, .m = 4, .expect = {{2, "BFRACTION", "000"}}});
  // A P picture with a vertical vector beyond 64 half samples needs MVRANGE 10; the B pictures
  // after it write at least that.
  {
    HeaderRow row{.name = "b_pictures_keep_the_anchor_vector_range", .height = 112, .frames = 4, .m = 3};
    Vc1ScriptPicture p3 = At(6);
    p3.mbs.resize(4 * 7);
    p3.mbs[1].forward = {0, 66};
    row.pictures = {{3, p3}};
    row.expect = {{3, "MVRANGE", "10"}, {1, "MVRANGE", "10"}, {2, "MVRANGE", "10"}};
    rows.push_back(row);
  }
  return rows;
}

void PrintTo(const HeaderRow& row, std::ostream* out) { *out << row.name; }

class Vc1HeaderEdges : public testing::TestWithParam<HeaderRow> {};

TEST_P(Vc1HeaderEdges, FieldsAndParameters) {
  const HeaderRow& row = GetParam();
  EncodeSetup setup = MakeSetup(CODEC_VC1, row.width, row.height, row.frames, row.n, row.m, 6);
  const orx::test::RawVideo video = DrawVideo(row.width, row.height, row.frames, Texture);
  setup.video = &video;
  const Profile profile = row.profile;
  setup.adjustSettings = [profile](EncoderSettings& s) { ApplyProfile(s, profile); };
  Vc1WriterLog log;
  UseVc1Script(setup, &row.pictures, &log, (row.width + 15) / 16);
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  CheckDecodesToReconstruction(run, row.name, 45.0, true);
  const std::map<int, Vc1PictureHeader> headers = Headers(run, profile, row.m);
  for (const auto& [display, header] : headers) EXPECT_EQ(header.error, "") << "picture " << display;
  for (const Expect& e : row.expect) {
    SCOPED_TRACE(std::string("picture ") + std::to_string(e.display) + " " + e.field);
    const std::string name = e.field;
    if (std::islower(static_cast<unsigned char>(name[0]))) {
      ASSERT_TRUE(log.pictures.count(e.display));
      EXPECT_EQ(Parameter(log.pictures.at(e.display), name), e.value);
    } else {
      ASSERT_TRUE(headers.count(e.display));
      EXPECT_EQ(headers.at(e.display).Get(name), e.value);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vc1, Vc1HeaderEdges, testing::ValuesIn(HeaderRows()),
                         [](const testing::TestParamInfo<HeaderRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orx::venc::test::vc1_edges
