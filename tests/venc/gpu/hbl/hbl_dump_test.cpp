// The debug printers: the window of a plane they print and their refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "tests/venc/gpu/hbl/hbl_test_support.h"
#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl::test {
namespace {

// Checks the text that the plane printers write to stdout and the messages they give on stderr
// when they refuse. Make creates single-plane buffers, the tests fill them through their CPU
// addresses, and Printed captures what one printer call writes. Expected values are worked out
// from the fill patterns, including windows that start before a plane or run past its end. The
// tests destroy their buffers themselves, while the configs stay in the fixture.
class HblDump : public HblOpenDevice {
 protected:
  // The buffer is returned by value but its pConfig points into configs_, so the config must live
  // in the fixture and not on this stack frame. A test can make at most six buffers, the size of
  // that array. Creation is checked with EXPECT because ASSERT can't be used in a function that
  // returns a value.
  HblBuf Make(int32_t iType, int32_t width, int32_t height) {
    configs_[count_] = HblBasicBufConfig{1, width, height, 0x1, 0, nullptr};
    HblBuf buf{};
    buf.iType = iType;
    buf.pConfig = &configs_[count_++];
    EXPECT_EQ(HblBufCreate(&buf), 0);
    return buf;
  }
  // Runs one printer with stdout redirected and returns the text. The return code is checked here,
  // so callers compare only the text; a call meant to fail passes its own expected code.
  std::string Printed(const std::function<int32_t()>& call, int32_t expected = 0) {
    ::testing::internal::CaptureStdout();
    int32_t result = call();
    // Pushes out text still held in the C buffer, so that it belongs to this capture.
    std::fflush(stdout);
    EXPECT_EQ(result, expected);
    return ::testing::internal::GetCapturedStdout();
  }
  // A fixed array, so the addresses handed out by Make stay valid as further buffers are added.
  HblBasicBufConfig configs_[6];
  int count_ = 0;
};

TEST_F(HblDump, PrintersShowTheirWindow) {
  HblBuf bytes = Make(3, 8, 4);
  HblBuf pairs = Make(7, 4, 2);  // signed 16-bit x 2
  HblBuf ref = Make(3, 8, 4);
  auto* b = static_cast<uint8_t*>(bytes.GetCpuAddr(&bytes, 0));
  auto* r = static_cast<uint8_t*>(ref.GetCpuAddr(&ref, 0));
  int32_t pitch = bytes.GetPitch(&bytes, 0);
  // The byte printer writes hex, so 16 * y + x shows the row as the first digit and the column as
  // the second: 21 is row 2, column 1. In the SAD case below, the 2 x 2 block starting at x = 2
  // sums to 2 + 3 + 18 + 19 = 42.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) b[y * pitch + x] = static_cast<uint8_t>(16 * y + x), r[y * pitch + x] = 0;
  auto* s = static_cast<int16_t*>(pairs.GetCpuAddr(&pairs, 0));
  s[0] = -2, s[1] = 300, s[2] = 7, s[3] = -32767;
  // The window starts at x = -1, which is read as column 0. Row 1 therefore prints 10 twice before
  // 11.
  EXPECT_EQ(Printed([&] { return HblBufDumpU8(&bytes, 0, "y", -1, 1, 3, 2); }),
            "\n DUMP: U8-{y} pos(  -1,1   ) size[   3x2   ] pitch( 256)\n"
            " DUMP:   pos(  -1,1   ) 10 10 11\n"
            " DUMP:   pos(  -1,2   ) 20 20 21\n");
  // The last argument is the number of values per element: the window is 2 elements wide and
  // prints four numbers, with a bar after each pair.
  EXPECT_EQ(Printed([&] { return HblBufDumpS16(&pairs, 0, "mv", 0, 0, 2, 1, 2); }),
            "\n DUMP: S16x2{mv} pos(   0,0   ) size[   2x1   ] pitch(  64)\n"
            " DUMP:   pos(   0,0   )     -2    300 |      7 -32767 |\n");
  // Same memory read as unsigned: -32767 prints as 65536 - 32767 = 32769. Starting at x = 1 skips
  // the first pair, not just its first value.
  EXPECT_EQ(Printed([&] { return HblBufDumpU16(&pairs, 0, "mv", 1, 0, 1, 1, 2); }),
            "\n DUMP: U16x2{mv} pos(   1,0   ) size[   1x1   ] pitch(  64)\n"
            " DUMP:   pos(   1,0   )      7  32769 |\n");
  // Block (1, 0) of 2 x 2 against an all-zero reference: the block's own sum at every offset.
  EXPECT_EQ(Printed([&] { return HblBufDumpSAD(&bytes, &ref, 0, "sad", 0, 0, 2, 1, 1, 0, 2, 2); }),
            "\n DUMP: SAD2x2{sad} pos(   0,0   ) size[   2x1   ] pitch( 256) blk(  1,0  )\n"
            " DUMP:   pos(   0,0   )     42     42\n");
  // A zeroed buffer that was never created is refused by name, both as the plane to print and as
  // the SAD reference.
  HblBuf none{};
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblBufDumpF32(&none, 0, "f", 0, 0, 1, 1); }),
            "ERROR: HblBufDumpF32: {f} input not valid\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(StderrOf([&] { result = HblBufDumpSAD(&bytes, &none, 0, "s", 0, 0, 1, 1, 0, 0, 1, 1); }),
            "ERROR: HblBufDumpSAD: {s} input(ref) not valid\n");
  // The buffer has only plane 0. The size query for plane 1 answers -1, which the message shows as
  // 0xffffffff.
  EXPECT_EQ(StderrOf([&] { result = HblBufDumpU8(&bytes, 1, "y", 0, 0, 1, 1); }),
            "ERROR: HblBufDumpU8: {y} pfnGetRes(*,1) => 0xffffffff (failed)\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(HblBufDestroy(&bytes), 0);
  EXPECT_EQ(HblBufDestroy(&pairs), 0);
  EXPECT_EQ(HblBufDestroy(&ref), 0);
}

// Windows, blocks and planes that reach past a plane's edges print the edge's values, and the
// SAD printer reads a current plane of another pitch at its own pitch: nothing is read outside
// the mapped planes.
TEST_F(HblDump, WindowsPastThePlaneEdgesPrintTheEdge) {
  HblBuf bytes = Make(3, 8, 4);
  HblBuf pairs = Make(7, 4, 2);
  // 300 samples don't fit the 256 pitch of the 8-wide buffer, which forces a longer one.
  HblBuf wide = Make(3, 300, 4);  // a longer pitch than `bytes`
  auto* b = static_cast<uint8_t*>(bytes.GetCpuAddr(&bytes, 0));
  const int32_t pitch = bytes.GetPitch(&bytes, 0);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) b[y * pitch + x] = static_cast<uint8_t>(16 * y + x);
  auto* w = static_cast<uint8_t*>(wide.GetCpuAddr(&wide, 0));
  const int32_t widePitch = wide.GetPitch(&wide, 0);
  // Without different pitches the SAD row would pass even if the current plane were read at the
  // reference's pitch.
  ASSERT_GT(widePitch, pitch);
  // Clears whole rows including the padding, so the reference adds nothing to the sums.
  std::memset(w, 0, static_cast<size_t>(widePitch) * 4);
  auto* s = static_cast<int16_t*>(pairs.GetCpuAddr(&pairs, 0));
  const int32_t pairPitch = pairs.GetPitch(&pairs, 0);
  // The pitch counts elements and each holds two values, so row 1 starts at index 2 * pairPitch.
  // This sets the pair at column 0 of the last row.
  s[2 * pairPitch] = 11, s[2 * pairPitch + 1] = -12;
  // The expected text is a std::string because its header contains the pitch read at run time.
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    std::string printed;
  };
  const Row rows[] = {
      {"bytes past the right and bottom edges", [&] { return HblBufDumpU8(&bytes, 0, "y", 6, 2, 4, 3); },
       Format("\n DUMP: U8-{y} pos(   6,2   ) size[   4x3   ] pitch(%4d)\n", pitch) +
           " DUMP:   pos(   6,2   ) 26 27 27 27\n DUMP:   pos(   6,3   ) 36 37 37 37\n"
           " DUMP:   pos(   6,4   ) 36 37 37 37\n"},
      {"pairs left of and below the plane", [&] { return HblBufDumpS16(&pairs, 0, "mv", -1, 1, 2, 2, 2); },
       Format("\n DUMP: S16x2{mv} pos(  -1,1   ) size[   2x2   ] pitch(%4d)\n", pairPitch) +
           " DUMP:   pos(  -1,1   )     11    -12 |     11    -12 |\n"
           " DUMP:   pos(  -1,2   )     11    -12 |     11    -12 |\n"},
      // Block (0, 1) of 2 x 2 (16 x 2 + 0, 1 and 16 x 3 + 0, 1) against an all-zero reference
      // of a longer pitch, at offsets reaching past the reference's bottom edge.
      {"a current plane of a shorter pitch", [&] { return HblBufDumpSAD(&bytes, &wide, 0, "sad", 0, 2, 1, 2, 0, 1, 2, 2); },
       Format("\n DUMP: SAD2x2{sad} pos(   0,2   ) size[   1x2   ] pitch(%4d) blk(  0,1  )\n", widePitch) +
           " DUMP:   pos(   0,2   )    162\n DUMP:   pos(   0,3   )    162\n"},
  };
  for (const Row& row : rows) {
    // Names the failing row, since all of them share the one comparison below.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Printed(row.call), row.printed);
  }
  EXPECT_EQ(HblBufDestroy(&bytes), 0);
  EXPECT_EQ(HblBufDestroy(&pairs), 0);
  EXPECT_EQ(HblBufDestroy(&wide), 0);
}

}  // namespace
}  // namespace orx::hbl::test
