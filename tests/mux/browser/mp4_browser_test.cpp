// The QuickTime file of an export (x264 High profile with B pictures and AAC, written through
// qvacmux.so) played by headless Chromium: no media error, playback advances, the picture has
// the source's size, and the thumbnail drawn after 1.5 s is a picture of the source near that
// time.
#include <gtest/gtest.h>

#include "tests/mux/browser/browser_playback.h"
#include "tests/mux/mp4_file_checks.h"
#include "tests/mux/mp4_fixtures.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

TEST(Mp4Browser, ChromiumPlaysTheQuickTimeFile) {
  ORX_RELEASE_ONLY();
  const std::string chromium = orx::test::RequireProgram("chromium");
  ASSERT_FALSE(chromium.empty()) << "chromium is missing: install it (packages.txt lists it)";
  const H264Options options{.frames = 75};
  const H264Stream video = MakeH264Stream(options);
  const AacStream audio = MakeAacStream(48000, 2, 128, options.frames / video.frameRate);
  MuxLibrary library;
  MuxSink sink;
  ComponentResult result;
  RunComponent(library, MakeMp4ComponentRun(&video, false, &audio), sink, result);
  ASSERT_EQ(result.errorStatus, 0);
  const std::string dir = orx::test::MakeTempDir("mp4-browser");
  ASSERT_TRUE(WriteBytes(dir + "/out.mov", sink.Bytes()));

  const orx::test::BrowserPlayback played = orx::test::PlayInBrowser(dir, "out.mov", chromium);
  EXPECT_EQ(played.width, 720);
  EXPECT_EQ(played.height, 480);
  orx::test::ExpectDrawnPictureOfTheSource(played, {"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001"},
                                           video.frameRate);
}

}  // namespace
}  // namespace orx::mux::test
