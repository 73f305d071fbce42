// H.264 pictures of more than 65535 macroblocks (the sizes the levels from 6 on hold): their
// skip runs and macroblock addresses take ue(v) codes longer than one 32-bit write. ffmpeg's
// strict decoder must show the encoder's reconstruction.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/orx_test.h"
#include "tests/venc/mbenc/encode_harness.h"

namespace orx::venc::test {
namespace {

// 256 x 256 black macroblocks in one slice: the P picture is one mb_skip_run of 65536, a code
// of 33 bits. With QP 15 (slice_qp_delta 1, three bits) and the filter on (no
// disable_deblocking_filter_idc) the P slice header is 31 bits long, so the code starts at the
// last free bit of a word.
TEST(H264LargePictures, ASkipRunOf65536FromTheLastBitOfAWordDecodesExactly) {
  ORX_RELEASE_ONLY();
  EncodeSetup setup = MakeSetup(CODEC_H264, 4096, 4096, 2, 15, 1, 15);
  setup.plan.closedGops = true;
  setup.source = "color";
  setup.adjustSettings = [](EncoderSettings& s) { s.loopFilter = 1; };
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  CheckDecodesToReconstruction(run, "h264_skip_run_65536", 0, true);
}

}  // namespace
}  // namespace orx::venc::test
