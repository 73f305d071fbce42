// The H.264 stream that declares a constant-rate decoder buffer (stream type 5, cbr_flag 1):
// the stuffing rate control wants becomes filler-data units, so that the buffer the sequence
// parameter set declares neither overflows nor runs dry. The buffer's size and rate, and the
// start delay, are read back by ffmpeg's header trace, not taken from the settings. A stream
// coded in horizontal bands keeps every band's slice and the same buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "venc/core/mpeg_video_encoder.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/core/vbv_checker.h"
#include "tests/venc/mbenc/stream_tools.h"

namespace orx::venc::test {
namespace {

constexpr int kNalFillerData = 12;

int64_t FirstValue(const std::vector<TraceField>& fields, const std::string& name) {
  const std::vector<int64_t> v = FieldValues(fields, name);
  return v.empty() ? -1 : v.front();
}

// Where each access unit starts (its delimiter; four-byte start codes), which units carry a
// buffering period (an SEI unit whose first message is of type 0), and the stream's bits.
struct UnitLayout {
  std::vector<int64_t> startBits;
  std::vector<size_t> bufferingUnits;
  int64_t bits = 0;
};

UnitLayout LayOutUnits(const std::vector<uint8_t>& stream) {
  UnitLayout layout;
  for (const std::vector<uint8_t>& unit : NalUnits(stream)) {
    if ((unit[0] & 31) == 9) layout.startBits.push_back(layout.bits);
    if ((unit[0] & 31) == 6 && unit.size() > 1 && unit[1] == 0) {
      layout.bufferingUnits.push_back(layout.startBits.size() - 1);
    }
    layout.bits += 8 * (4 + static_cast<int64_t>(unit.size()));
  }
  return layout;
}

// Every buffering period after the first states, in 90 kHz ticks, how long its access unit's
// first bit waits in the buffer at the declared rate: the time from its arrival to its removal.
void ExpectDelaysAtTheDeclaredRate(const std::vector<int64_t>& delays, const UnitLayout& layout, double firstRemoval,
                                   double framePeriod, double rate, double tolerance) {
  for (size_t b = 1; b < delays.size(); ++b) {
    const size_t n = layout.bufferingUnits[b];
    const double removal = firstRemoval + static_cast<double>(n) * framePeriod;
    const double sincePreviousEnd = 90000 * (removal - static_cast<double>(layout.startBits[n]) / rate);
    EXPECT_NEAR(static_cast<double>(delays[b]), sincePreviousEnd, tolerance) << "access unit " << n;
  }
}

// The pictures of a stream whose access units each open with a delimiter, as the VBV checker
// takes them: every unit's data ends where the next delimiter starts, and unit n leaves the
// buffer initialDelay + n frame periods after the first bit arrived.
std::vector<VbvPicture> AccessUnitsForChecker(const std::vector<std::vector<uint8_t>>& units,
                                              int64_t initialDelay, int framePeriod) {
  std::vector<VbvPicture> pictures;
  int64_t bits = 0;
  for (const std::vector<uint8_t>& unit : units) {
    if ((unit[0] & 31) == 9 && !pictures.empty()) pictures.back().dataEndBits = bits;
    if ((unit[0] & 31) == 9) {
      const int n = static_cast<int>(pictures.size());
      pictures.push_back({0, 0, static_cast<int>(initialDelay + int64_t{n} * framePeriod)});
    }
    bits += 8 * (4 + static_cast<int64_t>(unit.size()));  // four-byte start codes
  }
  if (!pictures.empty()) pictures.back().dataEndBits = bits;
  return pictures;
}

// Codes the source's first `frames` pictures with s into *stream and answers the encoder's
// statistics words. flagsOf gives each picture's encode flags; a picture flagged ENCODE_RESTART
// is coded after a drain, as an encoder instance restarted at its next batch is.
std::vector<int32_t> EncodeSource(EncoderSettings s, const SourceVideo& source, int frames,
                                  std::vector<uint8_t>* stream,
                                  const std::function<uint32_t(int)>& flagsOf = nullptr) {
  IMPEGVideoEncoder* video = nullptr;
  if (!NewMPEGVideoEncoder(&video, 0)) {
    ADD_FAILURE() << "no encoder";
    return {};
  }
  CollectingBitStream out;
  s.bitStream = &out;
  if (!video->Configure(&s) || !video->Open()) {
    ADD_FAILURE() << "the encoder did not open";
    video->Release();
    return {};
  }
  std::vector<uint8_t> frame(source.FrameBytes());
  for (int f = 0; f < frames; ++f) {
    const uint32_t flags = flagsOf ? flagsOf(f) : 0;
    if ((flags & ENCODE_RESTART) != 0) video->Drain();
    source.Read(f, frame.data());
    EXPECT_EQ(EncodeI420Picture(video, frame.data(), s.width, s.height, f, flags), 1) << "picture " << f;
  }
  const std::vector<int32_t> statistics = FinishAndRelease(video);
  *stream = out.Collected();
  return statistics;
}

TEST(H264HrdStream, ConstantRateStuffingIsWrittenAsFillerData) {
  struct Case {
    const char* name;
    int width, height, streamType, variableRate;
    bool filler;
    bool release;
    int bands = 1;  // horizontal bands, one slice each
  };
  // Nearly static pictures far below the rate: every picture needs stuffing.
  const Case cases[] = {
      {"stream type 5, 720x576, constant rate", 720, 576, 5, 0, true, false},
      {"stream type 5, 1920x1080, constant rate", 1920, 1080, 5, 0, true, true},
      {"stream type 5, variable rate: counted only", 720, 576, 5, 1, false, false},
      {"stream type 0: counted only", 720, 576, 0, 0, false, false},
      // The last band writes the filler after its slice (the slice was lost, and the bands'
      // copies of the headers, which never reach the stream, were counted as the picture's:
      // its buffer overflowed).
      {"stream type 5, 720x576, constant rate, 3 bands", 720, 576, 5, 0, true, false, 3},
  };
  for (const Case& c : cases) {
    if (c.release && kOrxSanitizedBuild) continue;
    SCOPED_TRACE(c.name);
    const int bitRate = c.width >= 1280 ? 8000000 : 4000000;
    EncoderSettings s = H264Settings(c.width, c.height, 6, c.streamType, bitRate);
    s.variableBitRate = c.variableRate;
    s.subEncoderCount = c.bands;
    const int frames = 10;
    std::vector<int32_t> statistics;
    const std::vector<uint8_t> stream = EncodeRamp(s, frames, nullptr, &statistics);
    const std::vector<std::vector<uint8_t>> units = NalUnits(stream);

    // Filler units: 0xFF bytes and the trailing byte; their bytes are the counted stuffing.
    int fillers = 0;
    int64_t fillerBytes = 0;
    int slices = 0;
    for (const std::vector<uint8_t>& unit : units) {
      slices += (unit[0] & 31) == 1 || (unit[0] & 31) == 5 ? 1 : 0;
      if ((unit[0] & 31) != kNalFillerData) continue;
      ++fillers;
      fillerBytes += 4 + static_cast<int64_t>(unit.size());
      ASSERT_GE(unit.size(), 2u);
      EXPECT_EQ(unit.back(), 0x80);
      for (size_t i = 1; i + 1 < unit.size(); ++i) ASSERT_EQ(unit[i], 0xFF) << "byte " << i;
    }
    EXPECT_EQ(slices, frames * c.bands);
    EXPECT_EQ(fillers > 0, c.filler);
    EXPECT_EQ(statistics[1], c.filler ? fillerBytes : 0);

    const std::string path = orx::test::MakeTempDir("h264_hrd") + "/stream.264";
    ASSERT_TRUE(WriteBytes(path, stream));
    std::string errors;
    EXPECT_EQ(StrictlyDecodedPictures(path, "h264", &errors), frames) << errors;
    if (!c.filler) continue;

    // The header trace lists the filler units and gives the buffer the stream declares. It
    // prints every filler byte, so it reads the first access unit (parameter sets, buffering
    // period) and the last two only.
    std::vector<uint8_t> head;
    int headFillers = 0, delimiters = 0;
    for (const std::vector<uint8_t>& unit : units) {
      delimiters += (unit[0] & 31) == 9 ? 1 : 0;
      if (delimiters > 1 && delimiters <= frames - 2) continue;
      headFillers += (unit[0] & 31) == kNalFillerData ? 1 : 0;
      head.insert(head.end(), {0, 0, 0, 1});
      head.insert(head.end(), unit.begin(), unit.end());
    }
    const std::string headPath = orx::test::MakeTempDir("h264_hrd") + "/head.264";
    ASSERT_TRUE(WriteBytes(headPath, head));
    const std::vector<TraceField> trace = TraceH264Headers(headPath);
    int traced = 0;
    for (int64_t type : FieldValues(trace, "nal_unit_type")) traced += type == kNalFillerData ? 1 : 0;
    EXPECT_GT(headFillers, 0);
    EXPECT_EQ(traced, headFillers);
    EXPECT_EQ(FirstValue(trace, "cbr_flag[0]"), 1);
    const double rate = static_cast<double>((FirstValue(trace, "bit_rate_value_minus1[0]") + 1)
                                            << (6 + FirstValue(trace, "bit_rate_scale")));
    const int64_t cpbBits = (FirstValue(trace, "cpb_size_value_minus1[0]") + 1)
                            << (4 + FirstValue(trace, "cpb_size_scale"));
    const int64_t initialDelay = FirstValue(trace, "initial_cpb_removal_delay[0]");
    ASSERT_GT(initialDelay, 0);
    const std::vector<VbvPicture> pictures = AccessUnitsForChecker(units, initialDelay, 90000 / 25);
    ASSERT_EQ(static_cast<int>(pictures.size()), frames);
    const VbvReport report = CheckVbvAnnexC(pictures, rate, cpbBits, rate / 45000.0);
    EXPECT_EQ(report.overflows, 0) << report.firstProblem;
    EXPECT_EQ(report.underflows, 0) << report.firstProblem;
  }
}

// With a constant rate every buffering period's initial_cpb_removal_delay is the time from the
// end of the access unit before it to its own removal (the constant-rate hypothetical decoder's
// rule, within the delay's own precision). Footage at a low rate, so that no picture is stuffed: a
// buffering period written before its picture's buffer model moved on stated the level of the
// picture before it (about 3000 periods short at 300 kbit/s). The stream states one frame period
// for every picture, also for one handed over with a repeated first field (which H.264 pictures
// coded as frames or field pairs cannot show): the buffer model counted such a picture as 1.5
// periods, so its buffering periods named delays far from the stream's own timing.
TEST(H264HrdStream, EveryBufferingPeriodStatesItsPicturesStartDelay) {
  struct Row {
    const char* name;
    int progressive;
    uint32_t flags[4];  // ENCODE_* flags of the pictures, in turn
  };
  const Row rows[] = {
      {"progressive frames", 1, {0, 0, 0, 0}},
      {"interlaced frames", 0,
       {ENCODE_TOP_FIELD_FIRST, ENCODE_TOP_FIELD_FIRST, ENCODE_TOP_FIELD_FIRST, ENCODE_TOP_FIELD_FIRST}},
      {"interlaced, 3:2 repeated fields", 0,
       {ENCODE_PROGRESSIVE_FRAME | ENCODE_TOP_FIELD_FIRST | ENCODE_REPEAT_FIRST_FIELD, ENCODE_PROGRESSIVE_FRAME,
        ENCODE_PROGRESSIVE_FRAME | ENCODE_REPEAT_FIRST_FIELD, ENCODE_PROGRESSIVE_FRAME | ENCODE_TOP_FIELD_FIRST}},
  };
  constexpr int kFrames = 30;
  const SourceVideo source = TreeSource(352, 288, kFrames);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EncoderSettings s = H264Settings(352, 288, 6, 5, 320000);  // whole units of 64 bit/s
    s.gopLength = 5;
    s.progressiveSequence = row.progressive;
    std::vector<uint8_t> stream;
    const std::vector<int32_t> statistics =
        EncodeSource(s, source, kFrames, &stream, [&row](int f) { return row.flags[f % 4]; });
    ASSERT_EQ(statistics.size(), 5u);
    EXPECT_EQ(statistics[1], 0) << "stuffed pictures meet the buffer's top whatever the delay says";
    const std::string path = orx::test::MakeTempDir("h264_hrd") + "/footage.264";
    ASSERT_TRUE(WriteBytes(path, stream));

    const UnitLayout layout = LayOutUnits(stream);
    ASSERT_EQ(layout.startBits.size(), static_cast<size_t>(kFrames));
    const std::vector<TraceField> trace = TraceH264Headers(path);
    // Two ticks of the stream's clock a frame: 25 frames/s.
    EXPECT_EQ(FirstValue(trace, "time_scale"), 50000);
    EXPECT_EQ(FirstValue(trace, "num_units_in_tick"), 1000);
    const std::vector<int64_t> delays = FieldValues(trace, "initial_cpb_removal_delay[0]");
    ASSERT_EQ(delays.size(), layout.bufferingUnits.size());
    ASSERT_GE(delays.size(), 5u);
    const double rate = static_cast<double>((FirstValue(trace, "bit_rate_value_minus1[0]") + 1)
                                            << (6 + FirstValue(trace, "bit_rate_scale")));
    EXPECT_EQ(FirstValue(trace, "cbr_flag[0]"), 1);
    // The delay counts the buffer's bits in the HRD's units of 16 bits, so it may fall short by
    // what 16 bits take to arrive (4.5 periods at 320 kbit/s), besides its rounding.
    const double tolerance = 1.0 + 16 * 90000 / rate;
    const double firstRemoval = static_cast<double>(delays[0]) / 90000;
    ExpectDelaysAtTheDeclaredRate(delays, layout, firstRemoval, 1.0 / 25, rate, tolerance);
  }
}

// A variable-rate buffer (cbr_flag 0) fills at the peak rate the HRD parameters declare, also
// when the sequence aims at a lower average: every buffering period's delay is its fullness at
// that declared rate, never more than the whole buffer's worth (the hypothetical decoder's
// bound), and the first one is the start-up level's, three quarters of the buffer.
TEST(H264HrdStream, AVariableRateTimesItsBufferAtTheDeclaredPeak) {
  constexpr int kFrames = 12;
  const SourceVideo source = TreeSource(352, 288, kFrames);
  EncoderSettings s = H264Settings(352, 288, 6, 5, 640000);  // whole units of 64 bit/s
  s.variableBitRate = 1;
  s.bitRate = 320000;  // the average aimed at
  s.gopLength = 4;
  std::vector<uint8_t> stream;
  ASSERT_FALSE(EncodeSource(s, source, kFrames, &stream).empty());
  const std::string path = orx::test::MakeTempDir("h264_hrd") + "/variable.264";
  ASSERT_TRUE(WriteBytes(path, stream));
  const std::vector<TraceField> trace = TraceH264Headers(path);
  EXPECT_EQ(FirstValue(trace, "cbr_flag[0]"), 0);
  const double rate = static_cast<double>((FirstValue(trace, "bit_rate_value_minus1[0]") + 1)
                                          << (6 + FirstValue(trace, "bit_rate_scale")));
  EXPECT_EQ(rate, 640000);
  const double cpbBits = static_cast<double>((FirstValue(trace, "cpb_size_value_minus1[0]") + 1)
                                             << (4 + FirstValue(trace, "cpb_size_scale")));
  const std::vector<int64_t> delays = FieldValues(trace, "initial_cpb_removal_delay[0]");
  ASSERT_EQ(delays.size(), 3u);
  const double wholeBuffer = 90000 * cpbBits / rate;
  for (int64_t delay : delays) EXPECT_LE(static_cast<double>(delay), wholeBuffer);
  EXPECT_NEAR(static_cast<double>(delays[0]), 0.75 * wholeBuffer, 1.0 + 16 * 90000 / rate);
}

// A rate off the HRD's units of 64 bit/s (0.25 Mbit/s, which a disc export takes) is declared
// as the whole units below it, so the stream is coded at the rate it declares: coded at the
// asked rate, its constant-rate stream brought more bits than the declared rate carries, and
// each buffering period's delay, counted at the asked rate, drifted from where a decoder at the
// declared rate finds the buffer (by 63 bit/s of 128063 about 90 periods a second).
TEST(H264HrdStream, ARateOffTheHrdUnitsIsCodedAsDeclared) {
  struct Row {
    const char* name;
    int bitRate;
  };
  const Row rows[] = {
      {"whole units", 128000},
      {"63 bit/s past whole units", 128063},
      {"0.25 Mbit/s", 250000},
  };
  constexpr int kFrames = 75;
  const SourceVideo source = TreeSource(176, 144, kFrames);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EncoderSettings s = H264Settings(176, 144, 6, 5, row.bitRate);
    s.gopLength = 5;
    std::vector<uint8_t> stream;
    const std::vector<int32_t> statistics = EncodeSource(s, source, kFrames, &stream);
    ASSERT_EQ(statistics.size(), 5u);
    EXPECT_EQ(statistics[0], 0) << "no underflow in the encoder's own model";
    const std::string path = orx::test::MakeTempDir("h264_hrd_units") + "/tree.264";
    ASSERT_TRUE(WriteBytes(path, stream));
    const UnitLayout layout = LayOutUnits(stream);
    ASSERT_EQ(layout.startBits.size(), static_cast<size_t>(kFrames));
    const std::vector<TraceField> trace = TraceH264Headers(path);
    const double framePeriod = 2.0 * static_cast<double>(FirstValue(trace, "num_units_in_tick")) /
                         static_cast<double>(FirstValue(trace, "time_scale"));
    const std::vector<int64_t> delays = FieldValues(trace, "initial_cpb_removal_delay[0]");
    ASSERT_EQ(delays.size(), layout.bufferingUnits.size());
    ASSERT_GE(delays.size(), 10u);
    const double rate = static_cast<double>((FirstValue(trace, "bit_rate_value_minus1[0]") + 1)
                                            << (6 + FirstValue(trace, "bit_rate_scale")));
    EXPECT_LE(rate, row.bitRate);
    EXPECT_EQ(FirstValue(trace, "cbr_flag[0]"), 1);
    const double tolerance = 1.0 + 16 * 90000 / rate;
    const double firstRemoval = static_cast<double>(delays[0]) / 90000;
    // At the declared rate the whole stream has arrived when its last access unit leaves.
    const double lastRemoval = firstRemoval + (kFrames - 1) * framePeriod;
    EXPECT_LE(static_cast<double>(layout.bits), rate * lastRemoval + 16 * tolerance);
    ExpectDelaysAtTheDeclaredRate(delays, layout, firstRemoval, framePeriod, rate, tolerance);
  }
}

// Each picture's output time (its removal, two ticks an access unit, plus its dpb_output_delay)
// follows the display order one frame apart, also after a batch seam: an encoder instance of
// several is drained at the end of its batch and restarted at the next, whose display numbers
// count from 0 again while its count of coded pictures ran on, so every anchor of a later batch
// was stated for output at its removal, ahead of the B pictures shown before it.
TEST(H264HrdStream, OutputTimesFollowTheDisplayOrderAcrossBatchSeams) {
  constexpr int kBatch = 7;
  constexpr int kFrames = 2 * kBatch;
  const SourceVideo source = TreeSource(352, 288, kFrames);
  EncoderSettings s = H264Settings(352, 288, 6, 5, 320000);
  s.gopLength = 6;
  s.anchorDistance = 3;
  s.closedGops = 1;
  std::vector<uint8_t> stream;
  ASSERT_FALSE(EncodeSource(s, source, kFrames, &stream, [&](int f) { return f == kBatch ? ENCODE_RESTART : 0u; })
                   .empty());
  const std::string path = orx::test::MakeTempDir("h264_hrd") + "/seam.264";
  ASSERT_TRUE(WriteBytes(path, stream));

  const std::vector<TraceField> trace = TraceH264Headers(path);
  std::vector<int64_t> sliceTypes;
  for (int64_t type : FieldValues(trace, "nal_unit_type")) {
    if (type == 1 || type == 5) sliceTypes.push_back(type);
  }
  const std::vector<int64_t> pocs = FieldValues(trace, "pic_order_cnt_lsb");
  const std::vector<int64_t> outputDelays = FieldValues(trace, "dpb_output_delay");
  ASSERT_EQ(sliceTypes.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(pocs.size(), sliceTypes.size());
  ASSERT_EQ(outputDelays.size(), sliceTypes.size());
  // Display position: the pictures before the IDR picture that opens the group (closed groups
  // keep their pictures together), plus the picture order count in frames.
  std::vector<int64_t> outputByDisplay(kFrames, -1);
  int64_t groupStart = 0;
  for (size_t n = 0; n < sliceTypes.size(); ++n) {
    if (sliceTypes[n] == 5) groupStart = static_cast<int64_t>(n);
    const int64_t display = groupStart + pocs[n] / 2;
    ASSERT_GE(display, 0);
    ASSERT_LT(display, kFrames) << "access unit " << n;
    outputByDisplay[display] = 2 * static_cast<int64_t>(n) + outputDelays[n];
  }
  for (int d = 1; d < kFrames; ++d) {
    EXPECT_EQ(outputByDisplay[d] - outputByDisplay[d - 1], 2) << "pictures " << d - 1 << " and " << d;
  }
}

}  // namespace
}  // namespace orx::venc::test
