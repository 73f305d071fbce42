// The MPEG-4 Part 2 stream headers on streams the macroblock encoder writes: read back by the
// test's .m4v reader and by ffprobe, every one also decoded strictly by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/m4v_reader.h"
#include "tests/venc/mbenc/stream_tools.h"

namespace orx::venc::test {
namespace {

const orx::test::RawVideo& SmallClip() {
  static const orx::test::RawVideo clip = [] {
    orx::test::RawVideo v;
    EXPECT_TRUE(orx::test::GenerateLavfiVideo("testsrc2=size=64x48:rate=25", 8, v));
    return v;
  }();
  return clip;
}

struct Written {
  EncodeRun run;
  M4vStream stream;
  std::map<std::string, std::string> probe;
};

// Codes the small clip, checks that ffmpeg decodes it to the reconstruction and reads it back.
Written Write(const std::string& tag, int n, int m, const std::function<void(EncoderSettings&)>& adjust,
              const std::function<void(TestPlanner&)>& script = nullptr,
              const std::function<void(TestRateControl&)>& rateControl = nullptr) {
  EncodeSetup setup = MakeSetup(CODEC_MPEG4, 64, 48, 8, n, m, 5);
  setup.video = &SmallClip();
  setup.adjustSettings = adjust;
  setup.script = script;
  setup.adjustRateControl = rateControl;
  Written w;
  w.run = RunEncode(setup);
  EXPECT_TRUE(w.run.initialised);
  const std::string path = CheckDecodesToReconstruction(w.run, tag);
  w.stream = ReadM4v(w.run.stream);
  EXPECT_EQ(w.stream.error, "") << tag;
  w.probe = orx::test::ProbeStream(path, "v:0");
  return w;
}

// ffprobe's r_frame_rate, the layer's time base and the VOP times for every frame-rate index.
TEST(Mpeg4Headers, EveryFrameRateIndex) {
  ORX_RELEASE_ONLY();  // twelve encodes, each decoded and probed
  const int bits[12] = {14, 14, 14, 14, 15, 15, 15, 15, 15, 16, 16, 16};
  for (int index = 0; index < 12; ++index) {
    SCOPED_TRACE("frame-rate index " + std::to_string(index));
    const Written w = Write("rate" + std::to_string(index), 15, 3, [index](EncoderSettings& s) { s.frameRateIndex = index; });
    const int r = kFrameRateTable[index].rateX1000;
    const int t = kNumUnitsInTick[index];
    ASSERT_EQ(w.stream.layers.size(), 1u);
    EXPECT_EQ(w.stream.layers[0].timeResolution, r);
    EXPECT_EQ(w.stream.layers[0].fixedIncrement, t);
    // The reader takes the increment's width from the resolution; the widths the table gives.
    int width = 1;
    while ((1 << width) < r) ++width;
    EXPECT_EQ(width, bits[index]);
    ASSERT_EQ(w.stream.vops.size(), w.run.displayNumbers.size());
    for (size_t c = 0; c < w.stream.vops.size(); ++c) {
      EXPECT_EQ(w.stream.vops[c].time, int64_t{t} * w.run.displayNumbers[c]) << "VOP " << c;
    }
    const int g = std::gcd(r, t);
    EXPECT_EQ(w.probe.at("r_frame_rate"), std::to_string(r / g) + "/" + std::to_string(t / g));
    EXPECT_EQ(w.probe.at("width"), "64");
    EXPECT_EQ(w.probe.at("height"), "48");
  }
}

constexpr int kFramesOfADayAt25 = 86400 * 25;

// The GOP time code of frame `frame` of a 25 fps time line, hours within the day.
int32_t TimeCodeAt25(int frame) {
  const int seconds = frame / 25;
  return ((seconds / 3600) % 24 << 19) | ((seconds / 60) % 60 << 13) | (1 << 12) | ((seconds % 60) << 6) |
         (frame % 25);
}

// vop_fcode from the picture's f_codes: (3, 2) gives 2, (1, 1) is clamped to 1.
void SetFCodes(TestPlanner& planner, int x, int y) {
  for (PlannedPicture* p : planner.CodingOrder()) {
    if (p->picture.pictureType != PICTURE_P) continue;
    for (MBInfo& mb : p->mbs) {
      if (!(mb.flags & MBINFO_INTRA)) mb.flags |= MBINFO_FORWARD;
      mb.mv[0].forward = PackedMV{};
    }
    p->picture.forwardFCodeX = x;
    p->picture.forwardFCodeY = y;
  }
}

struct HeaderCase {
  const char* name;
  int n, m;
  std::function<void(EncoderSettings&)> adjust;
  std::function<void(TestPlanner&)> script;
  std::function<void(const Written&)> check;
  std::function<void(TestRateControl&)> rateControl = nullptr;
  bool sanitized = false;  // also runs under the sanitizers
};

// Under the sanitizers, one row for each road through the layer writer and the VOP coding:
// the VBV fields with B-VOPs; neither VBV fields nor low_delay, with a whole stuffing byte;
// a bare stream with B-VOPs, low_delay alone and MPEG quantisation; vop_fcode 2. The other
// rows write other values along the same roads.
TEST(Mpeg4Headers, FieldsAsTable) {
  const HeaderCase cases[] = {
      {"order_of_the_headers", 6, 3, nullptr, nullptr,
       [](const Written& w) {
         // VOS, VO and VOL first; a later sequence header is VO and VOL only.
         const std::vector<uint32_t>& c = w.stream.startCodes;
         ASSERT_GE(c.size(), 5u);
         EXPECT_EQ(std::vector<uint32_t>(c.begin(), c.begin() + 4),
                   (std::vector<uint32_t>{0x1B0, 0x1B5, 0x100, 0x120}));
         EXPECT_EQ(std::count(c.begin(), c.end(), 0x1B0u), 1);
         EXPECT_EQ(std::count(c.begin(), c.end(), 0x1B5u), 1);
         EXPECT_EQ(std::count(c.begin(), c.end(), 0x120u), 2);
         EXPECT_EQ(std::count(c.begin(), c.end(), 0x1B1u), 0);
         EXPECT_EQ(w.stream.videoSignalType, 1);
         EXPECT_EQ(w.stream.videoRange, 0);  // studio range, as the converters give
         EXPECT_TRUE(w.stream.layers[0].controlParameters);
         EXPECT_TRUE(w.stream.layers[0].vbvParameters);
       },
       nullptr, true},
      // bit_rate in units of 400 bit/s, rounded down; below one unit one, as 0 is forbidden.
      {"bit_rate_of_the_default_rate", 15, 1, [](EncoderSettings& s) { s.bitRate = 3836163; }, nullptr,
       [](const Written& w) {
         EXPECT_EQ(w.stream.layers[0].bitRate, 9590);
         EXPECT_GE(w.stream.layers[0].vbvBufferSize, 1);
       }},
      {"bit_rate_below_one_unit", 15, 1, [](EncoderSettings& s) { s.bitRate = 399; }, nullptr,
       [](const Written& w) { EXPECT_EQ(w.stream.layers[0].bitRate, 1); }},
      // vbv_occupancy in units of 64 bits, also of a buffer past 2^31 bits.
      {"vbv_occupancy_of_the_largest_buffer", 15, 1, [](EncoderSettings& s) { s.vbvBufferSize = 262143; }, nullptr,
       [](const Written& w) {
         EXPECT_EQ(w.stream.layers[0].vbvBufferSize, 262143);
         EXPECT_EQ(w.stream.layers[0].vbvOccupancy, int64_t{262143} * 16384 / 64);
       },
       [](TestRateControl& rc) { rc.vbvFullness = int64_t{262143} * 16384; }},
      {"stream_type_6", 15, 1, [](EncoderSettings& s) { s.streamType = 6; }, nullptr,
       [](const Written& w) {
         EXPECT_EQ(w.stream.videoSignalType, 0);
         EXPECT_FALSE(w.stream.layers[0].controlParameters);
       }},
      {"variable_bit_rate", 15, 1, [](EncoderSettings& s) { s.variableBitRate = 1; }, nullptr,
       [](const Written& w) { EXPECT_FALSE(w.stream.layers[0].controlParameters); }},
      // Layers whose last field ends on a byte boundary (14-bit VOP times without control
      // parameters; 16-bit ones with B-VOPs, MPEG quantisation and no VBV fields): the stuffing
      // before the next start code is a whole byte, which the reader's error shows missing.
      {"layer_ending_on_a_byte_at_15_frames", 15, 1,
       [](EncoderSettings& s) {
         s.variableBitRate = 1;
         s.frameRateIndex = 3;
       },
       nullptr,
       [](const Written& w) {
         EXPECT_EQ(w.stream.layers[0].timeResolution, 15000);
         EXPECT_FALSE(w.stream.layers[0].controlParameters);
         EXPECT_FALSE(w.stream.layers[0].mpegQuant);
       },
       nullptr, true},
      {"layer_ending_on_a_byte_at_60_frames", 15, 3,
       [](EncoderSettings& s) {
         s.streamType = 6;
         s.frameRateIndex = 11;
         s.useMpegQuant = 1;
       },
       nullptr,
       [](const Written& w) {
         EXPECT_EQ(w.stream.layers[0].timeResolution, 60000);
         EXPECT_FALSE(w.stream.layers[0].vbvParameters);
         EXPECT_TRUE(w.stream.layers[0].mpegQuant);
       },
       nullptr, true},
      // With B-VOPs the layer announces low_delay 0 (the decode shows them in order), without
      // the VBV fields.
      {"stream_type_6_with_b_vops", 15, 3, [](EncoderSettings& s) { s.streamType = 6; }, nullptr,
       [](const Written& w) {
         EXPECT_EQ(w.stream.videoSignalType, 0);
         EXPECT_TRUE(w.stream.layers[0].controlParameters);
         EXPECT_EQ(w.stream.layers[0].lowDelay, 0);
         EXPECT_FALSE(w.stream.layers[0].vbvParameters);
       }},
      {"variable_bit_rate_with_b_vops", 15, 3, [](EncoderSettings& s) { s.variableBitRate = 1; }, nullptr,
       [](const Written& w) {
         EXPECT_EQ(w.stream.layers[0].lowDelay, 0);
         EXPECT_FALSE(w.stream.layers[0].vbvParameters);
       }},
      {"profile_3_simple_object", 15, 1, [](EncoderSettings& s) { s.profileLevel = 3; }, nullptr,
       [](const Written& w) {
         EXPECT_EQ(w.stream.profileLevel, 3);
         EXPECT_EQ(w.stream.layers[0].objectType, 1);
         EXPECT_EQ(w.probe.at("profile"), "Simple Profile");
       }},
      {"profile_f5_advanced_simple_object", 15, 3, [](EncoderSettings& s) { s.profileLevel = 0xF5; }, nullptr,
       [](const Written& w) {
         EXPECT_EQ(w.stream.profileLevel, 0xF5);
         EXPECT_EQ(w.stream.layers[0].objectType, 17);
         EXPECT_EQ(w.probe.at("profile"), "Advanced Simple Profile");
       }},
      {"fcodes_3_2", 15, 1, nullptr, [](TestPlanner& p) { SetFCodes(p, 3, 2); },
       [](const Written& w) {
         for (const M4vVop& v : w.stream.vops) {
           if (v.type == 'P') {
             EXPECT_EQ(v.fcodeForward, 2);
           }
         }
       },
       nullptr, true},
      {"fcodes_1_1_clamped", 15, 1, nullptr, [](TestPlanner& p) { SetFCodes(p, 1, 1); },
       [](const Written& w) {
         for (const M4vVop& v : w.stream.vops) {
           if (v.type == 'P') {
             EXPECT_EQ(v.fcodeForward, 1);
           }
         }
       }},
      {"rounding_in_p_vops_only", 15, 3, nullptr, nullptr,
       [](const Written& w) {
         // A rounding bit in a B-VOP would shift its quantiser and f_codes.
         int b = 0;
         for (const M4vVop& v : w.stream.vops) {
           EXPECT_EQ(v.quantiser, 5) << v.type;
           EXPECT_EQ(v.rounding >= 0, v.type == 'P');
           if (v.type == 'B') {
             ++b;
             EXPECT_GE(v.fcodeForward, 1);
             EXPECT_GE(v.fcodeBackward, 1);
           }
         }
         EXPECT_GT(b, 0);
       }},
      // A sequence that starts three frames before midnight of its time line (25 fps): the second
      // group's time code reads 00:00:00 again. Each VOP counts its seconds from that time code
      // as its decoder takes it, one bit a second: a day of ones (86400 bits) in the I-VOP and
      // the B-VOP after the group's header was what a time code past midnight cost.
      {"time_code_past_midnight", 4, 2,
       [](EncoderSettings& s) {
         s.frameRateIndex = 6;
         s.startFrameNumber = kFramesOfADayAt25 - 3;
       },
       [](TestPlanner& p) {
         for (PlannedPicture* q : p.CodingOrder()) {
           if (q->picture.gopStart == 0) continue;
           q->picture.timeCode = TimeCodeAt25(kFramesOfADayAt25 - 3 + q->display - q->picture.temporalReference);
         }
       },
       [](const Written& w) {
         ASSERT_EQ(w.stream.vops.size(), w.run.displayNumbers.size());
         const int64_t day = int64_t{86400} * w.stream.layers[0].timeResolution;
         for (size_t c = 0; c < w.stream.vops.size(); ++c) {
           const M4vVop& v = w.stream.vops[c];
           EXPECT_LE(v.moduloTimeBase, 1) << "VOP " << c;
           // The decoder's times step a frame a picture, from a day's end into the next day's start.
           const int64_t shown = (v.time - w.stream.vops[0].time + day) % day;
           EXPECT_EQ(shown, int64_t{1000} * w.run.displayNumbers[c]) << "VOP " << c;
         }
         EXPECT_LT(w.stream.vops.back().time, w.stream.vops[0].time);
       },
       nullptr, true},
      // A sequence an hour into a 12.5 fps time line, its pictures' time codes counted at 13 a
      // second as the planner counts them (0:57:41 for the group at 0:59:59): each group's time
      // code states its first VOP's own second, so no VOP carries more than a second of
      // modulo_time_base (139 in the I-VOPs before), and the decoder's times are the frames'.
      {"time_code_of_a_fractional_rate_an_hour_in", 4, 2,
       [](EncoderSettings& s) {
         s.frameRateIndex = 1;
         s.startFrameNumber = 45000;
       },
       [](TestPlanner& p) {
         for (PlannedPicture* q : p.CodingOrder()) {
           if (q->picture.gopStart == 0) continue;
           const int frames = 45000 + q->display - q->picture.temporalReference;
           const int seconds = frames / 13;
           q->picture.timeCode = ((seconds / 3600) << 19) | ((seconds / 60) % 60 << 13) | (1 << 12) |
                                 ((seconds % 60) << 6) | (frames % 13);
         }
       },
       [](const Written& w) {
         ASSERT_EQ(w.stream.vops.size(), w.run.displayNumbers.size());
         for (size_t c = 0; c < w.stream.vops.size(); ++c) {
           const M4vVop& v = w.stream.vops[c];
           EXPECT_LE(v.moduloTimeBase, 1) << "VOP " << c;
           EXPECT_EQ(v.time, int64_t{1000} * (45000 + w.run.displayNumbers[c])) << "VOP " << c;
         }
       },
       nullptr, false},
  };
  for (const HeaderCase& c : cases) {
    if (kOrxSanitizedBuild && !c.sanitized) continue;
    SCOPED_TRACE(c.name);
    const Written w = Write(c.name, c.n, c.m, c.adjust, c.script, c.rateControl);
    ASSERT_FALSE(w.stream.layers.empty());
    c.check(w);
  }
}

}  // namespace
}  // namespace orx::venc::test
