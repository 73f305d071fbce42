// Whole MPEG-1 and MPEG-2 encodes of ffmpeg lavfi sources, decoded by ffmpeg: strict decoding,
// the frame count, every frame against the encoder's reconstruction, and the macroblock types
// ffmpeg reports against the plan.
#include <gtest/gtest.h>

#include <string>

#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "tests/support/orx_test.h"

namespace orx::venc::test {
namespace {

// ffmpeg's macroblock types against the plan: intra where planned, no skip in the first or
// last column, no skip after an intra macroblock in B pictures, P skips only without a
// forward vector.
void CheckMacroblockTypes(const std::string& path, const EncodeRun& run, int mbCols) {
  // The plans and picture types are in coding order while the grids come in display order, so
  // everything below goes through a display-to-coding index.
  std::string log;
  const std::vector<MbTypePicture> grids = DebugMbTypes(path, &log);
  // ffmpeg prints the grids in display order, all but the last reference picture.
  std::vector<size_t> byDisplay(run.plans.size());
  // Inverts displayNumbers. This needs the display numbers to be a permutation of 0 to size - 1:
  // coding order 0, 3, 1, 2 gives byDisplay 0, 2, 3, 1.
  for (size_t c = 0; c < run.plans.size(); ++c) byDisplay[static_cast<size_t>(run.displayNumbers[c])] = c;
  // One grid may be missing for the picture ffmpeg does not print. The assertion leaves only this
  // helper, not the calling test, and its message carries the start of ffmpeg's log.
  ASSERT_GE(grids.size() + 1, run.plans.size()) << log.substr(0, 2000);
  for (size_t d = 0; d < grids.size(); ++d) {
    const size_t p = byDisplay[d];
    EXPECT_EQ(grids[d].type, run.pictureTypes[p]) << "picture " << p;
    const std::vector<MBInfo>& plan = run.plans[p];
    for (size_t row = 0; row < grids[d].rows.size(); ++row) {
      const std::string& cells = grids[d].rows[row];
      // Checked before the cells are indexed. The plan is row-major with mbCols entries per row,
      // so a different width would compare unrelated macroblocks.
      ASSERT_EQ(cells.size(), static_cast<size_t>(mbCols));
      for (int col = 0; col < mbCols; ++col) {
        const MBInfo& mb = plan[row * static_cast<size_t>(mbCols) + col];
        const char cell = cells[static_cast<size_t>(col)];
        SCOPED_TRACE("picture " + std::to_string(p) + " row " + std::to_string(row) + " column " +
                     std::to_string(col));
        const bool intra = (mb.flags & MBINFO_INTRA) != 0;
        // Holds both ways: a planned intra macroblock must appear as intra, and no other
        // macroblock may.
        EXPECT_EQ(cell == 'i' || cell == 'I', intra) << cell;
        if (cell != 'S') continue;
        // In a picture one macroblock wide, column 0 is also the last column, so no skip at all is
        // accepted there.
        EXPECT_TRUE(col != 0 && col != mbCols - 1);
        if (run.pictureTypes[p] == 'P') {
          // A skipped P macroblock is decoded as a copy with a zero vector, so skipping one with a
          // planned forward vector would lose its motion.
          EXPECT_FALSE(mb.flags & MBINFO_FORWARD);
        }
        if (run.pictureTypes[p] == 'B') {
          // A skipped B macroblock takes its prediction from the macroblock to its left, and an
          // intra one has no prediction to hand on.
          EXPECT_FALSE(plan[row * static_cast<size_t>(mbCols) + col - 1].flags & MBINFO_INTRA);
        }
      }
    }
  }
}

// One row of the test table. The name is also the test's name suffix and the tag of its stream, so
// it must be unique and made of letters, digits and underscores. A sourcePsnr of 0 turns the
// comparison with the source off.
struct EncodeCase {
  const char* name;
  EncodeSetup setup;
  bool releaseOnly = false;
  double sourcePsnr = 0;  // at quantiser 1: the lowest luma PSNR against the source
};

EncodeSetup Setup(int codec, int width, int height, int frames, int n, int m, int q) {
  return MakeSetup(codec, width, height, frames, n, m, q);
}

// Builds the whole table when the tests are registered, before one of them runs. The lambdas
// stored in the setups are called later, so they must not refer to locals of this function that
// are gone by then.
std::vector<EncodeCase> Cases() {
  std::vector<EncodeCase> cases;
  cases.push_back({"mpeg2_intra_only", Setup(CODEC_MPEG2, 720, 576, 6, 1, 1, 4)});
  cases.push_back({"mpeg2_ipp", Setup(CODEC_MPEG2, 720, 576, 12, 15, 1, 4)});
  {
    EncodeCase c{"mpeg2_ibbp_short", Setup(CODEC_MPEG2, 720, 576, 20, 9, 3, 5)};
    c.setup.source = "mandelbrot";
    cases.push_back(c);
  }
  {
    // 34 frames with N = 15 reach into a third group: 15 + 15 + 4.
    EncodeCase c{"mpeg2_ibbp_three_gops", Setup(CODEC_MPEG2, 720, 576, 34, 15, 3, 4), true};
    cases.push_back(c);
  }
  for (bool top : {true, false}) {
    EncodeCase c{top ? "mpeg2_interlaced_top_first" : "mpeg2_interlaced_bottom_first",
                 Setup(CODEC_MPEG2, 720, 576, 8, 15, 3, 5)};
    c.setup.plan.interlaced = true;
    c.setup.plan.topFieldFirst = top;
    cases.push_back(c);
  }
  {
    EncodeCase c{"mpeg2_nonlinear_q1", Setup(CODEC_MPEG2, 352, 288, 6, 15, 3, 1)};
    // These three choices exist in MPEG-2 but not in MPEG-1. Apart from them the case equals
    // mpeg2_linear_q1 below, so a failure of just one of the two points at the scale type, the
    // intra table or the scan.
    c.setup.adjustRateControl = [](TestRateControl& rc) {
      rc.qScaleType = 1;
      rc.intraVlcFormat = 1;
      rc.alternateScan = 1;
    };
    c.sourcePsnr = 45;
    cases.push_back(c);
  }
  {
    EncodeCase c{"mpeg2_linear_q1", Setup(CODEC_MPEG2, 352, 288, 6, 15, 3, 1)};
    c.sourcePsnr = 45;
    cases.push_back(c);
  }
  {
    EncodeCase c{"mpeg2_macroblock_quantisers_and_overflow", Setup(CODEC_MPEG2, 352, 288, 8, 15, 3, 6)};
    c.setup.adjustRateControl = [](TestRateControl& rc) { ScatterQuantisersAndOverflow(rc, 8); };
    cases.push_back(c);
  }
  {
    // 1080 is not a multiple of 16: the picture takes 68 macroblock rows (1088 lines), and the
    // last row lies half outside it.
    EncodeCase c{"mpeg2_1920x1080", Setup(CODEC_MPEG2, 1920, 1080, 8, 15, 3, 4), true};
    cases.push_back(c);
  }
  {
    EncodeCase c{"mpeg2_repeats_pulldown_captions", Setup(CODEC_MPEG2, 720, 480, 13, 12, 3, 5)};
    c.setup.plan.repeatPictures = {{3, 1}, {4, 1}, {5, 2}, {9, 1}};
    c.setup.plan.pulldown = true;
    // Lists of one, two and three words, so that caption data of differing lengths is covered.
    c.setup.plan.captions = {{0, {0x2C14}}, {2, {0x4142, 0x8080}}, {7, {0x1020, 0x3040, 0x5060}}};
    c.setup.adjustSettings = [](EncoderSettings& s) {
      s.frameRateIndex = 7;
      s.streamType = STREAM_TYPE_MPEG2_SD;
    };
    cases.push_back(c);
  }
  {
    // Weight 4 in the low-frequency corner (8 at the intra DC) and 16 elsewhere.
    static uint8_t matrix[64];
    // Static because the settings receive plain pointers to the matrices, which are read after
    // this function has returned. Entry 27 (row 3, column 3) gets 4, entry 28 (row 3, column 4)
    // gets 16.
    for (int i = 0; i < 64; ++i) matrix[i] = (i / 8 < 4 && i % 8 < 4) ? 4 : 16;
    static uint8_t intra[64];
    std::copy(matrix, matrix + 64, intra);
    // The first weight of an intra matrix has to be 8 in MPEG-1 and MPEG-2; the non-intra matrix
    // has no such rule and keeps 4.
    intra[0] = 8;
    const auto userMatrices = [](EncoderSettings& s) {
      s.loadIntraMatrix = s.loadNonIntraMatrix = 1;
      s.userIntraMatrix = intra;
      s.userNonIntraMatrix = matrix;
    };
    EncodeCase mpeg2{"mpeg2_user_matrices_q1", Setup(CODEC_MPEG2, 352, 288, 6, 15, 3, 1)};
    mpeg2.setup.adjustSettings = userMatrices;
    cases.push_back(mpeg2);
    EncodeCase mpeg1{"mpeg1_user_matrices_q5_to_8", Setup(CODEC_MPEG1, 352, 288, 8, 15, 3, 5)};
    mpeg1.setup.adjustSettings = userMatrices;
    mpeg1.setup.adjustRateControl = [](TestRateControl& rc) {
      // Cycles through 5 to 8 from row to row and shifts by one with each picture: picture 2, row
      // 3 gets 5 + 5 % 4 = 6.
      rc.rowQuantiser = [](int picture, int row) { return 5 + (picture + row) % 4; };
    };
    cases.push_back(mpeg1);
  }
  {
    EncodeCase c{"mpeg1_ibbp_low_quantisers", Setup(CODEC_MPEG1, 352, 288, 14, 12, 3, 2)};
    c.setup.adjustRateControl = [](TestRateControl& rc) {
      // The same pattern over 1 to 4, the lowest quantisers: picture 1, row 2 gets 1 + 3 % 4 = 4.
      rc.rowQuantiser = [](int picture, int row) { return 1 + (picture + row) % 4; };
    };
    cases.push_back(c);
  }
  // The smallest pictures: one macroblock, one row, one column.
  const struct {
    const char* name;
    int width, height, n, m;
  } smallest[] = {{"mpeg2_16x16", 16, 16, 15, 3},        {"mpeg2_one_row", 96, 16, 15, 3},
                  {"mpeg2_one_column", 16, 96, 15, 3},   {"mpeg2_16x16_intra", 16, 16, 1, 1},
                  {"mpeg2_one_row_intra", 96, 16, 1, 1}, {"mpeg2_one_column_intra", 16, 96, 1, 1}};
  for (const auto& p : smallest) {
    cases.push_back({p.name, Setup(CODEC_MPEG2, p.width, p.height, 7, p.n, p.m, 4)});
  }
  // The tallest pictures of each slice numbering: MPEG-1 numbers at most 175 rows (2800
  // lines; the checks refuse a taller picture); MPEG-2 numbers the rows beyond with an
  // extension.
  cases.push_back({"mpeg1_2800_lines", Setup(CODEC_MPEG1, 16, 2800, 3, 15, 3, 4)});
  // 2800 / 16 = 175 rows and 2816 / 16 = 176, so the two cases lie on either side of the limit.
  cases.push_back({"mpeg2_2816_lines", Setup(CODEC_MPEG2, 16, 2816, 3, 15, 3, 4)});
  for (int codec : {CODEC_MPEG1, CODEC_MPEG2}) {
    EncodeCase c{codec == CODEC_MPEG1 ? "mpeg1_row_pipelined" : "mpeg2_row_pipelined",
                 Setup(codec, 352, 288, 12, 12, 3, 3)};
    c.setup.rowMode = true;
    // The row-pipelined mode works with zero vectors, so the planner gets no search range and no
    // half-pel step.
    c.setup.plan.searchRange = 0;
    c.setup.plan.halfPel = false;
    cases.push_back(c);
  }
  return cases;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EncodeCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const EncodeCase& c, std::ostream* out) { *out << c.name; }

class Encodes : public testing::TestWithParam<EncodeCase> {};

// The encode has to succeed before its stream is worth decoding, hence the fatal check first. The
// stream file written for the reconstruction check is then decoded again for the macroblock types.
TEST_P(Encodes, DecodeToTheReconstruction) {
  const EncodeCase& c = GetParam();
  if (c.releaseOnly) ORX_RELEASE_ONLY();
  const EncodeRun run = RunEncode(c.setup);
  ASSERT_TRUE(run.initialised);
  EXPECT_TRUE(run.guardsIntact);
  EXPECT_EQ(run.lostBytes, 0u);
  const std::string path = CheckDecodesToReconstruction(run, c.name);
  if (c.sourcePsnr > 0) {
    EXPECT_GE(LowestSourcePsnr(run), c.sourcePsnr);
  }
  // Rounds up to whole macroblocks: 720 gives 45 columns, 16 gives 1.
  CheckMacroblockTypes(path, run, (c.setup.width + 15) / 16);
}

// The last argument names each test after its case instead of its index, so cases can be added or
// moved without renaming the others.
INSTANTIATE_TEST_SUITE_P(Mpeg12, Encodes, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orx::venc::test
