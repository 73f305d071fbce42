// H.264 pictures coded in bands: a group of encoders in band mode, each coding the slice of its
// own contiguous macroblock rows into one output (a coding pass, and with deblocking a second
// pass that filters and pads). ffmpeg decodes the streams strictly to the reconstruction, each
// band's slice starts at its band's first row, and the stream equals that of one encoder with
// the same slices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/stream_tools.h"

namespace orx::venc::test {
namespace {

struct BandCase {
  const char* name;
  int width, height, frames, n, m;
  int bands;
  bool deblocked;  // in-loop deblocking, in the second pass
  std::vector<int> firstRows;  // of the bands
  bool releaseOnly;
  int calls = 0;  // picture body calls per band (0: one per pass)
  bool interlaced = false;  // macroblock pairs: bands of whole pair rows
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

const BandCase kCases[] = {
    // 18 rows in 4 bands: 5, 5, 4 and 4 rows.
    {"cif_4_bands_ibbp", 352, 288, 7, 15, 3, 4, false, {0, 5, 10, 14}, false},
    {"cif_3_bands_deblocked_ippp", 352, 288, 5, 15, 1, 3, true, {0, 6, 12}, false},
    // Bands of one and two rows: the filter crosses every band edge.
    {"qcif_9_bands_deblocked", 176, 144, 4, 15, 1, 9, true, {0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
    // A third call of the picture body after the two passes does nothing.
    {"cif_2_bands_third_call", 352, 288, 3, 15, 1, 2, true, {0, 9}, false, 3},
    // Pair pictures, 9 pair rows in 4 bands: 3, 2, 2 and 2 pair rows.
    {"pairs_cif_4_bands_ibbp", 352, 288, 7, 15, 3, 4, false, {0, 6, 10, 14}, false, 0, true},
    {"pairs_cif_3_bands_deblocked_ippp", 352, 288, 5, 15, 1, 3, true, {0, 6, 12}, false, 0, true},
    // 36 rows in 16 bands: four of 3 rows, then 2 rows each.
    {"576_16_bands_deblocked", 720, 576, 4, 15, 1, 16, true,
     {0, 3, 6, 9, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34}, true},
};

EncodeSetup BandSetup(const BandCase& c, int bands) {
  EncodeSetup s = MakeSetup(CODEC_H264, c.width, c.height, c.frames, c.n, c.m, 14);
  s.plan.closedGops = true;
  s.plan.interlaced = c.interlaced;
  s.bands = bands;
  s.bandPasses = c.deblocked;
  s.bandCalls = c.calls;
  const bool deblocked = c.deblocked;
  const int slices = c.bands;
  s.adjustSettings = [deblocked, slices](EncoderSettings& settings) {
    settings.sliceLayout = slices;
    settings.loopFilter = deblocked ? 1 : 0;
  };
  // Quantisers that change from macroblock to macroblock, across the band edges too.
  s.adjustRateControl = [](TestRateControl& rc) {
    rc.macroblockQuantiser = [](const TestRateControl::Position& at) {
      return 8 + (at.row * 3 + at.column * 5 + at.picture) % 12;
    };
  };
  return s;
}

class H264Bands : public testing::TestWithParam<BandCase> {};

TEST_P(H264Bands, EachBandIsASliceAndTheStreamDecodesToTheReconstruction) {
  const BandCase& c = GetParam();
  if (c.releaseOnly) ORX_RELEASE_ONLY();
  const EncodeRun banded = RunEncode(BandSetup(c, c.bands));
  ASSERT_TRUE(banded.initialised);
  EXPECT_TRUE(banded.guardsIntact);
  const std::string path = CheckDecodesToReconstruction(banded, std::string("h264_bands_") + c.name, 0, true);

  const int mbCols = (c.width + 15) / 16;
  const std::vector<int64_t> first = FieldValues(TraceH264Headers(path), "first_mb_in_slice");
  ASSERT_EQ(first.size(), c.firstRows.size() * static_cast<size_t>(c.frames));
  for (size_t i = 0; i < first.size(); ++i) {
    // The first macroblock address of a pair picture's slice counts pairs.
    const int row = c.firstRows[i % c.firstRows.size()];
    EXPECT_EQ(first[i], (c.interlaced ? row / 2 : row) * mbCols) << "slice " << i;
  }

  // One encoder with the same slices writes the same stream and reconstructs the same pictures.
  const EncodeRun whole = RunEncode(BandSetup(c, 1));
  ASSERT_TRUE(whole.initialised);
  EXPECT_TRUE(whole.stream == banded.stream) << "streams of " << whole.stream.size() << " and "
                                             << banded.stream.size() << " bytes differ";
  EXPECT_TRUE(whole.reconstructions == banded.reconstructions);
}

INSTANTIATE_TEST_SUITE_P(Table, H264Bands, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orx::venc::test
