// In-loop deblocking of the H.264 picture loop: streams with the deblocking flag decoded by
// ffmpeg (-xerror, -err_detect explode), every I and P picture byte for byte the encoder's
// deblocked reconstruction and B pictures (which the encoder does not deblock) at 45 dB, for
// frame-coded pictures and for pictures of frame and field macroblock pairs; the pictures the
// loop deblocks without the statistics pass, without drift; the boundary strengths of the edge
// cases, the mixed edges of pairs among them; quantisers across the whole range changing from
// macroblock to macroblock; repeat anchors deblocked like any other reference; internal QPs
// 0-3 leaving the picture unfiltered;
// the row listener hearing only of rows that are final; and the threshold rows against the
// CSVs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/mbenc/code_table_files.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "venc/mbenc/h264_encoder.h"
#include "venc/mbenc/h264_mb_tables.h"

namespace orx::venc::test {
namespace {

EncodeSetup DeblockSetup(int width, int height, int frames, int n, int m, int qp, bool statistics) {
  EncodeSetup s = MakeSetup(CODEC_H264, width, height, frames, n, m, qp);
  s.plan.closedGops = true;
  s.adjustSettings = [statistics](EncoderSettings& settings) {
    settings.loopFilter = 1;
    settings.statisticsPass = statistics ? 1 : 0;
  };
  return s;
}

// Intra macroblocks in the inter pictures, and P macroblocks split into 8x16 halves whose right
// half moves by 4 or 3 quarter samples (bS 1 or 0 on the inner edge).
void ScriptEdges(TestPlanner& planner) {
  for (PlannedPicture* p : planner.CodingOrder()) {
    if (p->picture.pictureType == PICTURE_I) continue;
    for (size_t i = 0; i < p->mbs.size(); ++i) {
      MBInfo& mb = p->mbs[i];
      if (i % 7 == 3) {
        mb.flags = MBINFO_INTRA;
        mb.mv[0] = MBVectorPair{};
      } else if (p->picture.pictureType == PICTURE_P && i % 5 == 1 && !(mb.flags & MBINFO_INTRA)) {
        mb.flags = (mb.flags & ~MBINFO_PART_16X16) | MBINFO_PART_8X16;
        const PackedMV left = mb.mv[0].forward;
        const int16_t step = i % 2 == 0 ? 4 : 3;
        mb.mv[1].forward = mb.mv[3].forward = PackedMV{static_cast<int16_t>(left.x + step), left.y};
        mb.mv[2].forward = left;
      }
    }
  }
}

struct Decoded {
  orx::test::RawVideo video;
  std::string path;
};

Decoded Decode(const EncodeRun& run, const std::string& tag) {
  Decoded d;
  d.path = orx::test::MakeTempDir("h264_deblock") + "/" + tag + ".h264";
  EXPECT_TRUE(WriteBytes(d.path, run.stream));
  std::string log;
  EXPECT_TRUE(DecodeStrictH264(d.path, d.video, &log)) << tag << ": " << log.substr(0, 2000);
  EXPECT_EQ(d.video.frames.size(), run.reconstructions.size()) << tag;
  return d;
}

// Picture type by display number.
std::vector<char> TypesInDisplayOrder(const EncodeRun& run) {
  std::vector<char> types(run.pictureTypes.size());
  for (size_t c = 0; c < run.pictureTypes.size(); ++c) types[static_cast<size_t>(run.displayNumbers[c])] = run.pictureTypes[c];
  return types;
}

// Pair pictures: field and frame pairs in a pattern that puts every kind of pair beside and
// above every other, field macroblocks predicting from either reference field.
void ScriptPairKinds(TestPlanner& planner, int mbCols) {
  for (PlannedPicture* p : planner.CodingOrder()) {
    for (size_t i = 0; i < p->mbs.size(); ++i) {
      MBInfo& mb = p->mbs[i];
      const int column = static_cast<int>(i) % mbCols, pairRow = static_cast<int>(i) / mbCols / 2;
      mb.flags &= ~(MBINFO_FIELD | MBINFO_FIELD_REF_FORWARD | MBINFO_FIELD_REF_BACKWARD);
      if ((7 * column + 3 * pairRow) % 5 < 2) mb.flags |= MBINFO_FIELD;
      if ((i / 3) % 2 == 1) mb.flags |= MBINFO_FIELD_REF_FORWARD;
      if ((i / 5) % 2 == 1) mb.flags |= MBINFO_FIELD_REF_BACKWARD;
    }
  }
}

struct ExactCase {
  const char* name;
  int width, height, frames, n, m;
  bool releaseOnly;
  bool interlaced = false;
  bool topFieldFirst = true;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

// The edges script; pictures coded as macroblock pairs also get every kind of pair.
void ScriptEdgesOf(EncodeSetup& setup, int width, bool pairs) {
  setup.plan.interlaced = pairs;
  if (!pairs) {
    setup.script = ScriptEdges;
    return;
  }
  const int mbCols = (width + 15) / 16;
  setup.script = [mbCols](TestPlanner& planner) {
    ScriptEdges(planner);
    ScriptPairKinds(planner, mbCols);
  };
}

class H264DeblockedDecoding : public testing::TestWithParam<ExactCase> {};

TEST_P(H264DeblockedDecoding, IAndPPicturesDecodeToTheDeblockedReconstruction) {
  const ExactCase& c = GetParam();
  if (c.releaseOnly) ORX_RELEASE_ONLY();
  EncodeSetup setup = DeblockSetup(c.width, c.height, c.frames, c.n, c.m, 14, true);
  const auto adjust = setup.adjustSettings;
  setup.adjustSettings = [adjust](EncoderSettings& s) {
    adjust(s);
    s.estimatorFlags |= 0xE;  // partition search: the 8x16 halves are coded
    s.sliceLayout = 3;        // slice edges are filtered like any other
  };
  ScriptEdgesOf(setup, c.width, c.interlaced);
  if (c.interlaced) setup.plan.topFieldFirst = c.topFieldFirst;
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  EXPECT_TRUE(run.guardsIntact);
  const Decoded d = Decode(run, c.name);
  const std::vector<char> types = TypesInDisplayOrder(run);
  bool sawB = false;
  for (size_t i = 0; i < std::min(d.video.frames.size(), run.reconstructions.size()); ++i) {
    if (types[i] == 'B') {
      sawB = true;
      const double psnr = orx::test::PlanePsnr(d.video.frames[i].data(), run.reconstructions[i].data(),
                                               run.reconstructions[i].size());
      EXPECT_GE(psnr, 45.0) << "B picture " << i;
    } else {
      EXPECT_TRUE(d.video.frames[i] == run.reconstructions[i]) << types[i] << " picture " << i << " differs";
    }
  }
  EXPECT_EQ(sawB, c.m > 1);
}

INSTANTIATE_TEST_SUITE_P(Table, H264DeblockedDecoding,
                         testing::Values(ExactCase{"intra_576", 720, 576, 3, 1, 1, false},
                                         ExactCase{"ippp_576", 720, 576, 6, 15, 1, false},
                                         ExactCase{"ibbp_576", 720, 576, 7, 15, 3, false},
                                         ExactCase{"ippp_1080", 1920, 1080, 6, 15, 1, true},
                                         ExactCase{"ibbp_1080", 1920, 1080, 7, 15, 3, true},
                                         ExactCase{"pairs_intra_576", 720, 576, 2, 1, 1, false, true},
                                         ExactCase{"pairs_ippp_576", 720, 576, 5, 15, 1, false, true},
                                         ExactCase{"pairs_ibbp_576_bottom_first", 720, 576, 7, 15, 3, false, true, false},
                                         ExactCase{"pairs_ippp_1080", 1920, 1080, 6, 15, 1, true, true},
                                         ExactCase{"pairs_ibbp_1080_bottom_first", 1920, 1080, 7, 15, 3, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Quantisers across the whole range, changing from macroblock to macroblock (the edge
// quantiser averages two macroblocks' QPs, and chroma averages their chroma QPs, which part
// from the luma ones above internal QP 17), and constant at the ends where the thresholds and
// clipping values are largest or smallest; frame-coded and pair pictures, slices by count and
// by size. Every I and P picture decodes to the deblocked reconstruction byte for byte.
struct QuantiserCase {
  const char* name;
  int m;
  bool interlaced;
  int sliceLayout;
  int (*quantiser)(const TestRateControl::Position&);
  int width = 352, height = 288;
};

void PrintTo(const QuantiserCase& c, std::ostream* os) { *os << c.name; }

int SweptQuantiser(const TestRateControl::Position& at) { return (at.row * 7 + at.column * 13 + at.picture * 5) % 40; }
int LowQuantiser(const TestRateControl::Position& at) { return 4 + (at.row + at.column) % 3; }
int HighQuantiser(const TestRateControl::Position& at) { return 36 + (at.row + 2 * at.column) % 4; }

class H264DeblockedQuantisers : public testing::TestWithParam<QuantiserCase> {};

TEST_P(H264DeblockedQuantisers, IAndPPicturesDecodeToTheDeblockedReconstruction) {
  const QuantiserCase& c = GetParam();
  EncodeSetup setup = DeblockSetup(c.width, c.height, c.m > 1 ? 7 : 5, 15, c.m, 14, true);
  const int layout = c.sliceLayout;
  setup.adjustSettings = [layout](EncoderSettings& s) {
    s.loopFilter = 1;
    s.statisticsPass = 1;
    s.estimatorFlags |= 0xE;
    s.sliceLayout = layout;
  };
  const auto quantiser = c.quantiser;
  setup.adjustRateControl = [quantiser](TestRateControl& rc) { rc.macroblockQuantiser = quantiser; };
  ScriptEdgesOf(setup, c.width, c.interlaced);
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  EXPECT_TRUE(run.guardsIntact);
  const Decoded d = Decode(run, std::string("quantisers_") + c.name);
  const std::vector<char> types = TypesInDisplayOrder(run);
  int compared = 0;
  for (size_t i = 0; i < std::min(d.video.frames.size(), run.reconstructions.size()); ++i) {
    if (types[i] == 'B') continue;  // not deblocked by the encoder: no one's reference
    ++compared;
    EXPECT_TRUE(d.video.frames[i] == run.reconstructions[i]) << types[i] << " picture " << i << " differs";
  }
  EXPECT_GE(compared, 3);
}

INSTANTIATE_TEST_SUITE_P(Table, H264DeblockedQuantisers,
                         testing::Values(QuantiserCase{"swept_ippp", 1, false, 3, SweptQuantiser},
                                         QuantiserCase{"swept_ibbp", 3, false, 1, SweptQuantiser},
                                         QuantiserCase{"low_ippp", 1, false, 3, LowQuantiser},
                                         QuantiserCase{"high_ippp", 1, false, 3, HighQuantiser},
                                         QuantiserCase{"swept_slices_by_size", 1, false, 300 << 8, SweptQuantiser},
                                         QuantiserCase{"pairs_swept_ippp", 1, true, 3, SweptQuantiser},
                                         QuantiserCase{"pairs_high_ibbp", 3, true, 1, HighQuantiser},
                                         QuantiserCase{"pairs_low_ippp", 1, true, 2, LowQuantiser},
                                         QuantiserCase{"one_macroblock", 3, false, 1, SweptQuantiser, 16, 16},
                                         QuantiserCase{"off_the_grid", 3, false, 300 << 8, SweptQuantiser, 200, 120},
                                         QuantiserCase{"pairs_one_pair", 3, true, 1, SweptQuantiser, 16, 32},
                                         QuantiserCase{"pairs_off_the_grid", 3, true, 2, SweptQuantiser, 200, 120},
                                         QuantiserCase{"pairs_slices_by_size", 1, true, 300 << 8, SweptQuantiser},
                                         QuantiserCase{"pairs_slices_of_one_pair", 3, true, 1 << 8, HighQuantiser, 64, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// Repeat anchors (zero-vector copies of their reference, coded as usual) are references the
// decoder deblocks like any other: the loop filters them too, so they and the pictures after
// them decode to the reconstruction byte for byte, with and without the statistics pass.
TEST(H264Deblocking, RepeatAnchorsAreDeblockedLikeAnyOtherReference) {
  for (int kind = 0; kind < 3; ++kind) {
    const bool pairs = kind == 1, statistics = kind != 2;
    SCOPED_TRACE(std::string(pairs ? "pairs" : "frames") + (statistics ? "" : ", no statistics pass"));
    EncodeSetup setup = DeblockSetup(352, 288, 6, 15, 1, 20, statistics);
    setup.plan.interlaced = pairs;
    setup.plan.repeatPictures = {{2, 1}, {3, 1}};
    const EncodeRun run = RunEncode(setup);
    ASSERT_TRUE(run.initialised);
    const Decoded d = Decode(run, "repeat_anchors_" + std::to_string(kind));
    for (size_t i = 0; i < std::min(d.video.frames.size(), run.reconstructions.size()); ++i) {
      EXPECT_TRUE(d.video.frames[i] == run.reconstructions[i]) << "picture " << i << " differs";
    }
  }
}

// Without the statistics pass the loop deblocks I pictures when N > 1 and P pictures when
// N > 2; the pictures it leaves unfiltered are no one's reference, so nothing drifts: every P
// picture of a GOP is as close to the decoder's picture as the first.
TEST(H264Deblocking, WithoutTheStatisticsPassNothingDrifts) {
  for (int n : {2, 15}) {
    SCOPED_TRACE("N " + std::to_string(n));
    const EncodeRun run = RunEncode(DeblockSetup(720, 576, 8, n, 1, 14, false));
    ASSERT_TRUE(run.initialised);
    const Decoded d = Decode(run, "drift_n" + std::to_string(n));
    const std::vector<char> types = TypesInDisplayOrder(run);
    double firstP = -1;
    for (size_t i = 0; i < std::min(d.video.frames.size(), run.reconstructions.size()); ++i) {
      if (types[i] == 'I') {
        // I pictures are deblocked (N > 1): exact.
        EXPECT_TRUE(d.video.frames[i] == run.reconstructions[i]) << "I picture " << i;
        firstP = -1;
        continue;
      }
      double psnr = orx::test::PlanePsnr(d.video.frames[i].data(), run.reconstructions[i].data(),
                                         run.reconstructions[i].size());
      if (psnr > 99) psnr = 99;  // identical
      if (n > 2) {
        EXPECT_EQ(psnr, 99) << "P picture " << i << " is deblocked in the loop";
      }
      if (firstP < 0) firstP = psnr;
      EXPECT_GE(psnr, firstP - 0.1) << "P picture " << i;
    }
  }
}

// Internal QPs 0-3 have alpha 0: the deblocked reconstruction equals the unfiltered one.
TEST(H264Deblocking, InternalQpsBelowFourLeaveThePictureUnfiltered) {
  for (int qp = 0; qp <= 3; ++qp) {
    EncodeSetup on = DeblockSetup(176, 144, 3, 15, 1, qp, true);
    EncodeSetup off = MakeSetup(CODEC_H264, 176, 144, 3, 15, 1, qp);
    off.plan.closedGops = true;
    off.adjustSettings = [](EncoderSettings& s) { s.statisticsPass = 1; };
    const EncodeRun a = RunEncode(on), b = RunEncode(off);
    ASSERT_EQ(a.reconstructions.size(), b.reconstructions.size());
    for (size_t i = 0; i < a.reconstructions.size(); ++i) EXPECT_TRUE(a.reconstructions[i] == b.reconstructions[i]) << qp;
    const Decoded d = Decode(a, "qp" + std::to_string(qp));
    for (size_t i = 0; i < std::min(d.video.frames.size(), a.reconstructions.size()); ++i) {
      EXPECT_TRUE(d.video.frames[i] == a.reconstructions[i]) << "QP " << qp << " picture " << i;
    }
  }
}

// Every macroblock of the P pictures predicts forward with the zero vector; then `change`
// scripts the macroblocks of a case.
void ScriptStillPPictures(TestPlanner& planner, const std::function<void(PlannedPicture&)>& change) {
  for (PlannedPicture* p : planner.CodingOrder()) {
    if (p->picture.pictureType != PICTURE_P) continue;
    for (MBInfo& mb : p->mbs) {
      mb.flags = MBINFO_FORWARD;
      for (MBVectorPair& v : mb.mv) v = MBVectorPair{};
    }
    change(*p);
  }
}

// The strengths the encoder gives the edges of chosen macroblocks, read after a P picture of a
// flat clip (no levels anywhere) is coded.
TEST(H264Deblocking, EdgeStrengthCases) {
  struct Case {
    const char* name;
    int column, row;
    std::function<void(MBInfo&, MBInfo& left)> script;
    bool partitionSearch;
    uint32_t expected[8];  // left, x 4, 8, 12, top, y 4, 8, 12
  };
  const auto inter = [](MBInfo& mb, PackedMV v) {
    mb.flags = MBINFO_FORWARD;
    for (MBVectorPair& p : mb.mv) p.forward = v;
  };
  const std::vector<Case> cases = {
      {"equal_vectors_no_levels", 3, 2, [&](MBInfo& mb, MBInfo& left) { inter(mb, {8, 4}); inter(left, {8, 4}); },
       false, {0, 0, 0, 0, 0x01010101, 0, 0, 0}},  // the zero vector above is 8 away
      {"vectors_apart_by_four", 3, 2, [&](MBInfo& mb, MBInfo& left) { inter(mb, {8, 4}); inter(left, {4, 4}); },
       false, {0x01010101, 0, 0, 0, 0x01010101, 0, 0, 0}},
      {"intra_macroblock", 3, 2, [&](MBInfo& mb, MBInfo&) { mb.flags = MBINFO_INTRA; },
       false, {0x04040404, 0x03030303, 0x03030303, 0x03030303, 0x04040404, 0x03030303, 0x03030303, 0x03030303}},
      {"first_column_and_row", 0, 0, [&](MBInfo& mb, MBInfo&) { mb.flags = MBINFO_INTRA; },
       false, {0, 0x03030303, 0x03030303, 0x03030303, 0, 0x03030303, 0x03030303, 0x03030303}},
      {"halves_apart_by_four", 3, 2,
       [&](MBInfo& mb, MBInfo& left) {
         inter(left, {0, 0});
         inter(mb, {0, 0});
         mb.flags |= MBINFO_PART_8X16;
         mb.mv[1].forward = mb.mv[3].forward = {4, 0};
       },
       true, {0, 0, 0x01010101, 0, 0x01010000, 0, 0, 0}},  // the right half moved off the one above
      {"halves_apart_by_three", 3, 2,
       [&](MBInfo& mb, MBInfo& left) {
         inter(left, {0, 0});
         inter(mb, {0, 0});
         mb.flags |= MBINFO_PART_8X16;
         mb.mv[1].forward = mb.mv[3].forward = {3, 0};
       },
       true, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodeSetup setup = DeblockSetup(128, 64, 2, 15, 1, 14, true);
    setup.source = "color";  // black: no levels anywhere
    const bool partitions = c.partitionSearch;
    setup.adjustSettings = [partitions](EncoderSettings& s) {
      s.loopFilter = 1;
      s.statisticsPass = 1;
      if (partitions) s.estimatorFlags |= 0xE;
    };
    const int mbCols = 8;
    setup.script = [&](TestPlanner& planner) {
      ScriptStillPPictures(planner, [&](PlannedPicture& p) {
        MBInfo& mb = p.Mb(c.column, c.row, mbCols);
        c.script(mb, c.column > 0 ? p.Mb(c.column - 1, c.row, mbCols) : mb);
      });
    };
    uint32_t words[8] = {};
    bool read = false;
    setup.afterPicture = [&](PlannedPicture& p, CMBEncoder& e) {
      if (p.picture.pictureType != PICTURE_P) return;
      auto& h264 = dynamic_cast<CMBEncoder_H264&>(e);
      EXPECT_TRUE(h264.DeblocksPicture());
      h264.DeblockStrengths(c.row, c.column, &p.Mb(c.column, c.row, mbCols), words);
      read = true;
    };
    const EncodeRun run = RunEncode(setup);
    ASSERT_TRUE(run.initialised);
    ASSERT_TRUE(read);
    for (int e = 0; e < 8; ++e) EXPECT_EQ(words[e], c.expected[e]) << "edge " << e;
    Decode(run, std::string("strengths_") + c.name);
  }
}

// The outer edges the encoder filters for chosen macroblocks of a pair picture, read after a
// P picture of a flat clip (no levels anywhere) is coded: each as V (vertical) or H, its luma
// lines, its stride in picture lines, P's column and record row against Q's, and the bS word.
TEST(H264Deblocking, PairEdgeCases) {
  constexpr int kCols = 8;
  struct Case {
    const char* name;
    int column, pairRow;
    bool bottom;
    // Field pairs (column, pair row), then changes to the records.
    std::vector<std::pair<int, int>> fieldPairs;
    std::function<void(PlannedPicture&)> script;
    std::vector<std::string> expected;
  };
  const auto mbAt = [](PlannedPicture& p, int column, int row) -> MBInfo& { return p.Mb(column, row, kCols); };
  const std::vector<Case> cases = {
      {"frame_pairs_equal_vectors", 3, 1, false, {}, nullptr, {"V16/1 (-1,0) 00000000", "H16/1 (0,-1) 00000000"}},
      {"frame_beside_field_pair", 3, 1, false, {{2, 1}}, nullptr,
       {"V8/2 (-1,0) 01010101", "V8/2 (-1,1) 01010101", "H16/1 (0,-1) 00000000"}},
      {"bottom_frame_beside_field_pair", 3, 1, true, {{2, 1}}, nullptr,
       {"V8/2 (-1,-1) 01010101", "V8/2 (-1,0) 01010101", "H16/1 (0,-1) 00000000"}},
      {"field_beside_and_under_frame_pairs", 3, 1, false, {{3, 1}}, nullptr,
       {"V8/2 (-1,0) 01010101", "V8/2 (-1,1) 01010101", "H16/2 (0,-1) 01010101"}},
      {"bottom_field_under_frame_pair", 3, 1, true, {{3, 1}}, nullptr,
       {"V8/2 (-1,-1) 01010101", "V8/2 (-1,0) 01010101", "H16/2 (0,-2) 01010101"}},
      {"frame_under_field_pair", 3, 1, false, {{3, 0}}, nullptr,
       {"V16/1 (-1,0) 00000000", "H16/2 (0,-2) 01010101", "H16/2 (0,-1) 01010101"}},
      {"intra_field_among_field_pairs", 3, 1, false, {{2, 1}, {3, 1}, {3, 0}},
       [&](PlannedPicture& p) { mbAt(p, 3, 2).flags = MBINFO_INTRA | MBINFO_FIELD; },
       {"V16/2 (-1,0) 04040404", "H16/2 (0,-2) 03030303"}},
      {"intra_frame_under_field_pair", 3, 1, false, {{3, 0}},
       [&](PlannedPicture& p) { mbAt(p, 3, 2).flags = MBINFO_INTRA; },
       {"V16/1 (-1,0) 04040404", "H16/2 (0,-2) 03030303", "H16/2 (0,-1) 03030303"}},
      {"field_vectors_two_field_lines_apart", 3, 1, true, {{2, 1}, {3, 1}, {3, 0}},
       [&](PlannedPicture& p) { mbAt(p, 3, 3).mv[0].forward = {0, 4}; },
       {"V16/2 (-1,0) 01010101", "H16/2 (0,-2) 01010101"}},
      {"field_vectors_one_field_line_apart", 3, 1, true, {{2, 1}, {3, 1}, {3, 0}},
       [&](PlannedPicture& p) { mbAt(p, 3, 3).mv[0].forward = {0, 2}; },
       {"V16/2 (-1,0) 00000000", "H16/2 (0,-2) 00000000"}},
      {"reference_fields_differ", 3, 1, false, {{2, 1}, {3, 1}, {3, 0}},
       [&](PlannedPicture& p) { mbAt(p, 3, 2).flags |= MBINFO_FIELD_REF_FORWARD; },
       {"V16/2 (-1,0) 01010101", "H16/2 (0,-2) 01010101"}},
      {"first_row_bottom_frame_macroblock", 3, 0, true, {}, nullptr, {"V16/1 (-1,0) 00000000", "H16/1 (0,-1) 00000000"}},
      {"first_row_bottom_field_macroblock", 3, 0, true, {{2, 0}, {3, 0}}, nullptr, {"V16/2 (-1,0) 00000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodeSetup setup = DeblockSetup(128, 64, 2, 15, 1, 14, true);
    setup.source = "color";  // black: no levels anywhere
    setup.plan.interlaced = true;
    setup.script = [&](TestPlanner& planner) {
      ScriptStillPPictures(planner, [&](PlannedPicture& p) {
        for (const auto& [column, pairRow] : c.fieldPairs) {
          mbAt(p, column, 2 * pairRow).flags |= MBINFO_FIELD;
          mbAt(p, column, 2 * pairRow + 1).flags |= MBINFO_FIELD;
        }
        if (c.script) c.script(p);
      });
    };
    int stride = 0;
    const auto adjust = setup.adjustSettings;
    setup.adjustSettings = [&stride, adjust](EncoderSettings& s) {
      adjust(s);
      stride = s.stride;
    };
    std::vector<std::string> seen;
    setup.afterPicture = [&](PlannedPicture& p, CMBEncoder& e) {
      if (p.picture.pictureType != PICTURE_P) return;
      auto& h264 = dynamic_cast<CMBEncoder_H264&>(e);
      EXPECT_TRUE(h264.DeblocksPicture());
      CMBEncoder_H264::PairEdge edges[CMBEncoder_H264::kMaxPairEdges];
      uint8_t* luma = p.picture.reconLuma + static_cast<ptrdiff_t>(32 * c.pairRow) * stride;
      uint8_t* chroma = p.picture.reconChroma + static_cast<ptrdiff_t>(16 * c.pairRow) * stride;
      const MBInfo* first = &p.Mb(0, 2 * c.pairRow, kCols);
      const int count = h264.PairEdges(c.pairRow, c.column, c.bottom, first, luma, chroma, edges);
      const MBInfo* q = first + c.column + (c.bottom ? kCols : 0);
      for (int k = 0; k < count; ++k) {
        const CMBEncoder_H264::PairEdge& edge = edges[k];
        if (edge.p == q) continue;  // inner edges
        const ptrdiff_t offset = edge.p - q;
        const ptrdiff_t rowStep = (offset + 1 + kCols * 4) / kCols - 4;  // P lies at most a column to the left
        char text[64];
        std::snprintf(text, sizeof text, "%c%d/%d (%d,%d) %08x", edge.vertical ? 'V' : 'H', edge.rows,
                      edge.stride / stride, static_cast<int>(offset - rowStep * kCols),
                      static_cast<int>(rowStep), edge.word);
        seen.push_back(text);
      }
    };
    const EncodeRun run = RunEncode(setup);
    ASSERT_TRUE(run.initialised);
    EXPECT_EQ(seen, c.expected);
  }
}

// A row listener that keeps the luma lines of every row it hears of (with the padding above
// the first and below the last row) and compares them with the picture as it ends up.
class RecordingListener : public IMotionEstimator {
 public:
  int stride = 0, padX = 0, padY = 0, rows = 0;
  std::map<CPicture*, std::map<int, std::vector<uint8_t>>> seen;
  void Release() override {}
  bool Init(const EncoderSettings*, CMBEncoder*) override { return true; }
  void Close() override {}
  void DecimateRow(CPicture* picture, int row) override {
    EXPECT_EQ(seen[picture].count(row), 0u) << "row " << row << " twice";
    seen[picture][row] = Lines(picture, row);
  }
  void SetupPicture() override {}
  void FinishPicture() override {}
  void EstimatePicture(MBInfo*) override {}
  void EstimateRow(MBInfo*, int) override {}
  std::vector<uint8_t> Lines(CPicture* picture, int row) const {
    const int first = 16 * row - (row == 0 ? padY : 0);
    const int last = 16 * row + 16 + (row == rows - 1 ? padY : 0);
    std::vector<uint8_t> bytes;
    for (int y = first; y < last; ++y) {
      const uint8_t* line = picture->reconLuma + static_cast<ptrdiff_t>(y) * stride - padX;
      bytes.insert(bytes.end(), line, line + stride);
    }
    return bytes;
  }
};

TEST(H264Deblocking, RowListenerHearsOnlyOfFinalRows) {
  for (int run = 0; run < 8; ++run) {
    // Runs 4 to 7: pictures in 3 bands (deblocked in a second pass) with one slice word.
    const bool deblock = run % 2 == 0, pairs = run == 2 || run == 3 || run >= 6, bands = run >= 4;
    SCOPED_TRACE(std::string(deblock ? "deblocking" : "no deblocking") + (pairs ? ", pairs" : "") +
                 (bands ? ", bands" : ""));
    RecordingListener listener;
    EncodeSetup setup = DeblockSetup(352, 288, 4, 15, 1, 14, true);
    ScriptEdgesOf(setup, 352, pairs);
    setup.bands = bands ? 3 : 1;
    setup.bandPasses = bands && deblock;
    const auto adjust = setup.adjustSettings;
    setup.adjustSettings = [&, adjust](EncoderSettings& s) {
      adjust(s);
      s.loopFilter = deblock ? 1 : 0;
      listener.stride = s.stride;
      listener.padX = s.padX;
      listener.padY = s.padY;
      listener.rows = s.mbRows;
    };
    setup.rowListener = &listener;
    int checked = 0;
    setup.afterPicture = [&](PlannedPicture& p, CMBEncoder&) {
      auto& rows = listener.seen[&p.picture];
      ASSERT_EQ(static_cast<int>(rows.size()), listener.rows);
      for (auto& [row, lines] : rows) {
        EXPECT_TRUE(lines == listener.Lines(&p.picture, row)) << "picture " << p.display << " row " << row;
        ++checked;
      }
      listener.seen.erase(&p.picture);
    };
    const EncodeRun encoded = RunEncode(setup);
    ASSERT_TRUE(encoded.initialised);
    EXPECT_EQ(checked, 4 * 18);
  }
}

TEST(H264DeblockTables, MatchTheCsvFiles) {
  const auto alphaBeta = CodeTableIntegerRows("h264", "deblock-alpha-beta.csv");
  const auto tc0 = CodeTableIntegerRows("h264", "deblock-tc0.csv");
  ASSERT_EQ(alphaBeta.size(), 52u);
  ASSERT_EQ(tc0.size(), 52u);
  for (int qp = 0; qp < 40; ++qp) {
    const std::vector<int>& ab = alphaBeta[static_cast<size_t>(qp + 12)];
    const std::vector<int>& t = tc0[static_cast<size_t>(qp + 12)];
    const uint8_t* row = kH264DeblockParams[qp];
    const int expected[8] = {ab[1], ab[2], 0, t[1], t[2], t[3], t[3], 0};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(row[k], expected[k]) << "internal QP " << qp << " byte " << k;
  }
}

}  // namespace
}  // namespace orx::venc::test
