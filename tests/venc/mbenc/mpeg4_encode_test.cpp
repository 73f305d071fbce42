// Whole MPEG-4 Part 2 encodes of ffmpeg lavfi sources through the macroblock encoder with the
// test planner, decoded by ffmpeg: strict decoding, the frame count, every frame against the
// encoder's reconstruction, the presentation times (ffprobe's and the VOP headers' as a
// decoder counts them), and the macroblock types ffmpeg reports against the plan.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/m4v_reader.h"
#include "tests/venc/mbenc/stream_tools.h"

namespace orx::venc::test {
namespace {

constexpr int kIndex25 = 6;
constexpr int kIndex2997 = 7;

struct Mpeg4Case {
  const char* name;
  EncodeSetup setup;
  bool releaseOnly = false;
  bool forcedDirect = false;  // the script forced direct B macroblocks (some must come out so)
  bool colocatedSkips = false;  // some B macroblocks must be skipped beneath skipped ones
};

EncodeSetup Setup(int width, int height, int frames, int n, int m, int q, bool mpegQuant = false,
                  int rateIndex = kIndex25) {
  EncodeSetup s = MakeSetup(CODEC_MPEG4, width, height, frames, n, m, q);
  s.adjustSettings = [mpegQuant, rateIndex](EncoderSettings& settings) {
    settings.useMpegQuant = mpegQuant ? 1 : 0;
    settings.frameRateIndex = rateIndex;
  };
  return s;
}

// Weight 4 in the low-frequency corner (8 at the intra DC) and 16 elsewhere; another ramp for
// the non-intra matrix so that a transposed (raster against zigzag) matrix shows.
const uint8_t* UserIntraMatrix() {
  static uint8_t m[64];
  for (int i = 0; i < 64; ++i) m[i] = (i / 8 < 4 && i % 8 < 4) ? 4 : 16;
  m[0] = 8;
  return m;
}
const uint8_t* UserNonIntraMatrix() {
  static uint8_t m[64];
  for (int i = 0; i < 64; ++i) m[i] = static_cast<uint8_t>(8 + 3 * (i / 8) + (i % 8));
  return m;
}

// Forces direct B macroblocks at every third column of every other row (never the edges): both
// vectors are the co-located forward vector scaled by the distances, plus a delta of (0, 0) or
// (2, -1) in turn; their residual is dropped (overflow), as a direct macroblock has none.
void ForceDirect(TestPlanner& planner) {
  const int cols = planner.MbCols();
  for (PlannedPicture* p : planner.CodingOrder()) {
    if (p->picture.pictureType != PICTURE_B || p->picture.copyMode != COPY_NONE) continue;
    const PlannedPicture& anchor = *p->backward;
    const int trb = p->display - p->forward->display;
    const int trd = anchor.display - p->forward->display;
    for (int row = 1; row < planner.MbRows(); row += 2) {
      for (int col = 1; col < cols - 1; col += 3) {
        const MBInfo& colocated = anchor.mbs[static_cast<size_t>(row) * cols + col];
        PackedMV mv{};
        if (anchor.picture.pictureType == PICTURE_P && !(colocated.flags & MBINFO_INTRA) &&
            (colocated.flags & MBINFO_FORWARD)) {
          mv = colocated.mv[0].forward;
        }
        const bool delta = (col / 3) % 2 == 1;
        const int dx = delta ? 2 : 0, dy = delta ? -1 : 0;
        MBInfo& mb = p->Mb(col, row, cols);
        mb.flags = (mb.flags & ~MBINFO_INTRA) | MBINFO_BIDIRECTIONAL;
        const int fx = trb * mv.x / trd + dx, fy = trb * mv.y / trd + dy;
        mb.mv[0].forward = PackedMV{static_cast<int16_t>(fx), static_cast<int16_t>(fy)};
        mb.mv[0].backward = PackedMV{static_cast<int16_t>(dx == 0 ? (trb - trd) * mv.x / trd : fx - mv.x),
                                     static_cast<int16_t>(dy == 0 ? (trb - trd) * mv.y / trd : fy - mv.y)};
      }
    }
    planner.UpdateFCodes(*p);
  }
}

void DropResidualAtForcedDirect(TestRateControl& rc, int frames, int mbCols, int mbRows) {
  for (int picture = 0; picture < frames; ++picture) {
    for (int row = 1; row < mbRows; row += 2) {
      for (int col = 1; col < mbCols - 1; col += 3) rc.overflow.insert({picture, row, col});
    }
  }
}

std::vector<Mpeg4Case> Cases() {
  std::vector<Mpeg4Case> cases;
  for (bool mpegQuant : {false, true}) {
    const std::string q = mpegQuant ? "mpeg_quant" : "h263";
    const auto name = [&q](const char* rest) {
      static std::vector<std::unique_ptr<std::string>> names;
      names.push_back(std::make_unique<std::string>(q + "_" + rest));
      return names.back()->c_str();
    };
    cases.push_back({name("intra_only"), Setup(352, 288, 5, 1, 1, 4, mpegQuant)});
    cases.push_back({name("ippp"), Setup(352, 288, 10, 15, 1, 4, mpegQuant)});
    cases.push_back({name("ibbp"), Setup(352, 288, 12, 15, 3, 5, mpegQuant)});
    {
      Mpeg4Case c{name("ibbp_mandelbrot_q2"), Setup(352, 288, 10, 15, 3, 2, mpegQuant), mpegQuant};
      c.setup.source = "mandelbrot";
      cases.push_back(c);
    }
    {
      // Quantisers 2..31 by macroblock (the writer limits the steps to what dquant and dbquant
      // carry) and DC-only macroblocks where the controller reports an overflow.
      Mpeg4Case c{name("macroblock_quantisers_and_overflow"), Setup(352, 288, 8, 15, 3, 6, mpegQuant)};
      c.setup.adjustRateControl = [](TestRateControl& rc) { ScatterQuantisersAndOverflow(rc, 8); };
      cases.push_back(c);
    }
    for (bool top : {true, false}) {
      Mpeg4Case c{name(top ? "interlaced_top_first" : "interlaced_bottom_first"),
                  Setup(720, 576, 8, 15, 3, 5, mpegQuant), mpegQuant};
      c.setup.plan.interlaced = true;
      c.setup.plan.topFieldFirst = top;
      cases.push_back(c);
    }
    {
      Mpeg4Case c{name("forced_direct"), Setup(352, 288, 10, 15, 3, 5, mpegQuant), false, true};
      c.setup.script = ForceDirect;
      c.setup.adjustRateControl = [](TestRateControl& rc) { DropResidualAtForcedDirect(rc, 10, 22, 18); };
      cases.push_back(c);
    }
    {
      // Still areas make the P macroblocks not coded and the B macroblocks beneath them skipped.
      Mpeg4Case c{name("colocated_skips"), Setup(352, 288, 10, 15, 3, 8, mpegQuant), mpegQuant};
      c.colocatedSkips = true;
      c.setup.source = "smptebars";
      cases.push_back(c);
    }
    {
      Mpeg4Case c{name("repeats"), Setup(352, 288, 13, 12, 3, 5, mpegQuant), mpegQuant};
      c.setup.plan.repeatPictures = {{3, 1}, {4, 1}, {5, 2}, {7, 2}, {9, 1}};
      cases.push_back(c);
    }
  }
  {
    Mpeg4Case c{"h263_ippp_zero_vectors", Setup(352, 288, 4, 15, 1, 4)};
    c.setup.plan.searchRange = 0;
    c.setup.plan.halfPel = false;
    cases.push_back(c);
    cases.push_back({"h263_ippp_q12", Setup(352, 288, 4, 15, 1, 12), true});  // a quantiser step of h263_ippp
  }
  {
    Mpeg4Case c{"mpeg_quant_user_matrices", Setup(352, 288, 10, 15, 3, 3, true)};
    c.setup.adjustSettings = [](EncoderSettings& s) {
      s.useMpegQuant = 1;
      s.frameRateIndex = kIndex25;
      s.loadIntraMatrix = s.loadNonIntraMatrix = 1;
      s.userIntraMatrix = UserIntraMatrix();
      s.userNonIntraMatrix = UserNonIntraMatrix();
    };
    cases.push_back(c);
    Mpeg4Case d{"mpeg_quant_user_non_intra_matrix_q1_to_8", Setup(352, 288, 8, 15, 3, 3, true)};
    d.setup.adjustSettings = [](EncoderSettings& s) {
      s.useMpegQuant = 1;
      s.frameRateIndex = kIndex25;
      s.loadNonIntraMatrix = 1;
      s.userNonIntraMatrix = UserNonIntraMatrix();
    };
    d.setup.adjustRateControl = [](TestRateControl& rc) {
      rc.rowQuantiser = [](int picture, int row) { return 1 + (picture + row) % 8; };
    };
    cases.push_back(d);
  }
  // GOPs of 0.6 s and 2 s, three of them, at 25 and 30000/1001 frames/s: the VOP times cross
  // several seconds inside a GOP.
  cases.push_back({"ibbp_gop_0_6s_25", Setup(176, 144, 45, 15, 3, 5), true});
  cases.push_back({"ibbp_gop_2s_25", Setup(176, 144, 150, 50, 3, 5), true});
  cases.push_back({"ibbp_gop_0_6s_2997", Setup(176, 144, 54, 18, 3, 5, false, kIndex2997), true});
  cases.push_back({"ibbp_gop_2s_2997", Setup(176, 144, 180, 60, 3, 5, false, kIndex2997), true});
  {
    Mpeg4Case c{"forced_direct_gop_2s", Setup(176, 144, 100, 50, 3, 5), true, true};
    c.setup.script = ForceDirect;
    c.setup.adjustRateControl = [](TestRateControl& rc) { DropResidualAtForcedDirect(rc, 100, 11, 9); };
    cases.push_back(c);
  }
  cases.push_back({"ibbp_short_2997", Setup(176, 144, 40, 36, 3, 5, false, kIndex2997), true});  // 40 pictures
  // The smallest pictures: one macroblock, one row, one column.
  const struct {
    const char* name;
    int width, height, n, m;
  } smallest[] = {{"16x16", 16, 16, 15, 3},        {"one_row", 96, 16, 15, 3},
                  {"one_column", 16, 96, 15, 3},   {"16x16_intra", 16, 16, 1, 1},
                  {"one_row_ippp", 96, 16, 15, 1}, {"one_column_ippp", 16, 96, 15, 1}};
  for (const auto& p : smallest) cases.push_back({p.name, Setup(p.width, p.height, 7, p.n, p.m, 4)});
  return cases;
}

void PrintTo(const Mpeg4Case& c, std::ostream* out) { *out << c.name; }

// ffmpeg's macroblock types against what the encoder coded: intra where intra was coded; not
// coded P macroblocks never in the first or last column and only where the encoder skipped;
// B skips only beneath a skipped P macroblock; direct exactly where the encoder chose it.
void CheckMacroblockTypes(const std::string& path, const EncodeRun& run, int mbCols, const Mpeg4Case& c) {
  std::string log;
  const std::vector<MbTypePicture> grids = DebugMbTypesMpeg4(path, &log);
  std::vector<size_t> byDisplay(run.plans.size());
  for (size_t c = 0; c < run.plans.size(); ++c) byDisplay[static_cast<size_t>(run.displayNumbers[c])] = c;
  // The B-VOP's anchor: the next I/P-VOP in coding order.
  const auto anchorOf = [&](size_t coding) {
    for (size_t k = coding; k-- > 0;) {
      if (run.pictureTypes[k] != 'B') return k;
    }
    return coding;
  };
  ASSERT_GE(grids.size() + 1, run.plans.size()) << log.substr(0, 2000);
  int directs = 0, bSkips = 0;
  for (size_t d = 0; d < grids.size(); ++d) {
    const size_t p = byDisplay[d];
    EXPECT_EQ(grids[d].type, run.pictureTypes[p]) << "picture " << p;
    const std::vector<MBInfo>& plan = run.plans[p];
    ASSERT_EQ(grids[d].rows.size() * mbCols, plan.size());
    for (size_t row = 0; row < grids[d].rows.size(); ++row) {
      const std::string& cells = grids[d].rows[row];
      ASSERT_EQ(cells.size(), static_cast<size_t>(mbCols));
      for (int col = 0; col < mbCols; ++col) {
        const size_t at = row * static_cast<size_t>(mbCols) + col;
        const uint32_t flags = plan[at].flags;
        const char cell = cells[static_cast<size_t>(col)];
        SCOPED_TRACE("picture " + std::to_string(p) + " row " + std::to_string(row) + " column " +
                     std::to_string(col));
        EXPECT_EQ(cell == 'i' || cell == 'A', (flags & MBINFO_INTRA) != 0) << cell;
        EXPECT_EQ(cell == 'S', (flags & MBINFO_SKIPPED) != 0) << cell;
        EXPECT_EQ(cell == 'D' || cell == 'd', (flags & MBINFO_DIRECT) != 0) << cell;
        if (cell == 'D' || cell == 'd') ++directs;
        if (cell != 'S') continue;
        if (run.pictureTypes[p] == 'P') {
          EXPECT_TRUE(col != 0 && col != mbCols - 1);
        } else {
          EXPECT_TRUE(run.plans[anchorOf(p)][at].flags & MBINFO_SKIPPED);
          ++bSkips;
        }
      }
    }
  }
  if (c.forcedDirect) {
    EXPECT_GT(directs, 0);
  }
  if (c.colocatedSkips) {
    EXPECT_GT(bSkips, 0);
  }
}

// The presentation times: each VOP's time as the headers give it (the modulo_time_base counted
// from the previous reference's second, as a decoder counts it) is i x T/R for picture i, and
// ffprobe's pts step evenly.
void CheckTimes(const std::string& path, const EncodeRun& run, int rateIndex) {
  const M4vStream stream = ReadM4v(run.stream);
  ASSERT_EQ(stream.error, "");
  ASSERT_GE(stream.layers.size(), 1u);
  ASSERT_EQ(stream.vops.size(), run.pictureTypes.size());
  const int resolution = kFrameRateTable[rateIndex].rateX1000;
  const int ticks = kNumUnitsInTick[rateIndex];
  EXPECT_EQ(stream.layers[0].timeResolution, resolution);
  for (size_t c = 0; c < stream.vops.size(); ++c) {
    EXPECT_EQ(stream.vops[c].type, run.pictureTypes[c]) << "VOP " << c;
    EXPECT_EQ(stream.vops[c].time - stream.vops[0].time, int64_t{ticks} * run.displayNumbers[c]) << "VOP " << c;
  }
  const orx::test::ProcessResult r = orx::test::RunProcess(
      {orx::test::RequireProgram("ffprobe"), "-v", "error", "-f", "m4v", "-i", path, "-show_entries",
       "frame=pts", "-of", "default=nw=1"});
  std::istringstream in(r.out);
  std::vector<int64_t> pts;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("pts=", 0) == 0) pts.push_back(std::stoll(line.substr(4)));
  }
  ASSERT_EQ(pts.size(), run.reconstructions.size());
  // ffmpeg's raw-stream reader counts a fixed-rate layer's times in frame durations of its own
  // scale, so its pts are checked as equal steps: a second counted twice or not at all shows
  // as a step of a whole second's pictures.
  ASSERT_GE(pts.size(), 2u);
  EXPECT_GT(pts[1], 0);
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], pts[1] * static_cast<int64_t>(i)) << "frame " << i;
}

class Mpeg4Encodes : public testing::TestWithParam<Mpeg4Case> {};

TEST_P(Mpeg4Encodes, DecodeToTheReconstruction) {
  const Mpeg4Case& c = GetParam();
  if (c.releaseOnly) ORX_RELEASE_ONLY();
  int rateIndex = kIndex25;
  EncodeSetup setup = c.setup;
  const auto adjust = setup.adjustSettings;
  setup.adjustSettings = [adjust, &rateIndex](EncoderSettings& s) {
    if (adjust) adjust(s);
    rateIndex = s.frameRateIndex;
  };
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  EXPECT_TRUE(run.guardsIntact);
  EXPECT_EQ(run.lostBytes, 0u);
  const std::string path = CheckDecodesToReconstruction(run, c.name);
  CheckTimes(path, run, rateIndex);
  CheckMacroblockTypes(path, run, (c.setup.width + 15) / 16, c);
}

INSTANTIATE_TEST_SUITE_P(Mpeg4, Mpeg4Encodes, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Mpeg4Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orx::venc::test

namespace orx::venc::test {
namespace {

// The Kalder stream codes its intra DC with the 8-bit DC size codes: a picture that asks for a
// finer intra_dc_precision is coded exactly as one at precision 0.
TEST(KalderEncodes, AFinerIntraDcPrecisionIsCodedAtEightBits) {
  std::vector<uint8_t> streams[2];
  for (int precision : {0, 2}) {
    EncodeSetup setup = MakeSetup(CODEC_KALDER, 176, 144, 6, 15, 3, 2);
    setup.plan.intraDcPrecision = precision;
    setup.afterPicture = [](PlannedPicture& p, CMBEncoder&) { EXPECT_EQ(p.picture.intraDcPrecision, 0); };
    const EncodeRun run = RunEncode(setup);
    ASSERT_TRUE(run.initialised);
    EXPECT_TRUE(run.guardsIntact);
    EXPECT_GE(LowestSourcePsnr(run), 35.0);
    streams[precision / 2] = run.stream;
  }
  EXPECT_FALSE(streams[0].empty());
  EXPECT_EQ(streams[0], streams[1]);
}

}  // namespace
}  // namespace orx::venc::test
