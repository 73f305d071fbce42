// VC-1 edge cases as tables of small encodes: the sequence and picture headers (read back field
// by field by the tests' picture-header reader), the picture parameters the encoder chose, and
// macroblocks whose bits in the stream are checked against the code words they must be, each
// stream decoded strictly by ffmpeg to the reconstruction byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/venc/mbenc/code_table_files.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/scripted_mpeg4_encoder.h"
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
      // Interlaced heights of 2 mod 4 are stated in whole chroma line pairs: 474 as 476.
      {.name = "720x474 interlaced", .width = 720, .height = 474, .rateIndex = 7, .bitRate = 4000000,
       .progressive = false, .frameRateQ = "111", .bitRateQ = "11111", .codedWidth = 359, .codedHeight = 237,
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
  ORX_RELEASE_ONLY();  // a table of encodes; the sweeps run these paths under the sanitizers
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

// ---- entropy coding: calls and the bits they write ----

// The code word of the row of a code-table file whose columns hold the given values.
std::string CsvCode(const std::string& file, const std::map<std::string, std::string>& match) {
  for (const auto& row : CodeTableCsv("vc1", file)) {
    bool all = true;
    for (const auto& [column, value] : match) all = all && row.at(column) == value;
    if (all) return row.at("code_bin");
  }
  ADD_FAILURE() << "no row of " << file << " matches";
  return "?";
}

std::string BinaryOf(int value, int bits) {
  std::string s;
  for (int b = bits - 1; b >= 0; --b) s.push_back(((value >> b) & 1) ? '1' : '0');
  return s;
}

std::string WrittenBits(MemoryBitStream& out, CMBEncoder& encoder, int bits) {
  encoder.FlushBits(true);
  std::string s;
  for (uint8_t byte : out.AllBytes()) s += BinaryOf(byte, 8);
  return s.substr(0, static_cast<size_t>(bits));
}

struct VlcRow {
  const char* name;
  std::function<void(TestWmv9Encoder&)> call;
  std::string bits;
};

std::vector<VlcRow> VlcRows() {
  std::vector<VlcRow> rows;
  const std::string escape3 = CsvCode("ac-3-low-motion-inter.csv", {{"kind", "escape"}});
  // Two mode-3 escapes in a block (low-motion inter set, level 100 at run 0, then level -90 at
  // run 2 last) at quantiser 10: the first one's sizes, ESCLVLSZ 000001 (7 bits) and ESCRUNSZ 11,
  // without the two-level quantiser, 111 with it; the second without sizes.
  for (const bool twoLevel : {false, true}) {
    rows.push_back({.name = twoLevel ? "escape_mode_3_sizes_with_two_level_quantiser" : "escape_mode_3_sizes",
                    .call = [twoLevel](TestWmv9Encoder& e) {
                      e.pquant_ = 10;
                      e.escLevelSize_ = 7;
                      e.escRunSize_ = 6;
                      e.escSizesSent_ = 0;
                      e.dquantFrame_ = twoLevel ? 15 : 0;
                      int16_t block[64] = {};
                      const uint8_t* scan = Vc1ScanRaster(0);  // raster order positions are fine here
                      block[scan[0]] = 100;
                      block[scan[3]] = -90;
                      e.PutBlockCoefficients(block, scan, 0, 3, 3);
                    },
                    .bits = escape3 + "00" + "0" + (twoLevel ? "111" : "000001") + "11" + "000000" + "0" +
                            BinaryOf(100, 7) + escape3 + "00" + "1" + "000010" + "1" + BinaryOf(90, 7)});
  }
  // A level of 65 at run 0 of the high-rate intra set (not the last): no code of its own;
  // escape mode 1 (65 <= 2 x 56) with the code of 65 - 56; then a last level 1.
  rows.push_back({.name = "level_65_high_rate_intra",
                  .call = [](TestWmv9Encoder& e) {
                    int16_t block[64] = {};
                    const uint8_t* scan = Vc1ScanRaster(0);
                    block[scan[1]] = 65;
                    block[scan[2]] = 1;
                    e.PutBlockCoefficients(block, scan, 1, 2, 6);
                  },
                  .bits = CsvCode("ac-6-high-rate-intra.csv", {{"kind", "escape"}}) + "1" +
                          CsvCode("ac-6-high-rate-intra.csv", {{"last", "0"}, {"run", "0"}, {"level", "9"}}) + "0" +
                          CsvCode("ac-6-high-rate-intra.csv", {{"last", "1"}, {"run", "0"}, {"level", "1"}}) + "0"});
  // DC differential 0 at quantiser 1: the code of index 0 alone; -1: index 1, extra bits 00, sign 1.
  rows.push_back({.name = "dc_differential_0_at_quantiser_1",
                  .call = [](TestWmv9Encoder& e) {
                    e.transDcTab_ = 0;
                    e.PutDcDifferential(0, 1, false);
                  },
                  .bits = CsvCode("dc-differential.csv", {{"transdctab", "0"}, {"component", "luma"}, {"index", "0"}})});
  rows.push_back({.name = "dc_differential_minus_1_at_quantiser_1",
                  .call = [](TestWmv9Encoder& e) {
                    e.transDcTab_ = 0;
                    e.PutDcDifferential(-1, 1, false);
                  },
                  .bits = CsvCode("dc-differential.csv", {{"transdctab", "0"}, {"component", "luma"}, {"index", "1"}}) +
                          "00" + "1"});
  // Quarter-sample differentials: 158 escapes (x in 9 bits, y in 8 at MVRANGE 0), -158 is class 5.
  rows.push_back({.name = "quarter_sample_differential_158_escapes",
                  .call = [](TestWmv9Encoder& e) {
                    e.mvTab_ = 0;
                    e.mvEscBitsX_ = 9;
                    e.mvEscBitsY_ = 8;
                    e.PutMvDifferential({158, 0}, {0, 0}, false);
                  },
                  .bits = CsvCode("mvdata-progressive.csv", {{"mvtab", "0"}, {"symbol", "34"}}) + BinaryOf(158, 9) +
                          BinaryOf(0, 8)});
  rows.push_back({.name = "quarter_sample_differential_minus_158",
                  .call = [](TestWmv9Encoder& e) {
                    e.mvTab_ = 0;
                    e.PutMvDifferential({-158, 0}, {0, 0}, false);
                  },
                  .bits = CsvCode("mvdata-progressive.csv", {{"mvtab", "0"}, {"symbol", "4"}}) +
                          BinaryOf(((158 - 32 + 1) << 1) | 1, 8)});
  return rows;
}

TEST(Vc1Edges, EntropyCodingCallsWriteTheirCodes) {
  for (const VlcRow& row : VlcRows()) {
    SCOPED_TRACE(row.name);
    EncoderRig<TestWmv9Encoder> rig(CODEC_VC1, 64, 48);
    const bool quarter = std::string(row.name).find("quarter") != std::string::npos;
    if (quarter) ApplyProfile(rig.settings, Profile::kAdvanced);
    ASSERT_TRUE(rig.Init());
    row.call(rig.encoder);
    EXPECT_EQ(WrittenBits(rig.output, rig.encoder, static_cast<int>(row.bits.size())), row.bits);
  }
}

// The block writer gathers its codes in a register with the bits of the writer's current word
// and stores whole words: a block after every prefix length from 0 to 40 bits (the current word
// empty, partly filled, or one bit short of full when the block starts), with short and long
// codes, a mode-3 escape in the middle (the writer's own writes between the gathered codes) and
// a last level at position 63. The bits must be the prefix, then each level's code and sign.
TEST(Vc1Edges, BlockCodesFollowAnyPrefix) {
  const char* table = "ac-3-low-motion-inter.csv";
  const std::string escape = CsvCode(table, {{"kind", "escape"}});
  const auto code = [&](int last, int run, int level) {
    return CsvCode(table, {{"last", std::to_string(last)}, {"run", std::to_string(run)},
                           {"level", std::to_string(std::abs(level))}}) +
           (level < 0 ? "1" : "0");
  };
  // (scan position, level); the position of 100 takes the run-0 mode-3 escape (7-bit levels).
  const std::vector<std::pair<int, int>> levels = {{0, 1},   {1, -2},  {3, 1},  {4, 100},
                                                   {7, -1},  {17, 2},  {30, 1}, {63, -1}};
  std::string blockBits;
  int next = 0;
  for (const auto& [position, level] : levels) {
    const int run = position - next;
    const int last = position == 63 ? 1 : 0;
    if (level == 100) {
      blockBits += escape + "00" + std::to_string(last) + BinaryOf(run, 6) + "0" + BinaryOf(100, 7);
    } else {
      blockBits += code(last, run, level);
    }
    next = position + 1;
  }
  for (int prefix = 0; prefix <= 40; ++prefix) {
    SCOPED_TRACE(prefix);
    EncoderRig<TestWmv9Encoder> rig(CODEC_VC1, 64, 48);
    ASSERT_TRUE(rig.Init());
    TestWmv9Encoder& e = rig.encoder;
    e.pquant_ = 10;
    e.escLevelSize_ = 7;
    e.escRunSize_ = 6;
    e.escSizesSent_ = 1;
    e.dquantFrame_ = 0;
    std::string expected;
    for (int written = 0; written < prefix;) {
      const int n = std::min(prefix - written, 7);
      const uint32_t value = static_cast<uint32_t>((written * 37 + 0x55) & ((1 << n) - 1));
      e.PutBits(value, n);
      expected += BinaryOf(static_cast<int>(value), n);
      written += n;
    }
    const uint8_t* scan = Vc1ScanRaster(0);
    int16_t block[64] = {};
    for (const auto& [position, level] : levels) block[scan[position]] = static_cast<int16_t>(level);
    e.PutBlockCoefficients(block, scan, 0, 63, 3);
    // A second block right after it: the writer's state the first one left.
    e.PutBlockCoefficients(block, scan, 0, 63, 3);
    // Bits written after the blocks land after theirs (the current word holds no stray bits).
    e.PutBits(0xA5, 8);
    expected += blockBits + blockBits + "10100101";
    EXPECT_EQ(WrittenBits(rig.output, e, static_cast<int>(expected.size())), expected);
  }
}

// ---- macroblocks ----

// The progressive MVDATA code of a half-sample differential: the symbol's code from the table,
// then the component bits of the size classes (2, 3, 4, 5 and 7 bits).
std::string MvBits(int mvtab, int dx, int dy, bool more) {
  const auto component = [](int v, int* sizeClass) {
    const int m = std::abs(v);
    *sizeClass = 0;
    if (m == 0) return std::string();
    int k = 1;
    while (k < 5 && m > (1 << (k + 1)) - 2) ++k;
    *sizeClass = k;
    static constexpr int kBits[6] = {0, 2, 3, 4, 5, 7};
    return BinaryOf(((m - (1 << k) + 1) << 1) | (v < 0 ? 1 : 0), kBits[k]);
  };
  int cx = 0, cy = 0;
  const std::string x = component(dx, &cx);
  const std::string y = component(dy, &cy);
  const int symbol = cx + 6 * cy - 1 + (more ? 37 : 0);
  return CsvCode("mvdata-progressive.csv", {{"mvtab", std::to_string(mvtab)}, {"symbol", std::to_string(symbol)}}) + x + y;
}

struct MbExpect {
  int display, mbX, mbY;
  const char* what;  // bits, bits-prefix, cbp, dc-predictor-0, dc-differential-0, ac-prediction
  std::string value;
};

struct MacroblockRow {
  const char* name;
  Profile profile = Profile::kMain;
  int width = 64, height = 48;
  int frames = 2, n = 15, m = 1;
  std::map<int, Vc1ScriptPicture> pictures = {};
  std::set<std::tuple<int, int, int>> overflow = {};  // (coding index, row, column)
  std::vector<MbExpect> expect = {};
};

// A picture of w x h macroblocks, all inter with zero vectors and nothing coded, at quantiser q.
Vc1ScriptPicture Blank(int w, int h, int q = 6) {
  Vc1ScriptPicture p;
  p.quantiser = q;
  p.mbs.resize(static_cast<size_t>(w * h));
  return p;
}

std::vector<MacroblockRow> MacroblockRows() {
  std::vector<MacroblockRow> rows;
  {
    // A P macroblock with the vector of its predictor and no coded blocks is the one bit 1; the
    // next, with a zero vector, writes its differential.
    MacroblockRow row{.name = "p_macroblock_equal_to_its_predictor"};
    Vc1ScriptPicture p = Blank(4, 3);
    p.mbs[0].forward = {2, 0};
    p.mbs[0].blocks[0] = {{0, 1}};
    p.mbs[1].forward = {2, 0};
    row.pictures = {{1, p}};
    row.expect = {{1, 1, 0, "bits", "1"}, {1, 2, 0, "bits", "0" + MvBits(0, -2, 0, false)}};
    rows.push_back(row);
  }
  {
    // Hybrid prediction below a row of intra macroblocks: the predictor is zero and the left
    // vector far from it; an uncoded macroblock on the left vector is skipped with HYBRIDPRED 0,
    // one on the zero vector with HYBRIDPRED 1.
    MacroblockRow row{.name = "hybrid_prediction_of_skipped_macroblocks"};
    Vc1ScriptPicture p = Blank(4, 3);
    for (int x = 0; x < 4; ++x) p.mbs[static_cast<size_t>(x)].intra = true;
    p.mbs[4].forward = {24, 0};
    p.mbs[4].blocks[0] = {{0, 1}};
    p.mbs[5].forward = {24, 0};
    p.mbs[6].forward = {0, 0};
    row.pictures = {{1, p}};
    row.expect = {{1, 1, 1, "bits", "10"}, {1, 2, 1, "bits", "11"}, {1, 3, 1, "bits", "1"}};
    rows.push_back(row);
  }
  {
    // B picture of M 2 (BFRACTION 1/2): an interpolated macroblock without coded blocks whose
    // forward vector is its predictor: DIRECTMB 0, SKIPMB 0, the backward MVDATA without more,
    // BMVTYPE 11; forward-only BMVTYPE 10, backward-only 0; a direct one uncoded: 1 1.
    MacroblockRow row{.name = "b_macroblock_types_at_one_half", .frames = 3, .m = 2};
    Vc1ScriptPicture b = Blank(4, 3);
    b.mbs[0].directions = MBINFO_BIDIRECTIONAL;
    b.mbs[0].backward = {2, 0};
    b.mbs[1].directions = MBINFO_FORWARD;
    b.mbs[1].forward = {2, 0};
    b.mbs[2].directions = MBINFO_BACKWARD;
    b.mbs[2].backward = {-2, 0};
    b.mbs[3].directions = MBINFO_BIDIRECTIONAL;
    row.pictures = {{1, b}, {2, Blank(4, 3)}};
    row.expect = {{1, 0, 0, "bits", "00" + MvBits(0, 2, 0, false) + "11"},
                  {1, 1, 0, "bits", "00" + MvBits(0, 2, 0, false) + "10"},
                  {1, 2, 0, "bits", "00" + MvBits(0, -2, 0, false) + "0"},
                  {1, 3, 0, "bits", "11"}};
    rows.push_back(row);
  }
  {
    // The last macroblock of a row takes the one above-left as its third candidate: median of
    // (4, 0) left, (20, 0) above and (10, 0) above-left is (10, 0), so that vector uncoded is
    // skipped.
    MacroblockRow row{.name = "last_macroblock_takes_the_one_above_left", .width = 48, .height = 32};
    Vc1ScriptPicture p = Blank(3, 2);
    const int16_t vectors[6] = {0, 10, 20, 0, 4, 10};
    for (int i = 0; i < 6; ++i) {
      p.mbs[static_cast<size_t>(i)].forward = {vectors[i], 0};
      if (i != 5) p.mbs[static_cast<size_t>(i)].blocks[4] = {{0, 1}};
    }
    row.pictures = {{1, p}};
    row.expect = {{1, 2, 1, "bits", "1"}};
    rows.push_back(row);
  }
  {
    // The top-left macroblock of a main profile I picture without overlap predicts its DC from
    // 1024 / step (128 at quantiser 4): CBPCY 0, ACPRED 0, then the differential 5.
    MacroblockRow row{.name = "top_left_intra_dc_from_1024", .frames = 1};
    Vc1ScriptPicture i = Blank(4, 3, 4);
    i.mbs[0].hasDc = true;
    i.mbs[0].dc = {133, 133, 133, 133, 133, 133};
    row.pictures = {{0, i}};
    row.expect = {{0, 0, 0, "dc-predictor-0", "128"},
                  {0, 0, 0, "dc-differential-0", "5"},
                  {0, 0, 0, "bits-prefix",
                   CsvCode("cbpcy-i.csv", {{"cbpcy", "0"}}) + "0" +
                       CsvCode("dc-differential.csv", {{"transdctab", "1"}, {"component", "luma"}, {"index", "5"}}) + "0"}};
    rows.push_back(row);
  }
  {
    // The advanced profile: the top-left DC predicts from 0 (the intra offset 128), and an intra
    // macroblock of a P picture without intra neighbours predicts nothing.
    MacroblockRow row{.name = "advanced_intra_without_neighbours", .profile = Profile::kAdvanced};
    Vc1ScriptPicture i = Blank(4, 3, 4);
    i.mbs[0].hasDc = true;
    i.mbs[0].dc = {5, 5, 5, 5, 5, 5};
    Vc1ScriptPicture p = Blank(4, 3, 4);
    p.mbs[5].intra = true;
    p.mbs[5].hasDc = true;
    p.mbs[5].dc = {7, 9, 9, 9, 7, 7};
    p.mbs[5].blocks[0] = {{1, 3}};
    row.pictures = {{0, i}, {1, p}};
    row.expect = {{0, 0, 0, "dc-predictor-0", "0"}, {0, 0, 0, "dc-differential-0", "5"},
                  {1, 1, 1, "dc-predictor-0", "0"}, {1, 1, 1, "dc-differential-0", "7"},
                  {1, 1, 1, "ac-prediction", "0"}};
    rows.push_back(row);
  }
  // Macroblocks with the overflow flag: intra ones send their DC only, inter ones nothing.
  rows.push_back({.name = "overflow_macroblocks", .frames = 3,
                  .overflow = {{0, 0, 1}, {0, 1, 2}, {1, 1, 2}, {2, 0, 3}},
                  .expect = {{0, 1, 0, "cbp", "0"}, {0, 2, 1, "cbp", "0"}, {1, 2, 1, "cbp", "0"},
                             {2, 3, 0, "cbp", "0"}}});
  {
    // The loop filter of a P picture between macroblocks with equal vectors: not across an
    // edge of uncoded blocks on both sides, across the half beside a coded luma block (checked
    // by the decode).
    MacroblockRow row{.name = "p_loop_filter_edges_of_equal_vectors", .width = 48, .height = 48, .frames = 3};
    Vc1ScriptPicture p = Blank(3, 3);
    for (int i : {1, 4, 2, 5}) p.mbs[static_cast<size_t>(i)].forward = {2, 0};
    p.mbs[5].blocks[0] = {{2, 3}};
    p.mbs[7].forward = {2, 0};
    p.mbs[7].blocks[3] = {{1, -2}};
    row.pictures = {{1, p}, {2, p}};
    rows.push_back(row);
  }
  return rows;
}

void PrintTo(const MacroblockRow& row, std::ostream* out) { *out << row.name; }

class Vc1MacroblockEdges : public testing::TestWithParam<MacroblockRow> {};

TEST_P(Vc1MacroblockEdges, BitsAndDecode) {
  ORX_RELEASE_ONLY();  // a table of encodes; the sweeps run these paths under the sanitizers
  const MacroblockRow& row = GetParam();
  EncodeSetup setup = MakeSetup(CODEC_VC1, row.width, row.height, row.frames, row.n, row.m, 6);
  const orx::test::RawVideo video = DrawVideo(row.width, row.height, row.frames, Texture);
  setup.video = &video;
  setup.plan.searchRange = 0;
  const Profile profile = row.profile;
  setup.adjustSettings = [profile](EncoderSettings& s) { ApplyProfile(s, profile); };
  const auto overflow = row.overflow;
  setup.adjustRateControl = [overflow](TestRateControl& rc) { rc.overflow = overflow; };
  Vc1WriterLog log;
  UseVc1Script(setup, &row.pictures, &log, (row.width + 15) / 16);
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  CheckDecodesToReconstruction(run, row.name, 45.0, true);
  for (const MbExpect& e : row.expect) {
    SCOPED_TRACE(std::string("picture ") + std::to_string(e.display) + " macroblock (" + std::to_string(e.mbX) +
                 ", " + std::to_string(e.mbY) + ") " + e.what);
    const Vc1WriterLog::Macroblock* m = log.At(e.display, e.mbX, e.mbY);
    ASSERT_NE(m, nullptr);
    const std::string what = e.what;
    std::string value;
    if (what == "bits" || what == "bits-prefix") {
      ASSERT_NE(profile, Profile::kAdvanced);  // escaped units: bit positions are not stream positions
      value = StreamBits(run.stream, m->firstBit, m->endBit);
      if (what == "bits-prefix") value = value.substr(0, e.value.size());
    } else if (what == "cbp") {
      value = std::to_string(m->cbp);
    } else if (what == "dc-predictor-0") {
      value = std::to_string(m->dcPredictor[0]);
    } else if (what == "dc-differential-0") {
      value = std::to_string(m->dcDifferential[0]);
    } else if (what == "ac-prediction") {
      value = (m->flags & MBINFO_AC_PRED) ? "1" : "0";
    }
    EXPECT_EQ(value, e.value);
  }
}

// ---- the picture loop ----

// A picture one macroblock row high: deblocked and padded all round, its borders repeat its
// edge samples (the top and bottom ones from its only row), and it decodes to the
// reconstruction.
TEST(Vc1Edges, OneRowPictureIsPaddedAllRound) {
  EncodeSetup setup = MakeSetup(CODEC_VC1, 64, 16, 3, 15, 1, 6);
  const orx::test::RawVideo video = DrawVideo(64, 16, 3, Texture);
  setup.video = &video;
  int checked = 0;
  setup.afterPicture = [&checked](PlannedPicture& p, CMBEncoder&) {
    const FrameBuffer& f = *p.recon;
    const int stride = f.Stride();
    const uint8_t* luma = f.Luma();
    const uint8_t* chroma = f.Chroma();
    for (int y = -16; y < 32; ++y) {
      const int from = std::clamp(y, 0, 15);
      for (int x = -32; x < 96; ++x) {
        const int col = std::clamp(x, 0, 63);
        ASSERT_EQ(luma[y * stride + x], luma[from * stride + col]) << "luma (" << x << ", " << y << ")";
      }
    }
    for (int y = -8; y < 16; ++y) {
      const int from = std::clamp(y, 0, 7);
      for (int x = -32; x < 96; ++x) {
        const int col = x < 0 ? (x & 1) : x >= 64 ? 62 + (x & 1) : x;  // U and V interleaved
        ASSERT_EQ(chroma[y * stride + x], chroma[from * stride + col]) << "chroma (" << x << ", " << y << ")";
      }
    }
    ++checked;
  };
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  EXPECT_EQ(checked, 3);
  CheckDecodesToReconstruction(run, "one_row", 45.0, true);
}

// Without a per-picture callback B pictures are never reconstructed, and P pictures are not
// when N is 2 (nothing would predict from them); I pictures and the P pictures of longer GOPs
// are. A reconstruction buffer not written keeps the planner's fill (128 everywhere).
TEST(Vc1Edges, ReconstructedOnlyWhatIsReferenced) {
  struct Row {
    const char* name;
    int n, m;
    std::map<char, bool> reconstructed;  // by picture type
  };
  for (const Row& row : {Row{"n15_m3", 15, 3, {{'I', true}, {'P', true}, {'B', false}}},
                         Row{"n2_m1", 2, 1, {{'I', true}, {'P', false}}}}) {
    SCOPED_TRACE(row.name);
    EncodeSetup setup = MakeSetup(CODEC_VC1, 64, 48, 4, row.n, row.m, 6);
    const orx::test::RawVideo video = DrawVideo(64, 48, 4, Texture);
    setup.video = &video;
    setup.callback = false;
    std::map<char, std::set<bool>> seen;
    setup.afterPicture = [&seen](PlannedPicture& p, CMBEncoder&) {
      const FrameBuffer& f = *p.recon;
      bool written = false;
      for (int y = 0; y < 48 && !written; ++y) {
        for (int x = 0; x < 64; ++x) written = written || f.Luma()[y * f.Stride() + x] != 0x80;
      }
      seen[" IPB"[p.picture.pictureType]].insert(written);
    };
    ASSERT_TRUE(RunEncode(setup).initialised);
    for (const auto& [type, expected] : row.reconstructed) {
      EXPECT_EQ(seen[type], std::set<bool>{expected}) << type;
    }
  }
}


// A residual of +-255 at the coarsest quantiser: the second picture is the first with some
// samples turned from black to white and others from white to black, coded as inter macroblocks
// on the zero vector at quantiser 31 (the first picture at quantiser 1, so that the prediction
// is the first picture almost exactly). Its dequantised levels overshoot the residual, and the
// inverse transform's samples reach beyond +-511; they must clip as a decoder clips them, so
// the stream decodes strictly to the reconstruction byte for byte.
TEST(Vc1Edges, FullSwingResidualAtTheCoarsestQuantiserDecodesToTheReconstruction) {
  // Residual of one 8x8 block: +255 where the first picture is black, -255 (or a little less)
  // where it is white.
  static constexpr int kResidual[64] = {
      255,  -255, -233, -255, 255,  255,  -255, -255, 255,  -255, 255,  255,  -255, -255, 255,  -255,
      255,  255,  -255, -7,   255,  255,  255,  255,  -255, -224, -255, 255,  255,  255,  -242, 240,
      255,  -255, -255, -217, -255, 255,  -255, -255, -190, -255, -255, -255, -255, -255, -211, -255,
      255,  -255, -255, 255,  -255, -214, 255,  -255, -228, -255, -229, 187,  255,  209,  255,  -255};
  const auto pixel = [](int frame, int plane, int x, int y) -> uint8_t {
    if (plane != 0) return 128;
    const int r = kResidual[8 * (y & 7) + (x & 7)];
    const int before = r >= 0 ? 0 : 255;
    return static_cast<uint8_t>(frame == 0 ? before : before + r);
  };
  EncodeSetup setup = MakeSetup(CODEC_VC1, 32, 32, 2, 15, 1, 31);
  const orx::test::RawVideo video = DrawVideo(32, 32, 2, pixel);
  setup.video = &video;
  setup.plan.searchRange = 0;
  setup.script = [](TestPlanner& planner) {
    for (PlannedPicture* pp : planner.CodingOrder()) {
      if (pp->picture.pictureType != PICTURE_P) continue;
      for (MBInfo& mb : pp->mbs) {
        mb.flags = MBINFO_FORWARD;
        mb.mv[0] = MBVectorPair{};
      }
      planner.UpdateFCodes(*pp);
    }
  };
  Vc1Script script;
  script[0].quantiser = 1;
  script[1].quantiser = 31;
  Vc1WriterLog log;
  UseVc1Script(setup, &script, &log, 2);
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  ASSERT_EQ(run.pictureTypes, (std::vector<char>{'I', 'P'}));
  const Vc1WriterLog::Macroblock* m = log.At(1, 0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->quantiser, 31);
  EXPECT_EQ(m->flags & MBINFO_INTRA, 0u);
  EXPECT_NE(m->cbp & 0x3C, 0);  // the luma blocks carry levels
  CheckDecodesToReconstruction(run, "full_swing_residual", 0.0, true);
}

INSTANTIATE_TEST_SUITE_P(Vc1, Vc1MacroblockEdges, testing::ValuesIn(MacroblockRows()),
                         [](const testing::TestParamInfo<MacroblockRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orx::venc::test::vc1_edges
