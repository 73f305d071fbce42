// orx-export's program streams as a DVD or set-top player takes them in: 2048-byte packs whose
// SCR leaves each pack its bytes' time at the mux rate, a navigation pack opening every VOBU,
// every PES packet decoded 0 to 0.7 s after it arrives, and the video's P-STD buffer within the
// system header's bound when the file is replayed at its mux rate.
#include <gtest/gtest.h>

#include "tests/mux/es_fixtures.h"
#include "tests/mux/mux_harness.h"
#include "tests/support/exporter_environment.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

struct ExportRow {
  const char* name;
  std::vector<std::string> args;
};

TEST(ExportProgramStream, APlayerReadingAtTheMuxRateKeepsItsBuffers) {
  ORX_RELEASE_ONLY();  // (several seconds of SD and HD video a row)
  const ExportRow rows[] = {
      {"NTSC DVD", {"--type", "MPG2", "--pattern", "720x480@29.97"}},
      {"PAL DVD", {"--type", "MPG2", "--pattern", "720x576@25"}},
      {"NTSC DVD at 9 Mbit/s", {"--type", "MPG2", "--pattern", "720x480@29.97", "--set", "ORXAverageBitrate=9000"}},
      {"SIF", {"--type", "MPG2", "--pattern", "352x240@29.97"}},
      {"Blu-ray 1080 program stream",
       {"--type", "MP2B", "--pattern", "1920x1080@29.97", "--set", "ORXMultiplexerContainer=1"}},
  };
  const std::string dir = orx::test::MakeTempDir("export-ps");
  const orx::test::ProcessOptions options = orx::test::AllExportersProcessOptions(dir);
  for (const ExportRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir + "/out.mpg";
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress",
                                     "--frames", "120", "--tone", "--output", path};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const auto result = orx::test::RunProcess(argv, options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(bytes.size() % 2048, 0u);
    const ProgramStreamWalk walk = WalkProgramStream(bytes, 2048);
    EXPECT_TRUE(walk.everyPackStartsWithBa);
    EXPECT_TRUE(walk.firstPackHasSystemHeader);
    EXPECT_TRUE(walk.scrNeverDecreases);
    EXPECT_EQ(walk.packsDueEarly, 0u);
    EXPECT_TRUE(walk.muxRatesWithinBound);
    EXPECT_TRUE(walk.pstdSizesWithinBounds);
    EXPECT_GE(walk.navigationPacks, 4u);
    EXPECT_EQ(walk.sequencesWithoutNavigation, 0u);
    EXPECT_GT(walk.maxVideoBufferBytes, 0u);
    EXPECT_LE(walk.maxVideoBufferBytes, walk.videoBufferBound);
    ASSERT_EQ(walk.timing.size(), 2u);
    for (const auto& [id, timing] : walk.timing) {
      SCOPED_TRACE(static_cast<int>(id));
      EXPECT_GT(timing.stamps, 20u);
      EXPECT_GE(timing.minLeadMs, 0.0);
      EXPECT_LE(timing.maxLeadMs, 700.0);
      EXPECT_LE(timing.maxPtsGapMs, 700.0);
    }
  }
}

}  // namespace
}  // namespace orx::mux::test
