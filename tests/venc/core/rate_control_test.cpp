// CRateControl: set-up, bit-rate changes, the quantiser rules and the VBV model, driven by a
// small encoder model whose bits fall with the quantiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/debug_capture.h"
#include "tests/venc/common/settings_fixture.h"
#include "tests/venc/core/vbv_checker.h"
#include "venc/core/quantiser_scales.h"
#include "venc/core/rate_control.h"

namespace {

using namespace orx::venc;
using orx::test::DebugCapture;
using orx::venc::test::Mpeg2Settings;

class ModelOutput : public IRateControlOutput {
 public:
  int64_t PictureBits() override { return pictureBits; }
  int64_t StreamBits() override { return streamBits; }
  void PutBits(uint32_t value, int bits) override {
    stuffedValues += value;
    stuffedBits += bits;
    Add(bits);
  }
  bool PutFillerData(int64_t bytes) override {
    if (!fillerSyntax) return false;
    filledBytes += bytes;
    Add(8 * bytes);
    return true;
  }
  void Add(int64_t bits) {
    pictureBits += bits;
    streamBits += bits;
  }
  int64_t pictureBits = 0;
  int64_t streamBits = 0;
  int64_t stuffedBits = 0;
  uint64_t stuffedValues = 0;
  bool fillerSyntax = false;  // the stream syntax has filler units (H.264)
  int64_t filledBytes = 0;
};

// Drives the controller as a macroblock encoder does, with bits = weight x activity / scale
// per macroblock, and records what an Annex C checker needs.
class EncoderModel {
 public:
  explicit EncoderModel(EncoderSettings settings) : settings_(settings) {
    mbs_.resize(settings_.mbCols * settings_.mbRows);
    picture_.mbInfo = mbs_.data();
  }

  void Open() { ASSERT_TRUE(rc.Init(&settings_, &output, &stats)); }

  // One picture of the given type; activity per macroblock scales the model's bits.
  void Encode(int display, int type, double activity, double weight, int repeatFirstField = 0) {
    picture_.pictureType = type;
    picture_.displayNumber = display;
    picture_.repeatFirstField = repeatFirstField;
    picture_.progressiveFrame = 1;
    const int mbCount = settings_.mbCols * settings_.mbRows;
    for (int i = 0; i < mbCount; ++i) {
      // A texture that varies along the picture.
      const double local = activity * (0.5 + (i % 7) / 6.0);
      mbs_[i].intraActivity = static_cast<int32_t>(local);
      mbs_[i].minBlockDeviation = static_cast<int32_t>(local / 6);
    }
    picture_.intraCostSum = static_cast<int32_t>(activity * mbCount);
    picture_.interCostSum =
        type == PICTURE_I ? picture_.intraCostSum : static_cast<int32_t>(activity * weight * mbCount);
    picture_.intraMbCount = type == PICTURE_I ? mbCount : 0;
    picture_.intraActivitySum = type == PICTURE_I ? picture_.intraCostSum : 0;
    picture_.minDeviationSum = static_cast<int32_t>(activity / 6 * mbCount);
    picture_.minRowDeviationSum = static_cast<int32_t>(activity / 6 * settings_.mbCols);
    picture_.minRowCostTotal = static_cast<int32_t>(activity * settings_.mbCols);

    const int64_t pictureStart = output.streamBits;
    output.pictureBits = 0;
    if (display % settings_.gopLength == 0) {
      rc.StartGop(&picture_, settings_.gopLength / settings_.anchorDistance - 1, 0);
      output.Add(12 * 8 + 10 * 8 + 8 * 8);  // sequence, extension and GOP headers
    }
    const int vbvDelay = rc.CheckVbv(&picture_);
    vbvDelays.push_back(vbvDelay);
    rc.StartPicture(&picture_);
    pictureQuants.push_back(picture_.stats.quantiser);
    scaleTypes.push_back(picture_.qScaleType);
    output.Add(32);  // picture start code
    const int64_t startCodeEnd = output.streamBits;
    output.Add(8 * 8);  // rest of the picture header and its extension
    const double typeWeight = type == PICTURE_I ? 1.0 : weight;
    for (int row = 0; row < settings_.mbRows; ++row) {
      const RowQuantDecision rowDecision = rc.DecideRowQuant(row);
      rowCodes.push_back(rowDecision.code);
      output.Add(40);  // slice header
      int previous = rowDecision.code;
      MBInfo* mbRow = &mbs_[row * settings_.mbCols];
      for (int col = 0; col < settings_.mbCols; ++col) {
        const MbQuantDecision mb = rc.DecideMbQuant(&mbRow[col], col, previous);
        mbCodes.push_back(mb.code);
        previous = mb.code;
        const int scale = picture_.qScaleType != 0 ? NonLinearCodeToQuant()[mb.code] : 2 * mb.code;
        // Past panic level B a macroblock carries its DC coefficients (intra) or nothing.
        const int64_t bits =
            mb.panic ? (type == PICTURE_I ? 60 : 8)
                     : static_cast<int64_t>(1.2 * typeWeight * mbRow[col].intraActivity / scale) + 4;
        output.Add(bits);
        rc.AccumulateMb(&mbRow[col]);
      }
    }
    rc.EndPicture(&picture_);
    annexC.push_back({startCodeEnd, output.streamBits, vbvDelay});
    pictureSizes.push_back(output.streamBits - pictureStart);
  }

  // An IPPP... sequence at the settings' N.
  void EncodeSequence(int pictures, double activity) {
    Open();
    for (int d = 0; d < pictures; ++d) {
      Encode(d, d % settings_.gopLength == 0 ? PICTURE_I : PICTURE_P, activity, 0.35);
    }
  }

  double BitRate() const {
    return static_cast<double>(output.streamBits) * settings_.frameRate / pictureSizes.size();
  }

  EncoderSettings settings_;
  std::vector<MBInfo> mbs_;
  CPicture picture_;
  ModelOutput output;
  RateControlStatistics stats{};
  CRateControl rc;
  std::vector<int> vbvDelays;
  std::vector<float> pictureQuants;
  std::vector<int> scaleTypes;
  std::vector<int> rowCodes;
  std::vector<int> mbCodes;
  std::vector<int64_t> pictureSizes;
  std::vector<orx::venc::test::VbvPicture> annexC;
};

TEST(RateControl, InitialBufferAndDecodingTime) {
  EncoderSettings s = Mpeg2Settings(720, 576, 6, 15000000);
  s.vbvBufferSize = 112;
  ModelOutput output;
  RateControlStatistics stats{};
  CRateControl rc;
  ASSERT_TRUE(rc.Init(&s, &output, &stats));
  EXPECT_EQ(rc.VbvSize(), 1835008);
  EXPECT_DOUBLE_EQ(rc.Fullness(), 1376256.0);
  EXPECT_EQ(rc.DecodingTime(), 33030);
}

// The fullness the headers state (an MPEG-4 layer's vbv_occupancy, an H.264 buffering period)
// is the start-up level, three quarters of the buffer, for every buffer the checks let through:
// an MPEG-4 sequence no level holds keeps its buffer, up to 262143 units (4.3 Gbit).
TEST(RateControl, TheFullnessHeadersStateIsTheStartLevelOfAnyBuffer) {
  struct Row {
    int codec, bitRate, vbvBufferSize;
  };
  for (const Row& row : {Row{CODEC_H264, 6000000, 112}, Row{CODEC_MPEG4, 90000000, 131071},
                         Row{CODEC_MPEG4, 90000000, 200000}, Row{CODEC_MPEG4, 90000000, 262143}}) {
    SCOPED_TRACE("codec " + std::to_string(row.codec) + ", " + std::to_string(row.vbvBufferSize) + " units");
    EncoderSettings s = Mpeg2Settings(176, 144, 6, row.bitRate);
    s.codec = row.codec;
    s.vbvBufferSize = row.vbvBufferSize;
    ModelOutput output;
    CRateControl rc;
    ASSERT_TRUE(rc.Init(&s, &output, nullptr));
    const double startLevel = 0.75 * row.vbvBufferSize * 16384;
    // The decoding clock counts 1/360000 s, so the level it gives may fall short by what one
    // such period brings.
    EXPECT_NEAR(static_cast<double>(rc.GetVbvDelay()), startLevel, row.bitRate / 360000.0 + 1);
  }
}

TEST(RateControl, SetBitRate) {
  EncoderSettings s = Mpeg2Settings(720, 576, 6, 6000000);
  ModelOutput output;
  CRateControl rc;
  ASSERT_TRUE(rc.Init(&s, &output, nullptr));
  EXPECT_EQ(rc.Mode(), 0);
  rc.SetBitRate(&s, 20000);
  EXPECT_EQ(s.bitRate, 32000);
  EXPECT_EQ(rc.Mode(), 1);  // a changed rate makes the stream variable
  EXPECT_EQ(s.variableBitRate, 1);
  EXPECT_GT(rc.Gain(), 0.0);
  EXPECT_NEAR(s.pelRateToBits, 720.0 * 576 * 25 / 32000, 1e-9);
  rc.SetBitRate(&s, 9000000);
  EXPECT_EQ(s.bitRate, 6000000);  // the peak
  EXPECT_EQ(rc.Gain(), 0.0);  // close to the peak: no VBR gain
}

TEST(RateControl, TargetFullness) {
  EncoderSettings s = Mpeg2Settings();
  ModelOutput output;
  CRateControl rc;
  ASSERT_TRUE(rc.Init(&s, &output, nullptr));
  EXPECT_NEAR(rc.TargetFullness(PICTURE_P, 0.5), 0.625, 1e-12);
  EXPECT_NEAR(rc.TargetFullness(PICTURE_B, 0.5), 0.7, 1e-12);
  rc.SetScaleBounds(10.0, 4.0);  // qStart + 0.5 < qScale
  EXPECT_NEAR(rc.TargetFullness(PICTURE_P, 0.8), 0.75, 1e-12);
  rc.SetScaleBounds(4.0, 4.0);
  EXPECT_NEAR(rc.TargetFullness(PICTURE_P, 0.8), 0.9, 1e-12);
  EncoderSettings vc1 = s;
  vc1.codec = CODEC_VC1;
  CRateControl rcVc1;
  ASSERT_TRUE(rcVc1.Init(&vc1, &output, nullptr));
  rcVc1.SetScaleBounds(4.0, 4.0);
  EXPECT_NEAR(rcVc1.TargetFullness(PICTURE_P, 0.8), 0.95, 1e-12);
}

TEST(RateControl, VbrFloorFactors) {
  struct Case {
    double a, t, factor;
  };
  const double k = 0.25 * std::log10(5.0);
  for (Case c : {Case{1600, 0, 1.0}, Case{8000, 0, 1 + k}, Case{20000, 0.5, 1 + k},
                 Case{320, 0, 1 - k}, Case{100, -0.5, 1 - k}, Case{8000, -0.5, 1 + 0.5 * k},
                 Case{8000, -1, 1.0}, Case{320, 0.5, 1 - 0.5 * k}, Case{320, 1, 1.0}}) {
    EXPECT_NEAR(CRateControl::VbrFloorFactor(c.a, c.t), c.factor, 1e-12) << c.a << " " << c.t;
  }
  EXPECT_NEAR(1 + k, 1.175, 0.001);
  EXPECT_NEAR(1 - k, 0.825, 0.001);
}

TEST(RateControl, RowQuantSpread) {
  // 7.25 on the linear scale over 36 rows: p = 160, k = 11.
  for (int row = 0; row < 36; ++row) {
    const int expected = (row <= 10 || row >= 26) ? 8 : 6;
    EXPECT_EQ(CRateControl::SpreadRowQuant(7.25, row, 36, nullptr, 62), expected) << row;
  }
  // Whole quantisers are not spread.
  for (int row = 0; row < 36; ++row) EXPECT_EQ(CRateControl::SpreadRowQuant(8.0, row, 36, nullptr, 62), 8);
  // On the non-linear scale 40.5 lies between codes 19 (40) and 20 (44).
  const std::vector<int>& table = NonLinearQuantToCode();
  EXPECT_EQ(CRateControl::SpreadRowQuant(40.5, 0, 36, &table, 112), 41);
  EXPECT_EQ(CRateControl::SpreadRowQuant(40.5, 18, 36, &table, 112), 40);
}

TEST(QuantiserScales, InverseRules) {
  // Non-linear: the smallest code whose scale is at least q.
  const std::vector<int>& toCode = NonLinearQuantToCode();
  const std::vector<int>& toQuant = NonLinearCodeToQuant();
  for (int q = 1; q <= 112; ++q) {
    const int code = toCode[q];
    EXPECT_GE(toQuant[code], q) << q;
    if (code > 1) {
      EXPECT_LT(toQuant[code - 1], q) << q;
    }
  }
  EXPECT_EQ(toCode[31], 18);  // 32
  EXPECT_EQ(toCode[112], 31);
  // H.264: the smallest q whose QP is at least the code.
  const std::vector<int>& qp = H264QuantToCode();
  const std::vector<int>& qOfQp = H264CodeToQuant();
  for (int code = 0; code < static_cast<int>(qOfQp.size()); ++code) {
    EXPECT_GE(qp[qOfQp[code]], code) << code;
    if (qOfQp[code] > 0) {
      EXPECT_LT(qp[qOfQp[code] - 1], code) << code;
    }
  }
}

TEST(RateControl, ScaleChoice) {
  struct Case {
    int mode, scaleType, maxQuant, code;
  };
  // Fixed quantisers: 30 stays linear, 31 (odd) and 32 (above 30) go non-linear.
  for (Case c : {Case{-30, 0, 62, 15}, Case{-31, 1, 112, 18}, Case{-32, 1, 112, 18},
                 Case{-8, 0, 62, 4}}) {
    EncoderSettings s = Mpeg2Settings();
    s.variableBitRate = c.mode;
    EncoderModel model(s);
    model.Open();
    model.Encode(0, PICTURE_I, 2000, 1.0);
    model.Encode(1, PICTURE_P, 2000, 0.4);
    EXPECT_EQ(model.scaleTypes[0], c.scaleType) << c.mode;
    EXPECT_EQ(model.rc.MaxQuant(), c.maxQuant) << c.mode;
    for (int code : model.rowCodes) ASSERT_EQ(code, c.code) << c.mode;
    for (int code : model.mbCodes) ASSERT_EQ(code, c.code) << c.mode;
  }
}

TEST(RateControl, ConstantRateModelMeetsRateAndVbv) {
  struct Case {
    int bitRate, vbv;
    double activity;
  };
  for (Case c : {Case{3000000, 112, 4000}, Case{6000000, 112, 4000}, Case{8000000, 112, 8000},
                 Case{1500000, 112, 2000}}) {
    SCOPED_TRACE(c.bitRate);
    EncoderSettings s = Mpeg2Settings(720, 576, 6, c.bitRate);
    s.vbvBufferSize = c.vbv;
    EncoderModel model(s);
    model.EncodeSequence(200, c.activity);
    EXPECT_NEAR(model.BitRate() / c.bitRate, 1.0, 0.05);
    EXPECT_EQ(model.stats.vbvUnderflows, 0u);
    const auto report = orx::venc::test::CheckVbvAnnexC(model.annexC, c.bitRate,
                                                        int64_t{c.vbv} << 14, c.bitRate / 45000.0);
    EXPECT_EQ(report.underflows, 0) << report.firstProblem;
    EXPECT_EQ(report.overflows, 0) << report.firstProblem;
    for (int delay : model.vbvDelays) EXPECT_LT(delay, 65535);
  }
}

// An encoder that codes several batches of groups into one stream (one of MULTIVENC's
// instances) counts the display numbers of every batch from 0 again, while its controller goes
// on with the same buffer and measures. Only the controller's first picture starts a stream:
// the later batches' I pictures are not coded at the start-of-stream quantiser, which spent a
// buffer's share of bits above the rate at every batch.
TEST(RateControl, ARestartedDisplayCountStartsNoNewStream) {
  EncoderSettings s = Mpeg2Settings(720, 576, 6, 3000000);
  EncoderModel continued(s);
  EncoderModel restarted(s);
  continued.Open();
  restarted.Open();
  const int gops = 12;
  for (int d = 0; d < gops * s.gopLength; ++d) {
    const int type = d % s.gopLength == 0 ? PICTURE_I : PICTURE_P;
    continued.Encode(d, type, 4000, 0.35);
    restarted.Encode(d % s.gopLength, type, 4000, 0.35);
  }
  EXPECT_EQ(restarted.pictureQuants, continued.pictureQuants);
  EXPECT_EQ(restarted.pictureSizes, continued.pictureSizes);
  EXPECT_NEAR(restarted.BitRate() / 3000000, 1.0, 0.05);
  // The stream's own first I picture still takes the start-of-stream quantiser.
  EXPECT_LT(continued.pictureQuants[0], continued.pictureQuants[s.gopLength]);
}

// An encoder whose pictures continue a stream another encoder started (an instance of
// MULTIVENC that does not code the first batch) starts its decoder buffer below the stream's
// start-up fullness, where a running stream meets an I picture, and codes its first I picture
// at the quantiser its model gives rather than the stream start's halved one: its first group
// spends about its share of the rate, less than a stream's first group. Its measures still start
// from its first picture, and the buffer is never emptied.
TEST(RateControl, AControllerContinuingAStreamStartsWithinIt) {
  EncoderSettings s = Mpeg2Settings(720, 576, 6, 3000000);
  EncoderModel starting(s);
  s.continuesStream = 1;
  EncoderModel continuing(s);
  starting.Open();
  continuing.Open();
  const double vbv = static_cast<double>(continuing.rc.VbvSize());
  EXPECT_DOUBLE_EQ(starting.rc.Fullness(), std::round(0.75 * vbv));
  EXPECT_DOUBLE_EQ(continuing.rc.Fullness(), std::round(CRateControl::kContinuingFullness * vbv));
  for (int d = 0; d < 2 * s.gopLength; ++d) {
    const int type = d % s.gopLength == 0 ? PICTURE_I : PICTURE_P;
    starting.Encode(d, type, 4000, 0.35);
    continuing.Encode(d, type, 4000, 0.35);
  }
  EXPECT_GT(continuing.pictureQuants[0], starting.pictureQuants[0]);
  auto groupBits = [&s](const EncoderModel& m) {
    int64_t bits = 0;
    for (int d = 0; d < s.gopLength; ++d) bits += m.pictureSizes[d];
    return static_cast<double>(bits);
  };
  const double groupShare = 3000000.0 / 25.0 * s.gopLength;
  EXPECT_LT(groupBits(continuing), groupBits(starting) - 0.05 * vbv);
  EXPECT_NEAR(groupBits(continuing), groupShare, 0.1 * vbv);
  EXPECT_EQ(continuing.stats.vbvUnderflows, 0u);
  const auto report = orx::venc::test::CheckVbvAnnexC(continuing.annexC, 3000000, continuing.rc.VbvSize(), 64);
  EXPECT_EQ(report.underflows, 0) << report.firstProblem;
}

// In a stream joined from batches of groups coded by several encoders, every encoder but the
// first starts its batches' buffer at kJoinedFullness, and the joined stream's real buffer
// level moves by what each group really spent. A group that ends its encoder's model anywhere
// but at that level moves the joined stream's level away from what the next batch's encoder
// assumes, by the same amount for every batch after: hard pictures (ends below) emptied the
// joined buffer, easy ones (ends above) overfilled it. A joined controller ends every group at
// the level (below it by a little at most; stuffing holds easy groups at it), wherever the
// controller started; the same pictures coded as one stream end their groups elsewhere.
TEST(RateControl, AJoinedStreamEndsEveryGroupWhereTheNextBatchStarts) {
  struct Row {
    const char* name;
    double activity;
    bool continues;
  };
  const Row rows[] = {{"easy pictures", 600, true}, {"hard pictures", 9000, true},
                      {"middling pictures", 4000, true}, {"hard pictures from the stream start", 9000, false},
                      {"easy pictures from the stream start", 600, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EncoderSettings s = Mpeg2Settings(720, 576, 6, 3000000);
    s.continuesStream = row.continues ? 1 : 0;
    EncoderModel alone(s);
    s.joinedStream = 1;
    EncoderModel joined(s);
    alone.Open();
    joined.Open();
    const double vbv = static_cast<double>(joined.rc.VbvSize());
    double aloneFarthest = 0;
    for (int d = 0; d < 6 * s.gopLength; ++d) {
      const int type = d % s.gopLength == 0 ? PICTURE_I : PICTURE_P;
      joined.Encode(d, type, row.activity, 0.35);
      alone.Encode(d, type, row.activity, 0.35);
      if (type != PICTURE_I || d == 0) continue;
      // The buffer as the group before this I picture left it.
      const double level = joined.rc.Fullness() / vbv;
      EXPECT_LE(level, CRateControl::kJoinedFullness + 0.001) << "picture " << d;
      // The first group plans from the controller's starting estimates of the pictures.
      EXPECT_GE(level, CRateControl::kJoinedFullness - (d == s.gopLength ? 0.08 : 0.04)) << "picture " << d;
      aloneFarthest = std::max(aloneFarthest, std::abs(alone.rc.Fullness() / vbv - CRateControl::kJoinedFullness));
    }
    EXPECT_GT(aloneFarthest, 0.08);
    EXPECT_EQ(joined.stats.vbvUnderflows, 0u);
    const auto report = orx::venc::test::CheckVbvAnnexC(joined.annexC, 3000000, joined.rc.VbvSize(), 64);
    EXPECT_EQ(report.underflows + report.overflows, 0) << report.firstProblem;
  }
}

TEST(RateControl, ReplayGivesTheSameQuantisers) {
  EncoderSettings s = Mpeg2Settings(352, 288, 6, 1000000);
  EncoderModel first(s);
  EncoderModel second(s);
  first.EncodeSequence(40, 3000);
  second.EncodeSequence(40, 3000);
  EXPECT_EQ(first.pictureQuants, second.pictureQuants);
  EXPECT_EQ(first.rowCodes, second.rowCodes);
  EXPECT_EQ(first.mbCodes, second.mbCodes);
}

TEST(RateControl, VariableRateWritesNoVbvDelay) {
  EncoderSettings s = Mpeg2Settings(352, 288, 6, 2000000);
  s.variableBitRate = 1;
  s.bitRate = 1000000;
  EncoderModel model(s);
  model.EncodeSequence(40, 3000);
  ASSERT_EQ(model.vbvDelays.size(), 40u);
  for (int delay : model.vbvDelays) EXPECT_EQ(delay, 65535);
}

TEST(RateControl, SmallPicturesAreStuffed) {
  // Nearly empty pictures at a high rate: constant-rate MPEG-2 writes zero bytes, an H.264
  // stream that declares a constant-rate buffer (stream type 5) writes filler data, and every
  // other stream only counts the stuffing.
  enum Stuffing { kZeroBytes, kFillerData, kCounted };
  struct Case {
    const char* name;
    int codec;
    int streamType;
    int variableBitRate;
    Stuffing expected;
  };
  const Case cases[] = {
      {"MPEG-2 constant rate", CODEC_MPEG2, STREAM_TYPE_UNSPECIFIED, 0, kZeroBytes},
      {"H.264 stream type 0", CODEC_H264, STREAM_TYPE_UNSPECIFIED, 0, kCounted},
      {"H.264 stream type 5, constant rate", CODEC_H264, STREAM_TYPE_HD, 0, kFillerData},
      {"H.264 stream type 5, variable rate", CODEC_H264, STREAM_TYPE_HD, 1, kCounted},
      {"H.264 stream type 7", CODEC_H264, STREAM_TYPE_7, 0, kCounted},
      {"VC-1 stream type 5 (no filler units)", CODEC_VC1, STREAM_TYPE_HD, 0, kCounted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s = Mpeg2Settings(352, 288, 6, 8000000);
    s.codec = c.codec;
    s.streamType = c.streamType;
    s.vbvBufferSize = 40;
    s.variableBitRate = c.variableBitRate;
    s.bitRate = 8000000;
    EncoderModel model(s);
    model.output.fillerSyntax = c.codec == CODEC_H264;
    model.Open();
    for (int d = 0; d < 10; ++d) model.Encode(d, d == 0 ? PICTURE_I : PICTURE_P, 20, 0.1);
    switch (c.expected) {
      case kZeroBytes:
        EXPECT_GT(model.stats.stuffingBytes, 0u);
        EXPECT_EQ(model.output.stuffedBits, 8 * int64_t{model.stats.stuffingBytes});
        EXPECT_EQ(model.output.stuffedValues, 0u);
        EXPECT_EQ(model.output.filledBytes, 0);
        break;
      case kFillerData:
        EXPECT_GT(model.stats.stuffingBytes, 0u);
        EXPECT_EQ(model.output.filledBytes, int64_t{model.stats.stuffingBytes});
        EXPECT_EQ(model.output.stuffedBits, 0);
        break;
      case kCounted:
        EXPECT_EQ(model.stats.stuffingBytes, 0u);
        EXPECT_EQ(model.output.stuffedBits, 0);
        EXPECT_EQ(model.output.filledBytes, 0);
        EXPECT_GT(model.rc.VirtualStuffing(), 0);
        break;
    }
    if (c.expected != kCounted) {
      EXPECT_EQ(model.rc.VirtualStuffing(), 0);
      // The written stuffing keeps the buffer from overflowing.
      const auto report = orx::venc::test::CheckVbvAnnexC(model.annexC, 8000000, 40 << 14,
                                                          8000000 / 45000.0);
      EXPECT_EQ(report.overflows, 0) << report.firstProblem;
    }
  }
}

TEST(RateControl, CheckVbvDurations) {
  struct Case {
    int progressive, repeat, topFirst, duration;
    int codec = CODEC_MPEG2;
  };
  // 25 frames/s: 3600 periods a frame, 1.5 frames with a repeated field, 2 or 3 frames in a
  // progressive sequence. H.264 and MPEG-4 pictures state no repeated field: one frame.
  for (Case c : {Case{1, 0, 0, 3600}, Case{0, 0, 0, 3600}, Case{0, 1, 1, 5400},
                 Case{1, 1, 0, 7200}, Case{1, 1, 1, 10800}, Case{0, 1, 1, 5400, CODEC_VC1},
                 Case{0, 1, 1, 3600, CODEC_H264}, Case{0, 1, 0, 3600, CODEC_MPEG4}}) {
    SCOPED_TRACE(std::string("codec ") + std::to_string(c.codec) + (c.progressive ? " progressive" : " interlaced") +
                 (c.repeat ? ", repeated field" : "") + (c.topFirst ? ", top field first" : ""));
    EncoderSettings s = Mpeg2Settings();
    s.codec = c.codec;
    s.progressiveSequence = c.progressive;
    ModelOutput output;
    CRateControl rc;
    ASSERT_TRUE(rc.Init(&s, &output, nullptr));
    CPicture picture;
    picture.pictureType = PICTURE_I;
    picture.repeatFirstField = c.repeat;
    picture.topFieldFirst = c.topFirst;
    const int64_t before = rc.DecodingTime();
    rc.CheckVbv(&picture);
    EXPECT_EQ(rc.LastDuration(), c.duration);
    EXPECT_EQ(rc.DecodingTime() - before, 4 * c.duration);  // the first anchor advances by its own
  }
}

TEST(RateControl, AnchorsAdvanceByThePreviousAnchor) {
  EncoderSettings s = Mpeg2Settings();
  s.progressiveSequence = 0;
  ModelOutput output;
  CRateControl rc;
  ASSERT_TRUE(rc.Init(&s, &output, nullptr));
  CPicture picture;
  const struct {
    int type, repeat;
    int64_t advance;
  } steps[] = {{PICTURE_I, 1, 4 * 5400}, {PICTURE_P, 0, 4 * 5400}, {PICTURE_B, 0, 4 * 3600},
               {PICTURE_P, 1, 4 * 3600}, {PICTURE_B, 1, 4 * 5400}, {PICTURE_P, 0, 4 * 5400}};
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(&step - steps));
    picture.pictureType = step.type;
    picture.repeatFirstField = step.repeat;
    const int64_t before = rc.DecodingTime();
    rc.CheckVbv(&picture);
    EXPECT_EQ(rc.DecodingTime() - before, step.advance);
  }
}

TEST(RateControl, UnderflowIsReportedAndCounted) {
  EncoderSettings s = Mpeg2Settings(352, 288, 6, 1000000);
  s.vbvBufferSize = 20;
  ModelOutput output;
  RateControlStatistics stats{};
  CRateControl rc;
  ASSERT_TRUE(rc.Init(&s, &output, &stats));
  CPicture picture;
  picture.pictureType = PICTURE_I;
  DebugCapture capture;
  rc.CheckVbv(&picture);
  rc.StartPicture(&picture);
  output.Add(3000000);  // three seconds of bits in one picture
  rc.EndPicture(&picture);
  picture.pictureType = PICTURE_P;
  picture.displayNumber = 1;
  output.pictureBits = 0;
  rc.CheckVbv(&picture);
  EXPECT_EQ(stats.vbvUnderflows, 1u);
  const std::string& text = capture.Text();
  EXPECT_EQ(text.rfind("vbv_delay underflow (", 0), 0u) << text;
  EXPECT_NE(text.find(" bits)! (decoding_time="), std::string::npos) << text;
  EXPECT_NE(text.find(", frame_number=1, avg_q="), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  // Quiet settings count without printing.
  s.quietChecks = 1;
  capture.Clear();
  rc.CheckVbv(&picture);
  EXPECT_EQ(stats.vbvUnderflows, 2u);
  EXPECT_EQ(capture.Text(), "");
}

// A rate no quantiser reaches for the picture size (1080p at 250 kbit/s: even at the largest
// quantiser every macroblock costs the model a few bits): the P pictures at the largest
// quantiser that take more than a picture's share are counted, and the debug output says once
// that the rate is out of reach. A rate within reach counts and says nothing; quiet settings
// count without saying.
TEST(RateControl, ARateOutOfReachAtTheLargestQuantiserIsReportedOnce) {
  struct Case {
    const char* name;
    int width, height, bitRate;
    double activity;
    int quiet;
    bool outOfReach;
  };
  for (const Case c : {Case{"1080p 250k", 1920, 1088, 250000, 2000, 0, true},
                       Case{"1080p 250k quiet", 1920, 1088, 250000, 2000, 1, true},
                       Case{"pal 3M", 720, 576, 3000000, 4000, 0, false}}) {
    SCOPED_TRACE(c.name);
    EncoderSettings s = Mpeg2Settings(c.width, c.height, 6, c.bitRate);
    s.quietChecks = c.quiet;
    EncoderModel model(s);
    DebugCapture capture;
    model.EncodeSequence(30, c.activity);
    const std::string& text = capture.Text();
    size_t said = 0;
    for (size_t at = text.find("rate control: bit rate out of reach: a P picture at the largest quantiser (112)");
         at != std::string::npos; at = text.find("rate control: bit rate out of reach", at + 1)) {
      ++said;
    }
    if (!c.outOfReach) {
      EXPECT_EQ(model.stats.ceilingOvershoots, 0u);
      EXPECT_EQ(said, 0u) << text;
      continue;
    }
    // Every P picture after the first few is at the ceiling and over its share.
    EXPECT_GE(model.stats.ceilingOvershoots, 20u);
    EXPECT_GT(model.BitRate(), 2.0 * c.bitRate);
    EXPECT_EQ(said, c.quiet != 0 ? 0u : 1u) << text;
    if (c.quiet == 0) {
      EXPECT_NE(text.find("more than the 10000 a picture that 250000 bit/s allows"), std::string::npos) << text;
    }
  }
}

}  // namespace

namespace {

// The macroblock encoders' calls write the coding position: the code, the inter threshold
// word (8q + 1, plus q for B pictures), the row threshold word (8q + 32) and the panic flag.
TEST(RateControl, CodingPositionWords) {
  for (int type : {PICTURE_I, PICTURE_B}) {
    EncoderSettings s = Mpeg2Settings(352, 288, 6, 2000000);
    s.variableBitRate = -8;  // fixed quantiser 8
    ModelOutput output;
    CRateControl rc;
    ASSERT_TRUE(rc.Init(&s, &output, nullptr));
    std::vector<MBInfo> mbs(s.mbCols * s.mbRows);
    CPicture picture;
    picture.pictureType = type;
    picture.mbInfo = mbs.data();
    IRateControl& asInterface = rc;
    asInterface.CheckVbv(&picture);
    asInterface.StartPicture(&picture);
    MBCodingState position;
    position.picture = &picture;
    position.mbY = 0;
    position.mbRow = mbs.data();
    const int add = type == PICTURE_B ? 9 : 1;
    EXPECT_EQ(asInterface.GetRowQuant(&position), 4);
    EXPECT_EQ(position.mbQuant, 4);
    EXPECT_EQ(position.interThreshold, 64 + add);
    EXPECT_EQ(position.rowThreshold, 96);
    position.mbX = 1;
    position.overflow = 1;
    position.interThreshold = 0;
    asInterface.UpdateMbQuant(&mbs[1], &position);
    EXPECT_EQ(position.mbQuant, 4);
    EXPECT_EQ(position.interThreshold, 64 + add);
    EXPECT_EQ(position.overflow, 0);
  }
}

// The row plan's per-row step is what the H.264 slice-size limiter reads as the row target:
// with a fixed quantiser there is no budget (8 bits a row); the first I picture at a variable
// rate plans its per-picture target, spread over the rows.
TEST(RateControl, RowBitTargetIsTheRowPlansStep) {
  auto targetOf = [](EncoderSettings s, int type, int display) {
    ModelOutput output;
    CRateControl rc;
    EXPECT_TRUE(rc.Init(&s, &output, nullptr));
    std::vector<MBInfo> mbs(s.mbCols * s.mbRows);
    CPicture picture;
    picture.pictureType = type;
    picture.displayNumber = display;
    picture.progressiveFrame = 1;
    picture.mbInfo = mbs.data();
    IRateControl& asInterface = rc;
    rc.StartGop(&picture, 4, 10);
    asInterface.CheckVbv(&picture);
    asInterface.StartPicture(&picture);
    return asInterface.GetRowBitTarget();
  };
  EncoderSettings fixed = Mpeg2Settings(352, 288, 6, 2000000);
  fixed.variableBitRate = -8;
  EXPECT_EQ(targetOf(fixed, PICTURE_P, 3), 8);
  EncoderSettings variable = Mpeg2Settings(720, 576, 3, 6000000);
  variable.variableBitRate = 1;
  variable.bitRate = 4000000;
  const int first = targetOf(variable, PICTURE_I, 0);
  EXPECT_GT(first, 8);
}

}  // namespace

// Where the stuffing is only counted (a variable rate, whose decoder buffer takes no more bits
// once full), the pictures too small to spend what the rate brings leave the buffer full, not
// fuller: the bits they did not spend are gone. Hard pictures after a run of easy ones then find
// no more than a full buffer, and a walk of that buffer (bits entering at the peak rate until it
// is full) never runs dry.
TEST(RateControl, CountedStuffingLeavesHardPicturesNoMoreThanAFullBuffer) {
  struct Case {
    const char* name;
    int peak, average, vbvUnits;
    double hardActivity;
  };
  const Case cases[] = {
      {"2 Mbit/s peak, 1 Mbit/s average", 2000000, 1000000, 20, 30000},
      {"3 Mbit/s peak, 1.5 Mbit/s average", 3000000, 1500000, 30, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s = Mpeg2Settings(352, 288, 6, c.peak);
    s.variableBitRate = 1;
    s.bitRate = c.average;
    s.vbvBufferSize = c.vbvUnits;
    s.quietChecks = 1;
    EncoderModel model(s);
    model.Open();
    const double size = static_cast<double>(c.vbvUnits) * 16384;
    double level = 0.75 * size;
    int64_t previousEnd = 0;
    int underflows = 0;
    std::string first;
    for (int d = 0; d < 90; ++d) {
      const int type = d % s.gopLength == 0 ? PICTURE_I : PICTURE_P;
      model.Encode(d, type, d < 60 ? 20 : c.hardActivity, d < 60 ? 0.1 : 1.0);
      const double bits = static_cast<double>(model.annexC.back().dataEndBits - previousEnd);
      previousEnd = model.annexC.back().dataEndBits;
      if (bits > level + 1.0 && underflows++ == 0) first = "picture " + std::to_string(d);
      level = std::min(level - bits + c.peak / 25.0, size);
    }
    EXPECT_GT(model.rc.VirtualStuffing(), 0);
    EXPECT_EQ(underflows, 0) << "first at " << first;
  }
}

// The fullness the headers state (an MPEG-4 layer's vbv_occupancy, an H.264 buffering period's
// start delay) is never more than the buffer they declare, whatever initial fill the settings
// ask: a stated fill above the buffer is one no decoder can hold.
TEST(RateControl, TheFullnessHeadersStateNeverPassesTheBuffer) {
  struct Row {
    int codec;
    float initialFill;
  };
  for (const Row& row : {Row{CODEC_H264, 0.5f}, Row{CODEC_H264, 1.0f}, Row{CODEC_H264, 1.25f},
                         Row{CODEC_MPEG4, 0.9f}, Row{CODEC_MPEG4, 2.0f}}) {
    SCOPED_TRACE("codec " + std::to_string(row.codec) + ", fill " + std::to_string(row.initialFill));
    EncoderSettings s = Mpeg2Settings(176, 144, 6, 2000000);
    s.codec = row.codec;
    s.vbvBufferSize = 40;
    s.vbvInitialFullness = row.initialFill;
    ModelOutput output;
    CRateControl rc;
    ASSERT_TRUE(rc.Init(&s, &output, nullptr));
    const double size = 40.0 * 16384;
    EXPECT_LE(static_cast<double>(rc.GetVbvDelay()), size);
    EXPECT_NEAR(static_cast<double>(rc.GetVbvDelay()), std::min(1.0, double{row.initialFill}) * size,
                2000000 / 360000.0 + 1);
  }
}

// A constant rate below one header unit of 400 bit/s (a rate given in kbit/s by mistake) is
// declared as one unit by the sequence header, and the controller codes at that unit: taking
// the whole units below it as 0 left a buffer of no bits, a decoding clock of infinity and
// quantisers divided by zero.
TEST(RateControl, AConstantRateBelowOneHeaderUnitIsCodedAtOneUnit) {
  EncoderSettings unitSettings = Mpeg2Settings(352, 288, 3, 400);
  ModelOutput unitOutput;
  CRateControl unit;
  ASSERT_TRUE(unit.Init(&unitSettings, &unitOutput, nullptr));
  ASSERT_GT(unit.VbvSize(), 0);
  for (int bitRate : {1, 300, 399}) {
    SCOPED_TRACE(bitRate);
    EncoderSettings s = Mpeg2Settings(352, 288, 3, bitRate);
    ModelOutput output;
    CRateControl rc;
    ASSERT_TRUE(rc.Init(&s, &output, nullptr));
    EXPECT_EQ(rc.VbvSize(), unit.VbvSize());
    EXPECT_EQ(rc.DecodingTime(), unit.DecodingTime());
    EncoderModel model(s);
    model.EncodeSequence(4, 2000);
    for (float q : model.pictureQuants) {
      EXPECT_TRUE(std::isfinite(q));
      EXPECT_GE(q, 2.0f);
      EXPECT_LE(q, static_cast<float>(model.rc.MaxQuant()));
    }
  }
}
