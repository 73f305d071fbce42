// In-loop deblocking of P pictures whose macroblocks are split into 16x8, 8x16 and 8x8
// partitions: the boundary strength of an edge between two partitions (inside a macroblock or
// across its left and top edges) follows the vectors of the partitions that face each other,
// 1 from 4 quarter samples apart in x or y. Vectors 0 to 5 quarter samples apart in both
// directions, intra macroblocks among them, quantisers changing from macroblock to macroblock,
// slices, sizes off the macroblock grid, and pair pictures with their field vectors: ffmpeg
// decodes every I and P picture to the encoder's deblocked reconstruction byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/stream_tools.h"

namespace orx::venc::test {
namespace {

// A small linear congruential sequence: the same macroblocks and vectors in every run.
class Sequence {
 public:
  int Below(int n) {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<int>((state_ >> 8) % static_cast<uint32_t>(n));
  }

 private:
  uint32_t state_ = 12345;
};

// Every inter macroblock of the P pictures moves off the planner's vector by -5..5 quarter
// samples in x and y; in frame pictures each takes one of the four partition shapes, the
// further partitions moved again by -5..5 from the first; every eleventh macroblock or so is
// intra. Pair pictures (16x16 macroblocks) also change their reference fields.
void ScriptPartitions(TestPlanner& planner, bool pairs) {
  Sequence random;
  const auto moved = [&random](PackedMV v) {
    const int dx = random.Below(11) - 5, dy = random.Below(11) - 5;
    return PackedMV{static_cast<int16_t>(v.x + dx), static_cast<int16_t>(v.y + dy)};
  };
  const int mbCols = planner.MbCols();
  for (PlannedPicture* p : planner.CodingOrder()) {
    if (pairs) {
      // Field and frame pairs side by side and above each other.
      for (size_t i = 0; i < p->mbs.size(); ++i) {
        const int column = static_cast<int>(i) % mbCols, pairRow = static_cast<int>(i) / mbCols / 2;
        p->mbs[i].flags &= ~(MBINFO_FIELD | MBINFO_FIELD_REF_FORWARD);
        if ((3 * column + 5 * pairRow) % 7 < 3) p->mbs[i].flags |= MBINFO_FIELD;
      }
    }
    if (p->picture.pictureType != PICTURE_P) continue;
    for (MBInfo& mb : p->mbs) {
      if (random.Below(11) == 0) {
        mb.flags = (mb.flags & MBINFO_FIELD) | MBINFO_INTRA;
        mb.mv[0] = MBVectorPair{};
        continue;
      }
      if (mb.flags & MBINFO_INTRA) continue;
      const PackedMV first = moved(mb.mv[0].forward);
      mb.flags = (mb.flags & MBINFO_FIELD) | MBINFO_FORWARD;
      for (MBVectorPair& v : mb.mv) v.forward = first;
      if (pairs) {
        if (random.Below(3) == 0) mb.flags |= MBINFO_FIELD_REF_FORWARD;
        continue;
      }
      switch (random.Below(4)) {
        case 1:
          mb.flags |= MBINFO_PART_16X8;
          mb.mv[2].forward = mb.mv[3].forward = moved(first);
          break;
        case 2:
          mb.flags |= MBINFO_PART_8X16;
          mb.mv[1].forward = mb.mv[3].forward = moved(first);
          break;
        case 3:
          mb.flags |= MBINFO_PART_8X8;
          for (int k = 1; k < 4; ++k) mb.mv[k].forward = moved(first);
          break;
        default: break;
      }
    }
  }
}

struct PartitionCase {
  const char* name;
  int width, height, frames, m;
  bool pairs;
  int sliceLayout;  // 0: one slice a picture
  bool releaseOnly;
};

void PrintTo(const PartitionCase& c, std::ostream* os) { *os << c.name; }

class H264DeblockedPartitions : public testing::TestWithParam<PartitionCase> {};

TEST_P(H264DeblockedPartitions, IAndPPicturesDecodeToTheDeblockedReconstruction) {
  const PartitionCase& c = GetParam();
  if (c.releaseOnly) ORX_RELEASE_ONLY();
  EncodeSetup setup = MakeSetup(CODEC_H264, c.width, c.height, c.frames, 15, c.m, 14);
  setup.plan.closedGops = true;
  setup.plan.interlaced = c.pairs;
  const int layout = c.sliceLayout;
  setup.adjustSettings = [layout](EncoderSettings& s) {
    s.loopFilter = 1;
    s.statisticsPass = 1;
    s.estimatorFlags |= 0xE;  // partition search: the partitions are coded
    if (layout != 0) s.sliceLayout = layout;
  };
  setup.adjustRateControl = [](TestRateControl& rc) {
    rc.macroblockQuantiser = [](const TestRateControl::Position& at) {
      return (at.row * 7 + at.column * 13 + at.picture * 5) % 40;
    };
  };
  const bool pairs = c.pairs;
  setup.script = [pairs](TestPlanner& planner) { ScriptPartitions(planner, pairs); };
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  EXPECT_TRUE(run.guardsIntact);

  // The partitions reached the coding: each shape in the P pictures of frame-coded sequences.
  if (!c.pairs) {
    for (const uint32_t shape : {MBINFO_PART_16X8, MBINFO_PART_8X16, MBINFO_PART_8X8}) {
      int count = 0;
      for (size_t k = 0; k < run.plans.size(); ++k) {
        if (run.pictureTypes[k] != 'P') continue;
        for (const MBInfo& mb : run.plans[k]) count += (mb.flags & shape) && !(mb.flags & MBINFO_INTRA) ? 1 : 0;
      }
      EXPECT_GT(count, 0) << "shape " << std::hex << shape;
    }
  }

  const std::string path = orx::test::MakeTempDir("h264_partitions") + "/" + c.name + ".h264";
  ASSERT_TRUE(WriteBytes(path, run.stream));
  orx::test::RawVideo decoded;
  std::string log;
  ASSERT_TRUE(DecodeStrictH264(path, decoded, &log)) << log.substr(0, 2000);
  ASSERT_EQ(decoded.frames.size(), run.reconstructions.size());
  std::vector<char> types(run.pictureTypes.size());
  for (size_t k = 0; k < run.pictureTypes.size(); ++k) {
    types[static_cast<size_t>(run.displayNumbers[k])] = run.pictureTypes[k];
  }
  int compared = 0;
  for (size_t i = 0; i < decoded.frames.size(); ++i) {
    if (types[i] == 'B') continue;  // not deblocked by the encoder: no one's reference
    ++compared;
    EXPECT_TRUE(decoded.frames[i] == run.reconstructions[i])
        << types[i] << " picture " << i << " differs, PSNR "
        << orx::test::PlanePsnr(decoded.frames[i].data(), run.reconstructions[i].data(),
                                run.reconstructions[i].size());
  }
  EXPECT_GE(compared, 3);
}

INSTANTIATE_TEST_SUITE_P(Table, H264DeblockedPartitions,
                         testing::Values(PartitionCase{"cif_ippp", 352, 288, 6, 1, false, 0, false},
                                         PartitionCase{"cif_ibbp", 352, 288, 7, 3, false, 0, true},
                                         PartitionCase{"qcif_slices_by_size", 176, 144, 5, 1, false, 1 << 8, true},
                                         PartitionCase{"off_the_grid_five_slices", 200, 120, 5, 1, false, 5, true},
                                         PartitionCase{"pairs_cif_ippp", 352, 288, 6, 1, true, 0, false},
                                         PartitionCase{"pairs_qcif_slices_by_size", 176, 144, 5, 1, true, 1 << 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orx::venc::test
