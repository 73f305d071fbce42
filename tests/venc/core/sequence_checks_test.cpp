// CheckSequenceParams and the profile and level choice: repairs, refusals and every warning,
// compared verbatim through the debugger output.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "media/coded_frame_size.h"
#include "tests/support/debug_capture.h"
#include "tests/venc/common/settings_fixture.h"
#include "venc/core/profile_level.h"
#include "venc/core/sequence_checks.h"

namespace {

using namespace orx::venc;
using orx::test::DebugCapture;
using orx::venc::test::Mpeg2Settings;

// Passed as the processor argument to every CheckSequenceParams call here, so that input is the
// same on whatever machine runs the tests.
constexpr uint32_t kCpuWord = 0x3D;  // MMX, SSE, SSE2

// One row of the table tests. The rows use designated initialisers, so they must name fields in
// the order declared here. An omitted field keeps its default: the settings are accepted, nothing
// is printed and no further check runs. A row without .messages therefore still asserts silence.
// setUp has no such default, and calling an empty std::function throws, so each row has to supply
// it.
struct CheckCase {
  std::string name;
  std::function<void(EncoderSettings&)> setUp;
  bool accepted = true;       // what CheckSequenceParams answers
  std::string messages = "";  // what it writes to the debugger, verbatim
  // Inspects the settings after the call, which is how a row sees the repairs made in place. Null
  // skips this step, as in the rows for refused settings, where the answer and the message are the
  // whole result.
  std::function<void(const EncoderSettings&)> check = nullptr;
};

// Runs each row on its own settings and compares the answer, the debugger text and then the
// repaired fields. All three are non-fatal expectations, so one wrong message does not hide a
// wrong field or stop the later rows. The quiet flag goes straight to CheckSequenceParams and
// holds for the whole table.
void RunCases(const std::vector<CheckCase>& cases, bool quiet) {
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, because CheckSequenceParams writes its repairs into the object;
    // sharing one would carry a shortened GOP or a capped rate into the next row.
    EncoderSettings s = Mpeg2Settings();
    c.setUp(s);
    // Constructed after setUp and just before the call, so the text compared below is what the
    // check itself wrote.
    DebugCapture capture;
    EXPECT_EQ(CheckSequenceParams(s, quiet, kCpuWord), c.accepted);
    EXPECT_EQ(capture.Text(), c.messages);
    // Runs only when the row gave a function; invoking a null std::function would throw
    // std::bad_function_call.
    if (c.check) c.check(s);
  }
}

// Runs with warnings on, so a row with no message also proves that its repair is silent. N is
// rounded down to a multiple of M: 14 / 3 is 4, and 4 * 3 gives 12 with a warning. N 200 is first
// cut to 132, which is 44 * 3, so the multiple rule has nothing left to report. The cut does not
// apply to H.264, where 200 survives.
TEST(CheckSequenceParams, RepairsRefusalsAndWarnings) {
  RunCases(
      {
          {.name = "N 14, M 3 becomes 12",
           .setUp = [](EncoderSettings& s) { s.gopLength = 14; s.anchorDistance = 3; },
           .messages = "N must be an integer multiple of M\n",
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.gopLength, 12); }},
          {.name = "N 200 is cut to 132 first",
           .setUp = [](EncoderSettings& s) { s.gopLength = 200; s.anchorDistance = 3; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.gopLength, 132); }},
          {.name = "N 200 for H.264 is not cut",
           .setUp = [](EncoderSettings& s) { s.gopLength = 200; s.codec = CODEC_H264; s.streamType = 0; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.gopLength, 200); }},
          {.name = "M 5 becomes 3", .setUp = [](EncoderSettings& s) { s.anchorDistance = 5; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.anchorDistance, 3); }},
          {.name = "M 0 stays 0", .setUp = [](EncoderSettings& s) { s.anchorDistance = 0; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.anchorDistance, 0); }},
          {.name = "M above N", .setUp = [](EncoderSettings& s) { s.gopLength = 2; s.anchorDistance = 3; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.anchorDistance, 2); }},
          {.name = "N 0", .setUp = [](EncoderSettings& s) { s.gopLength = 0; }, .messages = "N must be positive\n",
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.gopLength, 1); }},
          {.name = "1920x1080 at 25 is Main at High",
           .setUp = [](EncoderSettings& s) {
             // The buffer of 1000 units is deliberately above the High level limit, so the row
             // shows the level choice and the buffer cut together.
             s.width = 1920; s.height = 1080; s.vbvBufferSize = 1000; s.streamType = STREAM_TYPE_HD;
           },
           .check = [](const EncoderSettings& s) {
             // The high four bits hold the profile and the low four the level: 4 on the left is
             // Main profile, 4 on the right High level, and 8 there would be Main level.
             EXPECT_EQ(s.profileLevel, 0x44);
             // The buffer counts units of 16384 bits. High level allows 9781248 bits, and 9781248
             // / 16384 is 597. The row lists no message, so this cut must be silent.
             EXPECT_EQ(s.vbvBufferSize, 597);
           }},
          {.name = "MPEG-2 1920x1080 at 30 is Main at High",
           .setUp = [](EncoderSettings& s) {
             // 1920 * 1080 * 30 is 62208000 samples a second, just inside the 62668800 that High
             // level allows.
             s.width = 1920; s.height = 1080; s.frameRateIndex = 8; s.streamType = STREAM_TYPE_HD;
           },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.profileLevel, 0x44); }},
          {.name = "MPEG-2 1280x720 at 60 is Main at High",
           .setUp = [](EncoderSettings& s) {
             // 1280 * 720 * 60 is 55296000 samples a second, also below High level's 62668800, so
             // the smaller frame may run at twice the rate.
             s.width = 1280; s.height = 720; s.frameRateIndex = 11; s.streamType = STREAM_TYPE_HD;
           },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.profileLevel, 0x44); }},
          {.name = "the private stream at 1920x1080 and 50 keeps Main at High",
           .setUp = [](EncoderSettings& s) {
             // 1920 * 1080 * 50 is 103680000 samples a second, more than High level's 62668800.
             // This codec is still expected to keep the code 0x44, and to do so without a warning.
             s.codec = CODEC_KALDER; s.width = 1920; s.height = 1080; s.frameRateIndex = 9; s.streamType = 0;
           },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.profileLevel, 0x44); }},
          {.name = "720x576 at 20 Mbit/s is capped at Main level",
           .setUp = [](EncoderSettings& s) { s.maxBitRate = 20000000; },
           .messages = "warning: bit_rate exceeds level limit\n",
           .check = [](const EncoderSettings& s) {
             // The peak of 20 Mbit/s alone would call for High level, but the fixture's stream
             // type holds the choice at Main level, so the rate is lowered to fit the level. The
             // row further down that sets stream type 0 with the same rate gets 0x44 instead.
             EXPECT_EQ(s.profileLevel, 0x48);
             EXPECT_EQ(s.maxBitRate, 15000000);
             EXPECT_EQ(s.bitRate, 6000000);  // an average below the cap stays
           }},
          {.name = "the declared rate follows the level's cap",
           .setUp = [](EncoderSettings& s) { s.bitRate = s.maxBitRate = 200000000; },
           .messages = "warning: bit_rate exceeds level limit\n",
           .check = [](const EncoderSettings& s) {
             EXPECT_EQ(s.profileLevel, 0x48);
             EXPECT_EQ(s.maxBitRate, 15000000);
             // The average is limited by the peak after the peak itself has been capped: 200000000
             // becomes 15000000 for both. Comparing the two before the cap would leave an average
             // above the peak.
             EXPECT_EQ(s.bitRate, 15000000);
           }},
          {.name = "a declared rate above the peak comes down to it",
           .setUp = [](EncoderSettings& s) { s.bitRate = 8000000; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.bitRate, 6000000); }},
          {.name = "MPEG-1 caps both rates below the variable-rate marker 0x3FFFF",
           .setUp = [](EncoderSettings& s) {
             // Both rates start far beyond what the MPEG-1 sequence header can express, so the
             // limit comes from the width of its field and not from a level.
             s.codec = CODEC_MPEG1; s.bitRate = s.maxBitRate = 200000000; s.streamType = 2;
           },
           .check = [](const EncoderSettings& s) {
             // MPEG-1 writes the rate in an 18-bit field in units of 400 bit/s, and the all-ones
             // value 0x3FFFF means a variable rate. The largest real rate is therefore 0x3FFFE, or
             // 262142 * 400 = 104856800.
             EXPECT_EQ(s.maxBitRate, 104856800);
             EXPECT_EQ(s.bitRate, 104856800);
           }},
          {.name = "20 Mbit/s without a standard-definition stream type goes to High",
           .setUp = [](EncoderSettings& s) { s.maxBitRate = 20000000; s.streamType = 0; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.profileLevel, 0x44); }},
          {.name = "small VBV raised to an eighth",
           .setUp = [](EncoderSettings& s) { s.vbvBufferSize = 3; },
           .messages = "warning: vbv_buffer_size too low: setting higher value of 14\n",
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.vbvBufferSize, 14); }},
          {.name = "odd width", .setUp = [](EncoderSettings& s) { s.width = 719; }, .accepted = false,
           .messages = "horizontal_size must be even (4:2:0 / 4:2:2)\n"},
          {.name = "4:2:2 is coded as 4:2:0", .setUp = [](EncoderSettings& s) { s.chromaFormat = 2; },
           .messages = "Warning: setting chroma_format = 1 (4:2:0)\n",
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.chromaFormat, 1); }},
          {.name = "odd width in 4:4:4 is an odd 4:2:0 width",
           .setUp = [](EncoderSettings& s) { s.width = 719; s.chromaFormat = 3; }, .accepted = false,
           .messages = "Warning: setting chroma_format = 1 (4:2:0)\nhorizontal_size must be even (4:2:0 / 4:2:2)\n"},
          {.name = "odd height", .setUp = [](EncoderSettings& s) { s.height = 575; }, .accepted = false,
           .messages = "vertical_size must be even (4:2:0)\n"},
          {.name = "frame too small", .setUp = [](EncoderSettings& s) { s.width = 8; s.height = 8; },
           .accepted = false, .messages = "invalid frame size (8x8)\n"},
          {.name = "frame too large", .setUp = [](EncoderSettings& s) { s.width = 4096; }, .accepted = false,
           .messages = "invalid frame size (4096x576)\n"},
          {.name = "MPEG-1 frame taller than its slices number",
           .setUp = [](EncoderSettings& s) { s.codec = CODEC_MPEG1; s.width = 352; s.height = 2816; },
           .accepted = false, .messages = "invalid frame size (352x2816)\n"},
          {.name = "frame rate index 12", .setUp = [](EncoderSettings& s) { s.frameRateIndex = 12; },
           .accepted = false, .messages = "invalid frame rate\n"},
          {.name = "bit rate 0", .setUp = [](EncoderSettings& s) { s.maxBitRate = 0; }, .accepted = false,
           .messages = "bit_rate must be positive\n"},
          {.name = "chroma format 0", .setUp = [](EncoderSettings& s) { s.chromaFormat = 0; },
           .messages = "chroma_format must be in range 1...3\n",
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.chromaFormat, 1); }},
          {.name = "VBV 0", .setUp = [](EncoderSettings& s) { s.vbvBufferSize = 0; },
           .messages = "vbv_buffer_size must be in range 1..(2^18-1)\n",
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.vbvBufferSize, 64); }},
          {.name = "video format 7", .setUp = [](EncoderSettings& s) { s.videoFormat = 7; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.videoFormat, 5); }},
          {.name = "MPEG-2 search ranges within f_code 8 / 5",
           .setUp = [](EncoderSettings& s) { s.searchRangeX = 2000; s.searchRangeY = 200; },
           .messages = "Warning: reducing max horizontal search width to ((4<<8)-1)\n"
           "Warning: reducing max vertical search width to ((4<<5)-1)\n",
           .check = [](const EncoderSettings& s) {
             // An f_code of 8 limits the range to (4 << 8) - 1 = 1023, and an f_code of 5 to (4 <<
             // 5) - 1 = 127. The two directions are cut separately, each with its own warning, the
             // horizontal one first.
             EXPECT_EQ(s.searchRangeX, 1023);
             EXPECT_EQ(s.searchRangeY, 127);
           }},
          {.name = "MPEG-1 interlaced becomes progressive",
           .setUp = [](EncoderSettings& s) {
             // MPEG-1 has no interlaced coding tools, so the request is changed to progressive
             // with a warning and the settings are still accepted.
             s.codec = CODEC_MPEG1; s.progressiveSequence = 0; s.streamType = 2;
           },
           .messages = "Warning: setting progressive_sequence = 1\n",
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.progressiveSequence, 1); }},
          {.name = "MPEG-1 SIF is constrained",
           .setUp = [](EncoderSettings& s) {
             // 352x288 is 22 x 18 = 396 macroblocks, 9900 a second at 25 frames, which is exactly
             // the constrained parameter limit of MPEG-1. The rate and the buffer of 20 units stay
             // within that set too; raising any of them past its limit would clear the flag
             // checked below.
             s.codec = CODEC_MPEG1; s.width = 352; s.height = 288; s.maxBitRate = 1150000;
             s.vbvBufferSize = 20; s.searchRangeX = 200; s.searchRangeY = 200;
           },
           .check = [](const EncoderSettings& s) {
             EXPECT_EQ(s.constraintFlags, 1);
             // MPEG-1 streams carry no profile and level code, so the field is expected to be 0.
             EXPECT_EQ(s.profileLevel, 0);
             // Constrained streams may use f_code 4 at most, which gives (4 << 4) - 1 = 63. Both
             // ranges drop from 200 to 63 without a warning, since the row expects no text.
             EXPECT_EQ(s.searchRangeX, 63);
             EXPECT_EQ(s.searchRangeY, 63);
           }},
          {.name = "MPEG-1 at 720x576 is not constrained; f_code 7 limits",
           .setUp = [](EncoderSettings& s) {
             // 720x576 is 45 x 36 = 1620 macroblocks, far over the 396 of the constrained set, so
             // the wider f_code limit applies.
             s.codec = CODEC_MPEG1; s.searchRangeX = 600; s.vbvBufferSize = 5000;
           },
           .messages = "Warning: reducing max horizontal search width to ((4<<7)-1)\n",
           .check = [](const EncoderSettings& s) {
             EXPECT_EQ(s.constraintFlags, 0);
             // With f_code 7 the limit is (4 << 7) - 1 = 511, so 600 is cut and reported.
             EXPECT_EQ(s.searchRangeX, 511);
             // The MPEG-1 buffer size field has ten bits, so 1023 is the largest value it can
             // hold; 5000 is lowered to it silently.
             EXPECT_EQ(s.vbvBufferSize, 1023);
           }},
          {.name = "H.264 1080p29.97 at 20 Mbit/s, M 3",
           .setUp = [](EncoderSettings& s) {
             // 1920x1080 codes 120 x 68 = 8160 macroblocks, or about 244555 a second at 29.97
             // frames. That is just inside level 4.0's 245760, and 20 Mbit/s equals that level's
             // rate limit, so the limits are inclusive. The buffer warning asks for an eighth of
             // the level's buffer: 25000000 bits are 1525 units of 16384, and an eighth of that is
             // 190.
             s.codec = CODEC_H264; s.width = 1920; s.height = 1080; s.frameRateIndex = 7;
             s.maxBitRate = 20000000; s.anchorDistance = 3; s.gopLength = 15; s.streamType = 0;
             s.loopFilterMode = 2;
           },
           .messages = "warning: vbv_buffer_size too low: setting higher value of 190\n",
           .check = [](const EncoderSettings& s) {
             // H.264 settings keep profile_idc in the bits above the low eight and the level times
             // ten below: 77 is Main profile and 40 is level 4.0.
             EXPECT_EQ(s.profileLevel, (77 << 8) | 40);
             // 0x40 and 0x20 are constraint_set1_flag and constraint_set2_flag. The Baseline row
             // further down expects 0x80 as well, giving 0xE0.
             EXPECT_EQ(s.constraintFlags, 0x60);
             EXPECT_EQ(s.loopFilter, 1);
             EXPECT_EQ(s.mpeg4StyleEstimator, 1);
             EXPECT_EQ(s.searchRangeY, 31);
           }},
          {.name = "H.264 1080p29.97 with stream type 5 is High profile",
           .setUp = [](EncoderSettings& s) {
             // Size, frame rate, bit rate and M are those of the row above, and only the stream
             // type decides the profile: 100 is High profile. The level and the buffer warning
             // stay the same.
             s.codec = CODEC_H264; s.width = 1920; s.height = 1080; s.frameRateIndex = 7;
             s.maxBitRate = 20000000; s.anchorDistance = 3; s.streamType = STREAM_TYPE_HD;
           },
           .messages = "warning: vbv_buffer_size too low: setting higher value of 190\n",
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.profileLevel, (100 << 8) | 40); }},
          {.name = "H.264 above level 4.2's rate is capped at it",
           .setUp = [](EncoderSettings& s) {
             // No level in use reaches 100 Mbit/s, so the choice ends at level 4.2 and both rates
             // drop to its 50 Mbit/s. The rate warning comes before the buffer warning, because
             // the buffer minimum depends on the level chosen: 62500000 bits are 3814 units, and
             // an eighth is 476.
             s.codec = CODEC_H264; s.width = 1920; s.height = 1080; s.streamType = 0;
             s.bitRate = s.maxBitRate = 100000000;
           },
           .messages = "warning: bit_rate exceeds level limit\n"
                       "warning: vbv_buffer_size too low: setting higher value of 476\n",
           .check = [](const EncoderSettings& s) {
             EXPECT_EQ(s.profileLevel & 0xFF, 42);
             EXPECT_EQ(s.maxBitRate, 50000000);
             EXPECT_EQ(s.bitRate, 50000000);
           }},
          {.name = "H.264 interlaced above level 4.1's rate is capped at it; an average below stays",
           .setUp = [](EncoderSettings& s) {
             // Level 4.2 allows frame macroblocks only, so an interlaced sequence can go no higher
             // than level 4.1, whose rate limit is also 50 Mbit/s. The buffer of 1000 units is
             // large enough to keep the low-buffer warning out of the expected text.
             s.codec = CODEC_H264; s.width = 1920; s.height = 1080; s.streamType = 0;
             s.progressiveSequence = 0; s.maxBitRate = 60000000; s.bitRate = 20000000;
             s.vbvBufferSize = 1000;
           },
           .messages = "warning: bit_rate exceeds level limit\n",
           .check = [](const EncoderSettings& s) {
             EXPECT_EQ(s.profileLevel & 0xFF, 41);
             EXPECT_EQ(s.maxBitRate, 50000000);
             EXPECT_EQ(s.bitRate, 20000000);
           }},
          {.name = "H.264 CIF with M 1 is Baseline; the VBV is raised",
           .setUp = [](EncoderSettings& s) {
             // 396 macroblocks at 25 frames are 9900 a second. Level 1.2 stops at 6000, although
             // its 384 kbit/s would be enough, so the macroblock rate alone raises the level to
             // 1.3.
             s.codec = CODEC_H264; s.width = 352; s.height = 288; s.maxBitRate = 384000;
             s.frameRateIndex = 6; s.vbvBufferSize = 1; s.streamType = 0;
           },
           .messages = "warning: vbv_buffer_size too low: setting higher value of 15\n",
           .check = [](const EncoderSettings& s) {
             EXPECT_EQ(s.profileLevel, (66 << 8) | 13);
             EXPECT_EQ(s.constraintFlags, 0xE0);
             // Level 1.3 allows a buffer of 2000000 bits, which is 122 units of 16384; an eighth
             // of that is 15.
             EXPECT_EQ(s.vbvBufferSize, 15);
           }},
          {.name = "H.264 interlaced CIF moves up to level 2.1",
           .setUp = [](EncoderSettings& s) {
             // The same frame as the row above, but Baseline has no interlaced tools, and level
             // 2.1 is the lowest that permits them. The result is Main profile at level 2.1,
             // although size and rate alone would fit level 1.3.
             s.codec = CODEC_H264; s.width = 352; s.height = 288; s.maxBitRate = 384000;
             s.progressiveSequence = 0; s.streamType = 0;
           },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.profileLevel, (77 << 8) | 21); }},
          {.name = "H.264 interlaced 720x486 is coded as progressive frames (crop steps of four lines)",
           .setUp = [](EncoderSettings& s) {
             // An interlaced frame is coded in steps of 32 lines, so 486 lines become 512 and 26
             // must be cropped. Interlaced 4:2:0 crops in steps of four lines, and 26 is not a
             // multiple of four. As progressive frames 496 lines are coded and 10 cropped, in
             // steps of two.
             s.codec = CODEC_H264; s.height = 486; s.progressiveSequence = 0; s.streamType = 0;
           },
           .messages = "Warning: setting progressive_sequence = 1\n",
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.progressiveSequence, 1); }},
          {.name = "H.264 interlaced 720x492 stays interlaced",
           .setUp = [](EncoderSettings& s) {
             // 512 - 492 leaves 20 lines to crop, which is five steps of four, so interlaced
             // coding can state the size exactly and no repair is made.
             s.codec = CODEC_H264; s.height = 492; s.progressiveSequence = 0; s.streamType = 0;
           },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.progressiveSequence, 0); }},
          {.name = "H.264 interlaced 2048x1088 (8704 macroblocks) is coded as progressive frames at level 4.2",
           .setUp = [](EncoderSettings& s) {
             // 128 x 68 is 8704 macroblocks, above the 8192 of level 4.1 and exactly the limit of
             // level 4.2. That level has no interlaced coding, so the sequence gives up
             // interlacing to keep its frame size.
             s.codec = CODEC_H264; s.width = 2048; s.height = 1088; s.progressiveSequence = 0;
             s.streamType = 0; s.vbvBufferSize = 1000;
           },
           .messages = "Warning: setting progressive_sequence = 1\n",
           .check = [](const EncoderSettings& s) {
             EXPECT_EQ(s.progressiveSequence, 1);
             EXPECT_EQ(s.profileLevel & 0xFF, 42);
           }},
          {.name = "H.264 interlaced 1920x1080 at 50 frames/s is coded as progressive frames at level 4.2",
           .setUp = [](EncoderSettings& s) {
             // Here the frame size would fit level 4.1, but 8160 macroblocks at 50 frames are
             // 408000 a second against its 245760. Only level 4.2 takes that rate, and it forces
             // progressive frames.
             s.codec = CODEC_H264; s.width = 1920; s.height = 1080; s.frameRateIndex = 9;
             s.progressiveSequence = 0; s.streamType = 0; s.vbvBufferSize = 1000;
           },
           .messages = "Warning: setting progressive_sequence = 1\n",
           .check = [](const EncoderSettings& s) {
             EXPECT_EQ(s.progressiveSequence, 1);
             EXPECT_EQ(s.profileLevel & 0xFF, 42);
           }},
          {.name = "H.264 interlaced 1920x1080 at 29.97 frames/s stays interlaced at level 4.0",
           .setUp = [](EncoderSettings& s) {
             // The counterpart of the row above: 8160 * 29.97 is about 244555 macroblocks a
             // second, within level 4.0's 245760, so nothing requires level 4.2 and interlacing is
             // kept.
             s.codec = CODEC_H264; s.width = 1920; s.height = 1080; s.frameRateIndex = 7;
             s.progressiveSequence = 0; s.streamType = 0; s.vbvBufferSize = 1000;
           },
           .check = [](const EncoderSettings& s) {
             EXPECT_EQ(s.progressiveSequence, 0);
             EXPECT_EQ(s.profileLevel & 0xFF, 40);
           }},
          {.name = "H.264 loop filter request word 0 is kept",
           .setUp = [](EncoderSettings& s) { s.codec = CODEC_H264; s.loopFilterMode = 0; s.streamType = 0; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.loopFilter, 0); }},
          {.name = "VC-1 320x240 at 15 frames/s, 500 kbit/s is simple profile",
           .setUp = [](EncoderSettings& s) {
             // The search ranges are set exactly to the simple profile limits, (4 << 4) - 1 = 63
             // and (4 << 3) - 1 = 31, so the row shows that the limits themselves are allowed and
             // cause no warning.
             s.codec = CODEC_VC1; s.width = 320; s.height = 240; s.frameRateIndex = 3;
             s.maxBitRate = 500000; s.streamType = 0; s.vbvBufferSize = 20;
             s.searchRangeX = 63; s.searchRangeY = 31;
           },
           .check = [](const EncoderSettings& s) {
             // The low four bits hold the level, so masking them off leaves the profile to
             // compare.
             EXPECT_EQ(s.profileLevel & ~15, VC1_PROFILE_SIMPLE);
             EXPECT_EQ(s.searchRangeX, 63);
             EXPECT_EQ(s.searchRangeY, 31);
             EXPECT_EQ(s.vc1MvFlags, 2);  // FASTUVMC only
           }},
          {.name = "VC-1 simple profile f_codes 4 / 3",
           .setUp = [](EncoderSettings& s) {
             // Both ranges lie above the limits the row before meets exactly, so 100 must be
             // reported against 63 and 40 against 31. The row has no check function and relies on
             // the text alone.
             s.codec = CODEC_VC1; s.width = 320; s.height = 240; s.frameRateIndex = 3;
             s.maxBitRate = 500000; s.streamType = 0; s.searchRangeX = 100; s.searchRangeY = 40;
           },
           .messages = "Warning: reducing max horizontal search width to ((4<<4)-1)\n"
           "Warning: reducing max vertical search width to ((4<<3)-1)\n"},
          {.name = "reorder kept without search",
           .setUp = [](EncoderSettings& s) { s.searchParams[0].noSearch = 1; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.reorderPictures, 1); }},
          {.name = "reorder cleared with a search",
           .setUp = [](EncoderSettings& s) { s.searchParams[0].noSearch = 0; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.reorderPictures, 0); }},
          {.name = "reorder with M 3 needs the second record off too",
           .setUp = [](EncoderSettings& s) {
             // With M 3 both search records are consulted. Only the first is switched off here, so
             // the flag must be cleared, although the same setting was enough in the row that
             // leaves M alone.
             s.searchParams[0].noSearch = 1; s.anchorDistance = 3;
           },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.reorderPictures, 0); }},
          {.name = "reorder with M 3 and both records off",
           .setUp = [](EncoderSettings& s) {
             // Switching off both records restores the condition for M 3, so the flag stays at 1.
             s.searchParams[0].noSearch = s.searchParams[1].noSearch = 1; s.anchorDistance = 3;
           },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.reorderPictures, 1); }},
          {.name = "reorder cleared by the noise filter",
           .setUp = [](EncoderSettings& s) { s.searchParams[0].noSearch = 1; s.noiseFilterMode = 1; },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.reorderPictures, 0); }},
          {.name = "reorder cleared for MPEG-4",
           .setUp = [](EncoderSettings& s) {
             // Search is off as in the row where the flag survives, so the codec alone accounts
             // for the 0.
             s.searchParams[0].noSearch = 1; s.codec = CODEC_MPEG4; s.streamType = 0;
           },
           .check = [](const EncoderSettings& s) { EXPECT_EQ(s.reorderPictures, 0); }},
      },
      false);
}

// The sequence checks of every codec accept exactly the frame sizes the shared rule names,
// which the plug-in asks to refuse an export before its pass: both sides of each edge, odd
// sides and sizes of odd macroblock counts. MPEG-1 takes no more than 2800 lines, whose
// rows its slice start codes number (a taller picture was coded and did not decode).
TEST(CheckSequenceParams, EveryCodecAcceptsExactlyTheSharedFrameSizes) {
  // The values crowd around 16 and 4080 (255 macroblocks) with odd and even neighbours, and around
  // the MPEG-1 limit. MPEG-1 slice start codes number 175 rows, and 175 * 16 is 2800 lines, so
  // 2802 would need a row 176.
  const int sides[] = {0, 8, 14, 15, 16, 17, 18, 50, 720, 2800, 2802, 2816, 4078, 4079, 4080, 4081, 4082, 4096};
  for (const CodecCode codec : {CODEC_MPEG1, CODEC_MPEG2, CODEC_KALDER, CODEC_MPEG4, CODEC_VC1, CODEC_H264}) {
    for (const int width : sides) {
      // Four fixed heights test each width against small, ordinary and edge values. The last entry
      // reuses the width, so each side in the list is also tried as a height.
      for (const int height : {16, 480, 4080, 4082, width}) {
        SCOPED_TRACE(std::to_string(codec) + ": " + std::to_string(width) + "x" + std::to_string(height));
        EncoderSettings s = Mpeg2Settings();
        // Only the codec and the two sides differ from the fixture, so a refusal in this loop has
        // to come from the frame size.
        s.codec = codec;
        s.width = width;
        s.height = height;
        // The basic checks print even when quiet is set, so the refused sizes would each write a
        // line. The capture takes that text, and this test does not compare it.
        DebugCapture capture;
        // The shared rule sees only width and height and cannot know the codec, so the extra
        // MPEG-1 height limit is added here. It is true for every other codec.
        const bool mpeg1Numbers = codec != CODEC_MPEG1 || height <= kLargestMpeg1FrameHeight;
        EXPECT_EQ(CheckSequenceParams(s, true, kCpuWord), VideoEncodersCodeFrameSize(width, height) && mpeg1Numbers);
      }
    }
  }
}

// Each row would print at least one warning with quiet off. Quiet drops the advisory texts, such
// as those for N, the level and the search range, but a refusal and an out-of-range buffer are
// still reported: 300000 is above 2^18 - 1 = 262143.
TEST(CheckSequenceParams, QuietSilencesAllButTheBasicChecks) {
  RunCases({
               {.name = "N warning silenced",
                .setUp = [](EncoderSettings& s) { s.gopLength = 14; s.anchorDistance = 3; }},
               {.name = "level warnings silenced",
                .setUp = [](EncoderSettings& s) { s.maxBitRate = 20000000; s.searchRangeX = 5000; }},
               {.name = "basic checks still print", .setUp = [](EncoderSettings& s) { s.width = 719; },
                .accepted = false, .messages = "horizontal_size must be even (4:2:0 / 4:2:2)\n"},
               {.name = "VBV range still prints", .setUp = [](EncoderSettings& s) { s.vbvBufferSize = 300000; },
                .messages = "vbv_buffer_size must be in range 1..(2^18-1)\n"},
           },
           true);
}

TEST(CheckSequenceParams, Mpeg4RowsAndMpegQuantisation) {
  // One sequence and the table row it should land on. Interlacing, MPEG quantisation and B-VOPs
  // have defaults, so a row names them only when they decide the result. The expected buffer cap
  // identifies the matching row in units of 16384 bits, and 1000 means that no row matched.
  struct Case {
    int width, height, frameRateIndex, bitRate;
    int progressive = 1, useMpegQuant = 0;
    int expectedCode, expectedVbvCap;
    int anchorDistance = 1;
  };
  // Visited from the last row to the first, so the first fitting row of the table decides.
  const Case cases[] = {
      {.width = 176, .height = 144, .frameRateIndex = 3, .bitRate = 64000, .expectedCode = 0x01,
       .expectedVbvCap = 10},
      {.width = 352, .height = 288, .frameRateIndex = 3, .bitRate = 128000, .expectedCode = 0x02,
       .expectedVbvCap = 40},
      {.width = 352, .height = 288, .frameRateIndex = 3, .bitRate = 128000, .useMpegQuant = 1, .expectedCode = 0xF2,
       .expectedVbvCap = 40},  // MPEG quantisation skips the simple rows
      {.width = 352, .height = 288, .frameRateIndex = 3, .bitRate = 128000, .expectedCode = 0xF2,
       .expectedVbvCap = 40, .anchorDistance = 3},  // B-VOPs skip them too: Simple has none
      {.width = 352, .height = 288, .frameRateIndex = 3, .bitRate = 128000, .expectedCode = 0xF2,
       .expectedVbvCap = 40, .anchorDistance = 2},
      {.width = 720, .height = 576, .frameRateIndex = 6, .bitRate = 6000000, .expectedCode = 0xF5,
       .expectedVbvCap = 112},
      {.width = 720, .height = 576, .frameRateIndex = 6, .bitRate = 6000000, .progressive = 0, .expectedCode = 0xF5,
       .expectedVbvCap = 112},
      {.width = 1920, .height = 1080, .frameRateIndex = 6, .bitRate = 20000000, .expectedCode = 0xFF,
       .expectedVbvCap = 448},
      // Nothing fits: the VBV stays and the code is the last row's, not Advanced Simple level 5
      // (1620 macroblocks a frame, 48600 a second), which such a sequence exceeds.
      {.width = 1920, .height = 1088, .frameRateIndex = 9, .bitRate = 90000000, .expectedCode = 0xFF,
       .expectedVbvCap = 1000},
      {.width = 1920, .height = 1080, .frameRateIndex = 10, .bitRate = 4000000, .expectedCode = 0xFF,
       .expectedVbvCap = 1000},
      // Whole macroblocks: 712x580 codes 45 x 37 = 1665, beyond level 5's 1620 (1613 by area).
      {.width = 712, .height = 580, .frameRateIndex = 6, .bitRate = 4000000, .expectedCode = 0xFF,
       .expectedVbvCap = 448},
      // 344x586 codes 22 x 37 = 814, beyond level 4's 792 (787 by area).
      {.width = 344, .height = 586, .frameRateIndex = 6, .bitRate = 700000, .expectedCode = 0xF5,
       .expectedVbvCap = 112},
  };
  for (const Case& c : cases) {
    EncoderSettings s = Mpeg2Settings(c.width, c.height, c.frameRateIndex, c.bitRate);
    // The fixture builds MPEG-2 settings, so the codec and stream type are replaced before the
    // choice is made.
    s.codec = CODEC_MPEG4;
    s.streamType = 0;
    s.progressiveSequence = c.progressive;
    s.useMpegQuant = c.useMpegQuant;
    s.anchorDistance = c.anchorDistance;
    // Larger than any cap in the table, the highest of which is 448, so a matching row must show
    // itself by lowering the buffer. A result still at 1000 proves that nothing fitted.
    s.vbvBufferSize = 1000;
    // Called directly and not through CheckSequenceParams, so no earlier repair can alter the
    // values of the row before the level is chosen.
    SelectMPEG4ProfileLevel(s, true);
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.bitRate) +
                 (c.progressive ? " progressive" : " interlaced") + (c.useMpegQuant ? " MPEG quantisation" : "") + " M " + std::to_string(c.anchorDistance));
    EXPECT_EQ(s.profileLevel, c.expectedCode);
    EXPECT_EQ(s.vbvBufferSize, c.expectedVbvCap);
  }
}

// The MPEG-2 choice against ISO/IEC 13818-2 clause 8 (Table 8-10 and 8-13, Main profile):
// the sequence the checks let through must satisfy the published limits of the chosen level,
// and Main level must be chosen whenever the sequence satisfies Main level's limits.
TEST(LevelsAgainstPublishedTables, Mpeg2) {
  // The limits of one level. The code is the low four bits of profileLevel, the rates are per
  // second and the buffer is in bits, so the settings' buffer has to be converted before it is
  // compared.
  struct Published {
    int code, width, height;
    double framesPerSecond;
    int64_t samplesPerSecond, bitRate, vbvBits;
  };
  // 10368000 samples a second is 720 * 576 * 25, so a full-size frame at 30 would be too fast even
  // though 30 frames a second is allowed. The buffer is 112 units of 16384 bits.
  const Published main{8, 720, 576, 30, 10368000, 15000000, 1835008};
  // 62668800 is 1920 * 1088 * 30. A full 1920x1152 frame cannot reach 60 frames a second; the
  // higher rates are for smaller frames such as 1280x720.
  const Published high{4, 1920, 1152, 60, 62668800, 80000000, 9781248};
  struct Case {
    int width, height, frameRateIndex, bitRate, streamType;
  };
  // The rows sit on both sides of the Main level limits. 720x576 at 50 exceeds both the frame rate
  // and the sample rate. 17 Mbit/s appears twice: with stream type 0 it moves to High level, and
  // with type 3 it stays at Main level with a lowered rate. 90 Mbit/s is above High level's 80 and
  // must be cut as well.
  const Case cases[] = {{720, 576, 6, 6000000, 3},    {720, 480, 7, 8000000, 3},
                        {352, 288, 6, 1500000, 0},    {720, 576, 9, 8000000, 3},
                        {1280, 720, 11, 30000000, 5}, {1920, 1080, 6, 25000000, 5},
                        {1920, 1080, 7, 90000000, 5}, {704, 576, 6, 17000000, 0},
                        {720, 576, 6, 17000000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EncoderSettings s = Mpeg2Settings(c.width, c.height, c.frameRateIndex, c.bitRate);
    s.streamType = c.streamType;
    // 10000 units are 163840000 bits, beyond both levels, so the buffer comparison at the end of
    // the loop passes only if the checks lowered it.
    s.vbvBufferSize = 10000;
    // Fatal on purpose: after a refusal the level and the limits below would have no meaning.
    ASSERT_TRUE(CheckSequenceParams(s, true, kCpuWord));
    const double rate = kFrameRateTable[c.frameRateIndex].rate;
    // Decides from the requested values, before any repair, whether Main level should be chosen.
    // An excessive rate rules Main level out only when the stream type is not 3, because type 3
    // lowers the rate instead of raising the level.
    const bool fitsMain = c.width <= main.width && c.height <= main.height &&
                          rate <= main.framesPerSecond &&
                          c.width * c.height * rate <= main.samplesPerSecond &&
                          (c.bitRate <= main.bitRate || c.streamType == 3);
    // Takes the limits of the level that was actually chosen. The next line tests the choice
    // itself in both directions, so neither a needlessly high level nor one that is too low can
    // pass.
    const Published& level = (s.profileLevel & 15) == 8 ? main : high;
    EXPECT_EQ((s.profileLevel & 15) == 8, fitsMain);
    EXPECT_EQ(s.profileLevel >> 4, 4);  // Main profile
    EXPECT_LE(s.width, level.width);
    EXPECT_LE(s.height, level.height);
    EXPECT_LE(rate, level.framesPerSecond);
    EXPECT_LE(s.width * s.height * rate, level.samplesPerSecond);
    // Compares the repaired peak, not the requested one: the row with 90 Mbit/s has to arrive here
    // at 80 Mbit/s or less.
    EXPECT_LE(s.maxBitRate, level.bitRate);
    // Widened before multiplying, since a buffer at the top of its 18-bit range times 16384 would
    // not fit in 32 bits.
    EXPECT_LE(int64_t{s.vbvBufferSize} * 16384, level.vbvBits);
  }
}

// The H.264 level against a recomputation of ITU-T H.264 Table A-1: the lowest level whose
// MaxMBPS, MaxFS, frame dimension and MaxBR limits hold.
TEST(LevelsAgainstPublishedTables, H264) {
  // The columns count macroblocks a second, macroblocks a frame and thousands of bits a second;
  // the last is multiplied by 1000 where it is compared.
  struct A1 {
    int levelIdc;
    int64_t maxMbps, maxFs, maxBrKbit;
  };
  // Must stay in ascending order, because the loop below takes the first row that holds as the
  // lowest level. Neighbouring rows may differ in one limit only: levels 1.3 and 2.0 share 11880
  // and 396 and are told apart by the bit rate.
  const A1 tableA1[] = {{10, 1485, 99, 64},       {11, 3000, 396, 192},
                        {12, 6000, 396, 384},     {13, 11880, 396, 768},
                        {20, 11880, 396, 2000},   {21, 19800, 792, 4000},
                        {22, 20250, 1620, 4000},  {30, 40500, 1620, 10000},
                        {31, 108000, 3600, 14000}, {32, 216000, 5120, 20000},
                        {40, 245760, 8192, 20000}, {41, 245760, 8192, 50000},
                        {42, 522240, 8704, 50000}};
  struct Case {
    int width, height, frameRateIndex, bitRate;
  };
  // Several rows meet a limit exactly, which shows that the limits are inclusive. 176x144 at 15
  // frames is 99 * 15 = 1485 macroblocks a second, all that level 1.0 allows. 720x576 at 25 is
  // 1620 * 25 = 40500, the limit of level 3.0. 1280x1024 has 80 x 64 = 5120 macroblocks, the frame
  // limit of level 3.2.
  const Case cases[] = {{176, 144, 3, 64000},     {176, 144, 6, 150000},  {352, 288, 3, 300000},
                        {352, 288, 8, 700000},    {352, 288, 6, 1500000}, {352, 576, 6, 3000000},
                        {720, 576, 6, 4000000},   {720, 480, 7, 8000000}, {1280, 720, 7, 12000000},
                        {1280, 720, 11, 14000000}, {1920, 1080, 6, 18000000},
                        {1920, 1080, 7, 30000000}, {1280, 1024, 6, 19000000},
                        // Sizes that code whole macroblocks: 712x580 is 1613 macroblocks by
                        // area but codes 45 x 37 = 1665, beyond level 3.0's 1620.
                        {712, 580, 6, 4000000},   {1366, 768, 7, 8000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                 std::to_string(c.bitRate));
    EncoderSettings s = Mpeg2Settings(c.width, c.height, c.frameRateIndex, c.bitRate);
    s.codec = CODEC_H264;
    s.streamType = 0;
    ASSERT_TRUE(CheckSequenceParams(s, true, kCpuWord));
    // Rounds up, because a partly covered macroblock is coded whole: (712 + 15) / 16 is 45, while
    // 712 / 16 would give 44.
    const int64_t mbWidth = (c.width + 15) / 16;
    const int64_t mbHeight = (c.height + 15) / 16;
    const int64_t frameSize = mbWidth * mbHeight;
    const double mbRate = frameSize * kFrameRateTable[c.frameRateIndex].rate;
    int expected = 0;
    for (const A1& row : tableA1) {
      // Neither side may exceed the square root of eight times the frame limit, which rules out
      // very long, narrow frames whose area would fit. For level 3.0 that is sqrt(8 * 1620), about
      // 113 macroblocks.
      const double dimensionLimit = std::sqrt(8.0 * row.maxFs);
      if (frameSize <= row.maxFs && mbWidth <= dimensionLimit && mbHeight <= dimensionLimit &&
          mbRate <= row.maxMbps && c.bitRate <= row.maxBrKbit * 1000) {
        expected = row.levelIdc;
        break;
      }
    }
    // Stops the test if a case added later resolves to level 4.2. A case that fits no row leaves
    // expected at 0 and fails the comparison below instead.
    ASSERT_NE(expected, 42) << "level 4.2 cases are left out";
    EXPECT_EQ(s.profileLevel & 0xFF, expected);
  }
}

// The VC-1 choice against SMPTE 421M Annex D (Table 253): the chosen level's macroblock rate,
// frame size and bit rate hold, and the level below would not.
TEST(LevelsAgainstPublishedTables, Vc1) {
  // The limits of one VC-1 level, with the bit rate in bits a second. The position of a row in its
  // array is the level number, so the order of the rows carries meaning.
  struct Annex {
    int64_t mbPerSecond, mbPerFrame, maxBitRate;
  };
  // 320x240 at 15 frames is 300 macroblocks and 4500 a second, which the second row would allow,
  // but 500000 bit/s is above its 384000. That case therefore belongs to the third row, level 2.
  const Annex simple[] = {{1485, 99, 96000}, {5940, 396, 384000}, {9000, 396, 800000}};
  const Annex mainProfile[] = {{7200, 396, 2000000}, {40500, 1620, 10000000}, {245760, 8192, 20000000}};
  const Annex advanced[] = {{11880, 396, 2000000},
                            {48600, 1620, 10000000},
                            {108000, 3600, 20000000},
                            {245760, 8192, 45000000},
                            {491520, 16384, 135000000}};
  // expectedProfile has no default and comes last, so each row names it after any override of
  // progressive or streamType.
  struct Case {
    int width, height, frameRateIndex, bitRate, anchorDistance;
    int progressive = 1, streamType = 0;
    int expectedProfile;
  };
  // M 3 takes a sequence out of the simple profile, and interlacing or stream type 5 takes it to
  // the advanced one. The limits then pick the level: 352x288 at 25 frames is 9900 macroblocks a
  // second, above main level 0's 7200, so level 1. 1920x1080 at 60 is 489600 a second, which needs
  // advanced level 4 although 40 Mbit/s would fit level 3.
  const Case cases[] = {
      {.width = 176, .height = 144, .frameRateIndex = 3, .bitRate = 90000, .anchorDistance = 1,
       .expectedProfile = VC1_PROFILE_SIMPLE},
      {.width = 320, .height = 240, .frameRateIndex = 3, .bitRate = 500000, .anchorDistance = 1,
       .expectedProfile = VC1_PROFILE_SIMPLE},
      {.width = 352, .height = 288, .frameRateIndex = 6, .bitRate = 2000000, .anchorDistance = 3,
       .expectedProfile = VC1_PROFILE_MAIN},
      {.width = 720, .height = 576, .frameRateIndex = 6, .bitRate = 6000000, .anchorDistance = 3,
       .expectedProfile = VC1_PROFILE_MAIN},
      {.width = 1920, .height = 1080, .frameRateIndex = 7, .bitRate = 18000000, .anchorDistance = 3,
       .expectedProfile = VC1_PROFILE_MAIN},
      {.width = 720, .height = 576, .frameRateIndex = 6, .bitRate = 6000000, .anchorDistance = 3, .progressive = 0,
       .expectedProfile = VC1_PROFILE_ADVANCED},
      {.width = 1920, .height = 1080, .frameRateIndex = 6, .bitRate = 20000000, .anchorDistance = 3, .streamType = 5,
       .expectedProfile = VC1_PROFILE_ADVANCED},
      {.width = 1920, .height = 1080, .frameRateIndex = 11, .bitRate = 40000000, .anchorDistance = 1,
       .streamType = 5, .expectedProfile = VC1_PROFILE_ADVANCED},
      // 1613 macroblocks by area, 45 x 37 = 1665 coded: beyond level 1's 1620.
      {.width = 712, .height = 580, .frameRateIndex = 6, .bitRate = 4000000, .anchorDistance = 3, .streamType = 5,
       .expectedProfile = VC1_PROFILE_ADVANCED},
      {.width = 712, .height = 580, .frameRateIndex = 6, .bitRate = 4000000, .anchorDistance = 3,
       .expectedProfile = VC1_PROFILE_MAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " frame rate " +
                 std::to_string(c.frameRateIndex) + " at " + std::to_string(c.bitRate) + " M " +
                 std::to_string(c.anchorDistance) + (c.progressive ? " progressive" : " interlaced"));
    EncoderSettings s = Mpeg2Settings(c.width, c.height, c.frameRateIndex, c.bitRate);
    s.codec = CODEC_VC1;
    s.anchorDistance = c.anchorDistance;
    s.progressiveSequence = c.progressive;
    s.streamType = c.streamType;
    ASSERT_TRUE(CheckSequenceParams(s, true, kCpuWord));
    // The level takes the low four bits and the profile the bits above, so the two are compared
    // separately.
    EXPECT_EQ(s.profileLevel & ~15, c.expectedProfile);
    // Picks the array for the profile the row expects; the level read below is then used as an
    // index into it.
    const Annex* rows = c.expectedProfile == VC1_PROFILE_SIMPLE ? simple
                        : c.expectedProfile == VC1_PROFILE_MAIN ? mainProfile
                                                                : advanced;
    const int level = s.profileLevel & 15;
    // The macroblocks the frame codes, whole ones at a side off the 16-sample grid.
    const int64_t mbPerFrame = int64_t{(c.width + 15) / 16} * ((c.height + 15) / 16);
    const double mbRate = double(mbPerFrame) * kFrameRateTable[c.frameRateIndex].rate;
    // Tests one level against the requested sequence. The half macroblock of slack keeps rounding
    // in the floating-point rate from failing a sequence that lies exactly on a limit, such as 99
    // * 15 = 1485. The frame size and the bit rate are whole numbers and are compared exactly.
    auto holds = [&](const Annex& row) {
      return mbRate <= row.mbPerSecond + 0.5 && mbPerFrame <= row.mbPerFrame &&
             c.bitRate <= row.maxBitRate;
    };
    EXPECT_TRUE(holds(rows[level]));
    // Level 0 has nothing below it. For the others, the level beneath must fail at least one
    // limit, which together with the line above proves that the chosen level is the lowest that
    // fits.
    if (level > 0) {
      EXPECT_FALSE(holds(rows[level - 1]));
    }
  }
}

}  // namespace
