// Edge cases of the MPEG-4 Part 2 and Kalder macroblock layers on pictures of 3x1 to 4x2
// macroblocks, one table per stream kind: the bits of the macroblocks concerned, taken from the
// stream at the positions the writer reported, against code words built from the code-table
// CSV files; the MPEG-4 streams also decode strictly to the reconstruction, the Kalder streams
// are read back by the test's Kalder reader.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/venc/mbenc/code_table_files.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/kalder_reader.h"
#include "tests/venc/mbenc/scripted_mpeg4_encoder.h"
#include "tests/venc/mbenc/small_pictures.h"
#include "venc/mbenc/mpeg12_tables.h"

namespace orx::venc::test {
namespace {
namespace mpeg4_edges {

// The code word of the row of tests/data/mpeg4/<file> whose columns hold the values given.
std::string Code(const std::string& file, const std::map<std::string, std::string>& match) {
  for (const auto& row : CodeTableCsv("mpeg4", file)) {
    bool all = true;
    for (const auto& [column, value] : match) all = all && row.count(column) && row.at(column) == value;
    if (all) return row.at("code_bin");
  }
  ADD_FAILURE() << "no code in " << file;
  return "?";
}
std::string McbpcI(int type, int cbpc) {
  return Code("mcbpc-i.csv", {{"mb_type", std::to_string(type)}, {"cbpc", std::to_string(cbpc)}});
}
std::string McbpcP(int type, int cbpc) {
  return Code("mcbpc-p.csv", {{"mb_type", std::to_string(type)}, {"cbpc", std::to_string(cbpc)}});
}
std::string CbpyIntra(int pattern) { return Code("cbpy.csv", {{"cbpy_intra", std::to_string(pattern)}}); }
// CBPY of an inter macroblock is the code of the inverted luma pattern.
std::string CbpyInter(int pattern) { return Code("cbpy.csv", {{"cbpy_inter", std::to_string(pattern)}}); }
std::string LumaDcSize(int size) { return Code("dct-dc-size.csv", {{"component", "luma"}, {"dc_size", std::to_string(size)}}); }
const std::string kZeroMotion = "1";  // motion_code 0
// An inter macroblock without pattern and with the zero vector (against a zero median), after
// its leading not-coded or increment bits.
std::string EmptyInterBits() { return McbpcP(0, 0) + CbpyInter(0) + kZeroMotion + kZeroMotion; }

std::string Bits(uint32_t code, int length) {
  std::string s;
  for (int i = length - 1; i >= 0; --i) s.push_back(((code >> i) & 1) ? '1' : '0');
  return s;
}

struct EdgeRun {
  EncodeRun run;
  WriterLog log;
  // The record of a written macroblock (null when it was not written).
  const WriterLog::Macroblock* Written(int display, int index) const {
    for (const WriterLog::Macroblock& m : log.macroblocks) {
      if (m.display == display && m.index == index) return &m;
    }
    return nullptr;
  }
  std::string BitsOf(const WriterLog::Macroblock& m) const { return StreamBits(run.stream, m.firstBit, m.endBit); }
  // The macroblock at (display, index) is written as exactly `bits`.
  void ExpectBits(int display, int index, const std::string& bits) const {
    const WriterLog::Macroblock* m = Written(display, index);
    ASSERT_NE(m, nullptr) << display << " " << index;
    EXPECT_EQ(BitsOf(*m), bits) << display << " " << index;
  }
  // The macroblock at (display, index) is written and its bits begin with `head`.
  void ExpectLeadingBits(int display, int index, const std::string& head) const {
    const WriterLog::Macroblock* m = Written(display, index);
    ASSERT_NE(m, nullptr) << display << " " << index;
    EXPECT_EQ(BitsOf(*m).substr(0, head.size()), head) << display << " " << index;
  }
};

struct EdgeCase {
  EdgeCase(const char* name_, int width_, int height_, int frames_, int n_, int m_, int quantiser_, bool scripted_ = true)
      : name(name_), width(width_), height(height_), frames(frames_), n(n_), m(m_), quantiser(quantiser_),
        scripted(scripted_) {}
  const char* name;
  int width, height, frames, n, m, quantiser;
  bool scripted;  // the coding slots place `levels`; otherwise the encoder codes the source
  ScriptedLevels levels;
  // Macroblock flags and vectors by display number and index (others: no vector, not intra).
  std::function<void(PlannedPicture&)> plan;
  std::function<void(TestRateControl&)> rate;
  std::function<void(const EdgeRun&)> check;
};

// No vectors: intra in I pictures, the zero forward vector in B pictures (a B macroblock has a
// direction), nothing in P pictures.
void PlanNothing(PlannedPicture& p) {
  for (MBInfo& mb : p.mbs) {
    mb = MBInfo{};
    if (p.picture.pictureType == PICTURE_I) mb.flags = MBINFO_INTRA;
    if (p.picture.pictureType == PICTURE_B) mb.flags = MBINFO_FORWARD;
  }
}

EdgeRun RunEdge(int codec, const EdgeCase& c) {
  EdgeRun edge;
  const orx::test::RawVideo video =
      DrawVideo(c.width, c.height, c.frames, [](int, int plane, int, int) { return static_cast<uint8_t>(plane ? 128 : 100); });
  EncodeSetup setup = MakeSetup(codec, c.width, c.height, 0, c.n, c.m, c.quantiser);
  setup.video = &video;
  if (c.rate) setup.adjustRateControl = c.rate;
  if (codec == CODEC_KALDER) setup.adjustSettings = LoadKalderReaderMatrices;
  const ScriptedLevels* levels = c.scripted ? &c.levels : nullptr;
  WriterLog* log = &edge.log;
  setup.makeEncoder = [codec, levels, log]() -> std::unique_ptr<CMBEncoder> {
    if (codec == CODEC_KALDER) return std::make_unique<ScriptedMpeg4Encoder<CMBEncoder_Kalder>>(levels, log);
    return std::make_unique<ScriptedMpeg4Encoder<CMBEncoder_MPEG4_H263>>(levels, log);
  };
  const auto plan = c.plan;
  setup.script = [plan](TestPlanner& planner) {
    for (PlannedPicture* p : planner.CodingOrder()) {
      PlanNothing(*p);
      if (plan) plan(*p);
      planner.UpdateFCodes(*p);
    }
  };
  edge.run = RunEncode(setup);
  return edge;
}

// A picture's macroblock flags and forward vector.
void Set(PlannedPicture& p, int display, int index, uint32_t flags, PackedMV forward = {}, PackedMV backward = {}) {
  if (p.display != display) return;
  MBInfo& mb = p.mbs[static_cast<size_t>(index)];
  mb.flags = flags;
  mb.mv[0].forward = forward;
  mb.mv[0].backward = backward;
}

ScriptedMacroblock OneLevel(int block, int position, int level) {
  ScriptedMacroblock m;
  m.blocks[static_cast<size_t>(block)] = {{position, level}};
  return m;
}

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }
std::string CaseName(const testing::TestParamInfo<EdgeCase>& info) { return info.param.name; }

// ---- MPEG-4 Part 2 ----

std::vector<EdgeCase> Mpeg4Cases() {
  std::vector<EdgeCase> cases;
  {
    // A P macroblock of column 0 without vector or coefficients is written, not skipped:
    // not_coded 0, MCBPC, CBPY of the empty pattern, the zero vector against its median.
    EdgeCase c{"p_first_column_is_written", 48, 16, 2, 15, 1, 4};
    c.check = [](const EdgeRun& e) {
      e.ExpectBits(1, 0, "0" + EmptyInterBits());
      EXPECT_EQ(e.Written(1, 1), nullptr);  // skipped
      ASSERT_NE(e.Written(1, 2), nullptr);  // the last column is written too
    };
    cases.push_back(c);
  }
  {
    // Two skipped macroblocks, then the last column: 1 1 0 before its MCBPC.
    EdgeCase c{"skipped_run_then_coded", 64, 16, 2, 15, 1, 4};
    c.check = [](const EdgeRun& e) {
      EXPECT_EQ(e.Written(1, 1), nullptr);
      EXPECT_EQ(e.Written(1, 2), nullptr);
      e.ExpectBits(1, 3, "110" + EmptyInterBits());
    };
    cases.push_back(c);
  }
  {
    // B macroblocks beneath skipped ones write nothing, whatever was planned, and rebuild the
    // forward reference with the zero vector.
    EdgeCase c{"b_beneath_a_skip_writes_nothing", 64, 16, 3, 15, 2, 4};
    c.levels[1][1] = OneLevel(0, 0, 5);
    c.plan = [](PlannedPicture& p) { Set(p, 1, 1, MBINFO_FORWARD, PackedMV{2, 0}); };
    c.check = [](const EdgeRun& e) {
      EXPECT_EQ(e.Written(1, 1), nullptr);
      EXPECT_EQ(e.Written(1, 2), nullptr);
      const std::vector<uint8_t>& b = e.run.reconstructions[1];
      const std::vector<uint8_t>& i = e.run.reconstructions[0];
      for (int y = 0; y < 16; ++y) {
        for (int x = 16; x < 48; ++x) EXPECT_EQ(b[static_cast<size_t>(64 * y + x)], i[static_cast<size_t>(64 * y + x)]);
      }
    };
    cases.push_back(c);
  }
  {
    // The co-located vector (2, 0) at distances 1 and 2 gives the direct vectors (1, 0) and
    // (-1, 0): with those and no coefficients the macroblock is direct, modb 1 alone.
    EdgeCase c{"direct_without_delta_is_modb_1", 48, 16, 3, 15, 2, 4};
    c.levels[2][1] = OneLevel(0, 0, 3);
    c.plan = [](PlannedPicture& p) {
      Set(p, 2, 1, MBINFO_FORWARD, PackedMV{2, 0});
      Set(p, 1, 1, MBINFO_BIDIRECTIONAL, PackedMV{1, 0}, PackedMV{-1, 0});
    };
    c.check = [](const EdgeRun& e) {
      const WriterLog::Macroblock* m = e.Written(1, 1);
      ASSERT_NE(m, nullptr);
      EXPECT_TRUE(m->flags & MBINFO_DIRECT);
      EXPECT_EQ(e.BitsOf(*m), "1");
    };
    cases.push_back(c);
  }
  {
    // Quantiser 20 everywhere; the controller asks for 23 in the P-VOP (written as +2) and 21
    // in the B-VOP (dropped: dbquant 0).
    EdgeCase c{"quantiser_steps_are_limited", 48, 16, 3, 15, 2, 20};
    c.levels[2][1] = OneLevel(0, 0, 3);
    c.levels[1][1] = OneLevel(5, 0, 2);
    c.plan = [](PlannedPicture& p) {
      Set(p, 2, 0, MBINFO_FORWARD);
      Set(p, 1, 1, MBINFO_FORWARD);
    };
    c.rate = [](TestRateControl& rc) {
      rc.macroblockQuantiser = [](const TestRateControl::Position& at) {
        if (at.column != 1) return 20;
        return at.picture == 1 ? 23 : at.picture == 2 ? 21 : 20;  // coding order I0 P2 B1
      };
    };
    c.check = [](const EdgeRun& e) {
      const WriterLog::Macroblock* p = e.Written(2, 1);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->quantiser, 22);
      EXPECT_EQ(e.BitsOf(*p).substr(0, 1 + McbpcP(1, 0).size() + CbpyInter(8).size() + 2),
                "0" + McbpcP(1, 0) + CbpyInter(8) + "11");  // dquant +2
      const WriterLog::Macroblock* b = e.Written(1, 1);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->quantiser, 20);
      EXPECT_EQ(e.BitsOf(*b).substr(0, 13), "00" "0001" "000001" "0");  // modb, forward, cbpb, dbquant
    };
    cases.push_back(c);
  }
  {
    // B-VOPs have no intra macroblocks, and every B macroblock type has a direction: one
    // planned intra (column 0) or without a direction (column 2) is coded from the forward
    // reference with the zero vector, its levels as a residual.
    EdgeCase c{"b_intra_or_without_direction_is_forward", 48, 16, 3, 15, 2, 4};
    c.levels[1][0] = OneLevel(0, 0, 3);
    c.levels[1][2] = OneLevel(4, 1, -2);
    c.plan = [](PlannedPicture& p) {
      Set(p, 1, 0, MBINFO_INTRA, PackedMV{6, 2});
      Set(p, 1, 2, 0, PackedMV{4, 4});
    };
    c.check = [](const EdgeRun& e) {
      for (const int index : {0, 2}) {
        const WriterLog::Macroblock* m = e.Written(1, index);
        ASSERT_NE(m, nullptr) << index;
        EXPECT_EQ(m->flags & (MBINFO_INTRA | MBINFO_BIDIRECTIONAL), MBINFO_FORWARD) << index;
        EXPECT_EQ(m->forward.x, 0) << index;
        EXPECT_EQ(m->forward.y, 0) << index;
        EXPECT_NE(m->cbp, 0) << index;
      }
    };
    cases.push_back(c);
  }
  {
    // The top-left intra macroblock predicts its DC from 1024: at quantiser 12 (dc_scaler 20
    // luma, 12 chroma) the predictors are 51 and 85; with no neighbours no AC prediction.
    EdgeCase c{"top_left_intra_predicts_from_1024", 48, 16, 1, 1, 1, 12};
    c.levels[0][0].blocks[0] = {{0, 100}, {1, 4}};
    c.levels[0][0].blocks[4] = {{0, 100}};
    c.check = [](const EdgeRun& e) {
      ASSERT_GE(e.log.dc.size(), 5u);
      EXPECT_EQ(e.log.dc[0], std::make_pair(0, 100 - 51));
      EXPECT_EQ(e.log.dc[4], std::make_pair(1, 100 - 85));
      const WriterLog::Macroblock* m = e.Written(0, 0);
      ASSERT_NE(m, nullptr);
      EXPECT_FALSE(m->flags & MBINFO_AC_PRED);
      EXPECT_EQ(e.BitsOf(*m).substr(0, McbpcI(3, 0).size() + 1 + CbpyIntra(8).size() + LumaDcSize(6).size() + 6),
                McbpcI(3, 0) + "0" + CbpyIntra(8) + LumaDcSize(6) + "110001");
    };
    cases.push_back(c);
  }
  {
    // The controller's DC-only flag on an intra macroblock with AC levels: pattern 0, only the
    // six DC codes follow (each of the differential 0 here).
    EdgeCase c{"dc_only_intra", 48, 16, 1, 1, 1, 4};
    c.levels[0][1].blocks[0] = {{0, 128}, {5, 7}};
    c.levels[0][1].blocks[5] = {{0, 128}, {9, -3}};
    c.rate = [](TestRateControl& rc) { rc.overflow.insert({0, 0, 1}); };
    c.check = [](const EdgeRun& e) {
      const WriterLog::Macroblock* m = e.Written(0, 1);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->cbp, 0);
      const std::string chromaZero = Code("dct-dc-size.csv", {{"component", "chroma"}, {"dc_size", "0"}});
      EXPECT_EQ(e.BitsOf(*m), McbpcI(3, 0) + (m->flags & MBINFO_AC_PRED ? "1" : "0") + CbpyIntra(0) + LumaDcSize(0) +
                                  LumaDcSize(0) + LumaDcSize(0) + LumaDcSize(0) + chromaZero + chromaZero);
    };
    cases.push_back(c);
  }
  return cases;
}

class Mpeg4Edges : public testing::TestWithParam<EdgeCase> {};

TEST_P(Mpeg4Edges, WriteTheirBitsAndDecode) {
  const EdgeCase& c = GetParam();
  const EdgeRun e = RunEdge(CODEC_MPEG4, c);
  ASSERT_TRUE(e.run.initialised);
  c.check(e);
  CheckDecodesToReconstruction(e.run, std::string("edge_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Mpeg4, Mpeg4Edges, testing::ValuesIn(Mpeg4Cases()),
                         CaseName);

// ---- Kalder ----

std::string Mpeg12Bits(const VlcCode& c) { return Bits(c.code, c.length); }

std::vector<EdgeCase> KalderCases() {
  std::vector<EdgeCase> cases;
  {
    // The first macroblock of a slice: increment 1, the single bit 0 before its MCBPC.
    EdgeCase c{"first_of_a_slice", 48, 16, 2, 15, 1, 4};
    c.check = [](const EdgeRun& e) {
      e.ExpectBits(1, 0, "0" + EmptyInterBits());
    };
    cases.push_back(c);
  }
  {
    // I pictures carry no not-coded bits: MCBPC of the I table first (no ac_pred_flag).
    EdgeCase c{"i_picture_without_not_coded_bits", 64, 32, 1, 1, 1, 4};
    c.levels[0][5] = OneLevel(4, 1, 3);
    c.check = [](const EdgeRun& e) {
      for (int index = 0; index < 8; ++index) {
        const int cbp = index == 5 ? 0x02 : 0;
        e.ExpectLeadingBits(0, index, McbpcI(3, cbp & 3) + CbpyIntra(0));
      }
    };
    cases.push_back(c);
  }
  {
    // A flat picture: every intra macroblock is flat, its luma pattern 0 and only DC written.
    EdgeCase c{"flat_intra_writes_luma_dc_only", 48, 32, 1, 1, 1, 4, false};
    c.check = [](const EdgeRun& e) {
      ASSERT_EQ(e.log.macroblocks.size(), 6u);
      for (const WriterLog::Macroblock& m : e.log.macroblocks) {
        EXPECT_EQ(m.cbp & 0x3C, 0);
        for (int b = 0; b < 4; ++b) {
          for (int p = 1; p < 64; ++p) EXPECT_EQ(m.levels[static_cast<size_t>(b)][static_cast<size_t>(p)], 0);
        }
      }
    };
    cases.push_back(c);
  }
  {
    // An intra macroblock of a B picture: the MPEG-2 B type for intra, then its B.9 pattern.
    EdgeCase c{"b_intra_type_and_pattern", 48, 16, 3, 15, 2, 4};
    c.levels[1][0].blocks[5] = {{0, 128}, {2, 4}};
    c.plan = [](PlannedPicture& p) { Set(p, 1, 0, MBINFO_INTRA); };
    c.check = [](const EdgeRun& e) {
      const Mpeg12Tables& t = GetMpeg12Tables();
      e.ExpectLeadingBits(1, 0, "0" + Mpeg12Bits(t.macroblockType[PICTURE_B - 1][MBINFO_INTRA]) + Mpeg12Bits(t.codedBlockPattern[1]));
    };
    cases.push_back(c);
  }
  {
    // A changed quantiser: MCBPC of the type with quantiser, CBPY, then 7 as five bits.
    EdgeCase c{"quantiser_change_written_absolute", 48, 16, 2, 15, 1, 4};
    c.levels[1][1] = OneLevel(0, 0, 2);
    c.plan = [](PlannedPicture& p) { Set(p, 1, 1, MBINFO_FORWARD); };
    c.rate = [](TestRateControl& rc) {
      rc.macroblockQuantiser = [](const TestRateControl::Position& at) { return at.picture == 1 && at.column == 1 ? 7 : 4; };
    };
    c.check = [](const EdgeRun& e) {
      e.ExpectLeadingBits(1, 1, "0" + McbpcP(1, 0) + CbpyInter(8) + "00111");
    };
    cases.push_back(c);
  }
  {
    // In the top row the above and above-right candidates are the left vector: the second of
    // two equal vectors is written as a zero difference.
    EdgeCase c{"top_row_vector_against_the_left_one", 48, 16, 2, 15, 1, 4};
    c.plan = [](PlannedPicture& p) {
      Set(p, 1, 0, MBINFO_FORWARD, PackedMV{2, 0});
      Set(p, 1, 1, MBINFO_FORWARD, PackedMV{2, 0});
    };
    c.check = [](const EdgeRun& e) {
      e.ExpectBits(1, 1, "0" + EmptyInterBits());
    };
    cases.push_back(c);
  }
  return cases;
}

class KalderEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(KalderEdges, WriteTheirBitsAndReadBack) {
  const EdgeCase& c = GetParam();
  const EdgeRun e = RunEdge(CODEC_KALDER, c);
  ASSERT_TRUE(e.run.initialised);
  c.check(e);
  const KalderStream stream = ReadKalder(e.run.stream);
  ASSERT_EQ(stream.error, "");
  ASSERT_EQ(stream.pictures.size(), e.run.pictureTypes.size());
  for (const KalderPicture& p : stream.pictures) {
    const std::vector<uint8_t> rebuilt = KalderDisplayPicture(p, e.run.width, e.run.height);
    const std::vector<uint8_t>& reconstruction = e.run.reconstructions[static_cast<size_t>(p.display)];
    EXPECT_GE(orx::test::PlanePsnr(rebuilt.data(), reconstruction.data(), rebuilt.size()), 45.0) << p.display;
  }
}

INSTANTIATE_TEST_SUITE_P(Kalder, KalderEdges, testing::ValuesIn(KalderCases()),
                         CaseName);

}  // namespace mpeg4_edges
}  // namespace
}  // namespace orx::venc::test
