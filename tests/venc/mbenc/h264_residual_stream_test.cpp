// Whole H.264 encodes of detailed pictures at low and moderate quantisers, read back twice:
// by a slice-data reader written from the standard's syntax, which counts the coeff_token
// classes (nC 0-1, 2-3, 4-7, 8 and more, chroma DC) and the level escapes the residual used,
// and by ffmpeg with -xerror, whose pictures must equal the encoder's reconstruction.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/orx_test.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/h264_slice_reader.h"

namespace orx::venc::test {
namespace {

struct ResidualCase {
  const char* name;
  const char* source;  // lavfi graph; size and rate are appended to its first filter
  int frames;
  int gopLength;
  int quantiser;  // internal QP (QP - 12)
  // What the I and the P pictures must use: every coeff_token class with TotalCoeff above 0,
  // the chroma DC class included, and level escapes.
  bool intraEscapes;
  bool interEscapes;
};

void PrintTo(const ResidualCase& c, std::ostream* os) { *os << c.name; }

constexpr ResidualCase kCases[] = {
    // QP 12: dense residuals, large levels in the I and P pictures alike.
    {"noisy_mandelbrot_qp12", "mandelbrot|noise=alls=24:allf=t+u", 3, 15, 0, true, true},
    // QP 20 on the moving test pattern with light noise: large levels in flat colour areas.
    {"testsrc2_qp20", "testsrc2|noise=alls=12:allf=t", 3, 15, 8, true, true},
    // QP 26 on heavy noise: every class still, escapes only in the I pictures.
    {"noise_qp26", "mandelbrot|noise=alls=40:allf=t+u", 3, 15, 14, true, false},
};

std::string Graph(const ResidualCase& c, int width, int height) {
  const std::string source = c.source;
  const size_t bar = source.find('|');
  return source.substr(0, bar) + "=size=" + std::to_string(width) + "x" + std::to_string(height) +
         ":rate=25," + source.substr(bar + 1);
}

int Skipped(const EncodeRun& run) {
  int skipped = 0;
  for (size_t p = 0; p < run.plans.size(); ++p) {
    for (const MBInfo& mb : run.plans[p]) skipped += (mb.flags & MBINFO_SKIPPED) ? 1 : 0;
  }
  return skipped;
}

class H264ResidualStream : public testing::TestWithParam<ResidualCase> {};

TEST_P(H264ResidualStream, UsesEveryTokenClassAndDecodesToTheReconstruction) {
  const ResidualCase& c = GetParam();
  constexpr int kWidth = 352;
  constexpr int kHeight = 288;
  orx::test::RawVideo clip;
  std::string log;
  ASSERT_TRUE(orx::test::GenerateLavfiVideo(Graph(c, kWidth, kHeight), c.frames, clip, &log)) << log;
  EncodeSetup setup = MakeSetup(CODEC_H264, kWidth, kHeight, c.frames, c.gopLength, 1, c.quantiser);
  setup.plan.closedGops = true;
  setup.video = &clip;
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  ASSERT_EQ(run.reconstructions.size(), static_cast<size_t>(c.frames));

  const SliceDataRead read = ReadH264SliceData(run.stream);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.pictures, c.frames);
  EXPECT_EQ(read.inter.skipped, Skipped(run));
  EXPECT_EQ(read.intra.macroblocks + read.inter.macroblocks + read.inter.skipped, c.frames * 22 * 18);
  const std::pair<const char*, const ResidualUse*> kinds[2] = {{"I", &read.intra}, {"P", &read.inter}};
  for (const auto& [kind, use] : kinds) {
    for (int cls = 0; cls < 5; ++cls) {
      std::printf("%s %s class %d: %d tokens, %d with coefficients\n", c.name, kind, cls, use->tokens[cls],
                  use->codedTokens[cls]);
      EXPECT_GT(use->codedTokens[cls], 0) << kind << " pictures, class " << cls;
    }
    std::printf("%s %s escapes: %d\n", c.name, kind, use->escapes);
  }
  if (c.intraEscapes) {
    EXPECT_GT(read.intra.escapes, 0);
  }
  if (c.interEscapes) {
    EXPECT_GT(read.inter.escapes, 0);
  }

  CheckDecodesToReconstruction(run, std::string("h264_residual_") + c.name, 0, true);
}

INSTANTIATE_TEST_SUITE_P(Table, H264ResidualStream, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orx::venc::test
