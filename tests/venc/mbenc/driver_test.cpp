// The picture driver of CMBEncoder: header cadence, time stamps, delivery, Finish, the mode
// bits, rounding control and the set-up failures. The picture bodies here are scripted, so
// the driver is seen alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "tests/venc/mbenc/test_encoders.h"
#include "tests/support/debug_capture.h"

namespace orx::venc::test {
namespace {

// An MPEG-2 encoder whose picture body is a script (nothing by default).
class ScriptedBodyEncoder : public TestMpeg2Encoder {
 public:
  // While this is unset the encoder codes no macroblocks, so what reaches the output is the
  // driver's own writing.
  std::function<void(CMBEncoder&, CPicture*)> body;
  void EncodePictureBody(CPicture* picture) override {
    // Calling an empty std::function throws, hence the test before the call.
    if (body) body(*this, picture);
  }
};

// The start-code suffixes of a stream, in order.
std::vector<int> StartCodes(const std::vector<uint8_t>& bytes) {
  std::vector<int> codes;
  // The bound i + 3 keeps the suffix byte inside the stream, so a prefix cut off at the very end
  // is not counted. Zero bytes before a prefix do no harm: 00 00 00 01 B3 matches at the second
  // zero and gives 0xB3.
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) codes.push_back(bytes[i + 3]);
  }
  return codes;
}

// A picture record with what BeginPicture reads.
struct TestPicture {
  // The record points at the caller's settings and into its own mbs, so the settings must outlive
  // it and a copy would still point at the macroblocks of the first. DriverRig therefore holds its
  // records by pointer.
  CPicture picture;
  std::vector<MBInfo> mbs;
  TestPicture(const EncoderSettings& settings, int type, int display, bool gopStart) {
    picture.settings = &settings;
    picture.pictureType = type;
    picture.displayNumber = display;
    picture.gopStart = gopStart ? 1 : 0;
    picture.framePredFrameDct = 1;
    picture.progressiveFrame = 1;
    // The two stamps have different bases so that a swap shows up: display number 2 gives 102 here
    // and 502 as the decode stamp.
    picture.timeStamp = 100 + display;
    picture.decodeTimeStamp = 500 + display;
    // One entry per macroblock. mbInfo takes the address after the resize, because growing the
    // vector later would move the entries.
    mbs.resize(static_cast<size_t>(settings.mbCols) * settings.mbRows);
    picture.mbInfo = mbs.data();
  }
};

// The constructor only fills in settings and leaves Init to the test, which may first set mode
// flags, failures or the rate controller's stuffing.
struct DriverRig : EncoderRig<ScriptedBodyEncoder> {
  explicit DriverRig(int gopLength, int streamType = STREAM_TYPE_UNSPECIFIED)
      : EncoderRig(CODEC_MPEG2, 32, 32) {
    settings.gopLength = gopLength;
    settings.streamType = streamType;
  }
  // Encodes pictures of the given types in order; a GOP starts at every I picture.
  void EncodeTypes(const std::string& types, int firstDisplay = 0) {
    for (size_t i = 0; i < types.size(); ++i) {
      const int type = types[i] == 'I' ? PICTURE_I : types[i] == 'P' ? PICTURE_P : PICTURE_B;
      // Display numbers follow the coding order here, so "IPB" gives 0, 1, 2 without reordering.
      // Each record lives on the heap, so the pointer given to the encoder stays valid while the
      // vector grows.
      pictures.push_back(std::make_unique<TestPicture>(settings, type,
                                                       firstDisplay + static_cast<int>(i), type == PICTURE_I));
      encoder.EncodePicture(&pictures.back()->picture, nullptr);
    }
  }
  // Kept after coding so that tests can hold the output's records against the pictures that caused
  // them.
  std::vector<std::unique_ptr<TestPicture>> pictures;
};

// Which GOPs (counted from 0) have a sequence header before them.
std::vector<int> GopsWithSequenceHeader(const std::vector<uint8_t>& stream) {
  std::vector<int> gops;
  int gop = 0;
  bool header = false;
  for (int code : StartCodes(stream)) {
    // 0xB3 starts a sequence header and 0xB8 a group of pictures. The flag is cleared at each
    // group, so the codes B3 B8 B8 B3 B8 give groups 0 and 2.
    if (code == 0xB3) header = true;
    if (code == 0xB8) {
      if (header) gops.push_back(gop);
      header = false;
      ++gop;
    }
  }
  return gops;
}

TEST(Driver, SequenceHeaderCadence) {
  struct Case {
    const char* name;
    int gopLength;
    int streamType;
    int gops;
    std::vector<int> expected;
  };
  // The first case runs 26 groups so that the cadence of twelve shows twice after the start, at 12
  // and 24, and group 25 shows that it stops again.
  const Case cases[] = {
      {"intra-only with StreamType 1: every twelfth GOP", 1, STREAM_TYPE_MPEG1_SIF, 26, {0, 12, 24}},
      {"N = 15: every GOP", 15, STREAM_TYPE_UNSPECIFIED, 4, {0, 1, 2, 3}},
      {"intra-only with StreamType 3: every GOP", 1, STREAM_TYPE_MPEG2_SD, 4, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverRig rig(c.gopLength, c.streamType);
    ASSERT_TRUE(rig.Init());
    // Group g starts at display number 3 * g, which leaves no gap for "IPP" and steps by three for
    // "I". Number 0 occurs just once, since its return would start a new sequence and bring a
    // header outside the cadence.
    for (int g = 0; g < c.gops; ++g) rig.EncodeTypes(c.gopLength == 1 ? "I" : "IPP", 3 * g);
    EXPECT_EQ(GopsWithSequenceHeader(rig.output.Stream()), c.expected);
  }
}

TEST(Driver, TheFirstPictureAlwaysGetsASequenceHeader) {
  DriverRig rig(1, STREAM_TYPE_MPEG1_SIF);
  ASSERT_TRUE(rig.Init());
  rig.EncodeTypes("IIII", 0);
  // These are groups 4 and 5. By the cadence of twelve neither would get a header, so the one
  // before group 4 comes from the restart, and group 5 shows that it happens once.
  rig.EncodeTypes("II", 0);  // display number 0 again: a new sequence starts
  EXPECT_EQ(GopsWithSequenceHeader(rig.output.Stream()), (std::vector<int>{0, 4}));
}

TEST(Driver, FinishWritesOneSequenceEndAndLeavesItUndelivered) {
  DriverRig rig(15);
  ASSERT_TRUE(rig.Init());
  EXPECT_FALSE(rig.encoder.Finish()) << "nothing started: nothing to end";
  EXPECT_TRUE(rig.output.AllBytes().empty());
  rig.EncodeTypes("IPB");
  // Taken before Finish, so that the comparison below shows whether the end code was added to the
  // delivered bytes.
  const size_t delivered = rig.output.Stream().size();
  EXPECT_TRUE(rig.encoder.Finish());
  EXPECT_FALSE(rig.encoder.Finish());
  EXPECT_EQ(rig.output.Stream().size(), delivered) << "the sequence end is not delivered";
  // 00 00 01 B7 is the MPEG-2 sequence end code. As the second Finish answered false, it must
  // stand there once.
  EXPECT_EQ(rig.output.Undelivered(), (std::vector<uint8_t>{0, 0, 1, 0xB7}));
  // One call for each of the three pictures and none for Finish.
  EXPECT_EQ(rig.output.DeliverCalls(), 3);
}

TEST(Driver, TimeStampsAndOneDeliveryPerPicture) {
  DriverRig rig(15);
  ASSERT_TRUE(rig.Init());
  rig.EncodeTypes("IPBB");
  const auto& records = rig.output.Pictures();
  ASSERT_EQ(records.size(), 4u);
  size_t previousEnd = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const CPicture& p = rig.pictures[i]->picture;
    // The output's first stamp is the decode time and the second the presentation time: picture 1
    // must show 501 and 101.
    EXPECT_EQ(records[i].stampA, p.decodeTimeStamp);
    EXPECT_EQ(records[i].stampB, p.timeStamp);
    EXPECT_EQ(records[i].pictureType, p.pictureType);
    EXPECT_TRUE(records[i].delivered);
    // With the start of each record equal to the end of the one before, the records cover the
    // stream without gaps or overlaps, and the first begins at byte 0.
    EXPECT_EQ(records[i].start, previousEnd) << "a picture's bytes start with its headers";
    previousEnd = records[i].end;
    const std::vector<uint8_t> bytes(rig.output.Stream().begin() + static_cast<long>(records[i].start),
                                     rig.output.Stream().begin() + static_cast<long>(records[i].end));
    const std::vector<int> codes = StartCodes(bytes);
    // 0x00 is the suffix of the picture start code. Searching only this record's bytes ties the
    // one header to this picture.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x00), 1) << "one picture header";
  }
  EXPECT_EQ(rig.output.DeliverCalls(), 4);
  EXPECT_TRUE(rig.output.GuardsIntact());
  EXPECT_TRUE(rig.output.ProtocolKept());
}

TEST(Driver, TheRateControllerReadsTheBitsSoFarAndMayStuff) {
  for (int stuffing : {0, 5}) {
    SCOPED_TRACE(stuffing);
    DriverRig rig(15);
    rig.rateControl.stuffingBytes = stuffing;
    ASSERT_TRUE(rig.Init());
    rig.encoder.body = [](CMBEncoder& e, CPicture* p) {
      // The bodies are 13000, 14001 and 15002 bits long, which leave 0, 1 and 2 bits over whole
      // bytes, so the padding in EndPicture meets different remainders.
      for (int i = 0; i < 1000 + 77 * p->displayNumber; ++i) e.PutBits(static_cast<uint32_t>(i), 13);
    };
    rig.EncodeTypes("IPB");
    // The reading at EndPicture (after the byte padding, before stuffing and the final flush)
    // is 8 x the picture's bytes so far.
    std::vector<int64_t> atEnd;
    // The log holds two readings per picture and the second of each pair is the one from
    // EndPicture. The step of two relies on the readings coming in pairs.
    for (size_t i = 0; i < rig.rateControl.bitLog.size(); i += 2) atEnd.push_back(rig.rateControl.bitLog[i + 1].bits);
    const auto& records = rig.output.Pictures();
    ASSERT_EQ(atEnd.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const size_t bytes = records[i].end - records[i].start;
      // The record's bytes include the stuffing but the reading does not: with 5 stuffing bytes, a
      // record of 1700 bytes must have read 8 * 1695 = 13560 bits.
      EXPECT_EQ(atEnd[i], static_cast<int64_t>(8 * (bytes - static_cast<size_t>(stuffing))));
      const auto end = rig.output.Stream().begin() + static_cast<long>(records[i].end);
      // Stuffing is zero bytes at the very end of the picture. Without stuffing the range is empty
      // and the check holds by itself.
      EXPECT_TRUE(std::all_of(end - stuffing, end, [](uint8_t b) { return b == 0; }));
    }
  }
}

TEST(Driver, ModeBit18LeavesBeginAndEndToTheCaller) {
  DriverRig rig(15);
  rig.encoder.SetModeFlags(MB_MODE_CALLER_BRACKETS);
  ASSERT_TRUE(rig.Init());
  int bodies = 0;
  rig.encoder.body = [&](CMBEncoder&, CPicture*) { ++bodies; };
  TestPicture picture(rig.settings, PICTURE_I, 0, true);
  // EncodePicture runs the body alone under this flag: no headers, no delivery and no call that
  // the rate controller would count as a picture.
  rig.encoder.EncodePicture(&picture.picture, nullptr);
  EXPECT_EQ(bodies, 1);
  EXPECT_EQ(rig.output.DeliverCalls(), 0);
  EXPECT_EQ(rig.rateControl.pictures, 0);
  // Pushes out any bits still held in the encoder, so that an empty output means nothing was
  // written rather than not yet flushed.
  rig.encoder.FlushBits(true);
  EXPECT_TRUE(rig.output.AllBytes().empty()) << "no picture header without BeginPicture";

  rig.encoder.BeginPicture(&picture.picture);
  rig.encoder.EncodePicture(&picture.picture, nullptr);
  rig.encoder.EndPicture(&picture.picture);
  EXPECT_EQ(rig.output.DeliverCalls(), 1);
  const std::vector<int> codes = StartCodes(rig.output.Stream());
  // Sequence header with two extensions, group header, then picture header with its extension. The
  // script writes no bits, so no slice code follows.
  EXPECT_EQ(codes, (std::vector<int>{0xB3, 0xB5, 0xB5, 0xB8, 0x00, 0xB5}));
}

TEST(Driver, HeldBackOutputAndTheFinalFlushBit) {
  struct Case {
    uint32_t flags;
    bool bytesOut;
  };
  // Both cases keep the encoder from delivering. With 0x100 alone the bytes do not reach the
  // output either; the added flag lets them through, still undelivered.
  for (const Case& c : {Case{0x100, false}, Case{0x100 | MB_MODE_FINAL_FLUSH_OUT, true}}) {
    DriverRig rig(15);
    rig.encoder.SetModeFlags(c.flags);
    EXPECT_EQ(rig.encoder.GetFlags(), c.flags);
    ASSERT_TRUE(rig.Init());
    rig.EncodeTypes("IP");
    EXPECT_EQ(rig.output.DeliverCalls(), 0) << "a sub-encoder never delivers";
    if (c.bytesOut) {
      // Equality means that no bits are left waiting in the encoder once the last flush has gone
      // out.
      EXPECT_EQ(rig.encoder.GetBitPosition(), 8 * rig.output.AllBytes().size());
    } else {
      EXPECT_TRUE(rig.output.AllBytes().empty());
    }
    EXPECT_GT(rig.encoder.GetBitPosition(), 0u) << "held-back bytes are counted";
    EXPECT_TRUE(rig.output.GuardsIntact());
  }
}

TEST(Driver, RoundingControlTogglesOnPPicturesOfCode3) {
  DriverRig rig(15);
  // Changed before Init, while the encoder stays the MPEG-2 test class: the toggling under test
  // follows the codec in the settings.
  rig.settings.codec = CODEC_MPEG4;
  ASSERT_TRUE(rig.Init());
  const std::string types = "IPPPBPIP";
  const int expected[] = {0, 0, 1, 0, 0, 1, 0, 0};  // the core's word; B pictures get 0
  std::vector<std::unique_ptr<TestPicture>> pictures;
  CPicture* lastAnchor = nullptr;
  for (size_t i = 0; i < types.size(); ++i) {
    const int type = types[i] == 'I' ? PICTURE_I : types[i] == 'P' ? PICTURE_P : PICTURE_B;
    pictures.push_back(std::make_unique<TestPicture>(rig.settings, type, static_cast<int>(i), type == PICTURE_I));
    CPicture& p = pictures.back()->picture;
    p.forwardRef = type == PICTURE_I ? nullptr : lastAnchor;
    rig.encoder.BeginPicture(&p);
    // Read between BeginPicture and EndPicture, the span in which a picture body would use the
    // word.
    EXPECT_EQ(rig.encoder.GetCore()->roundingControl, expected[i]) << "picture " << i;
    rig.encoder.EndPicture(&p);
    // A B picture is no reference, so the P after it points back at picture 3.
    if (type != PICTURE_B) lastAnchor = &p;
  }
}

TEST(Driver, SetUpFailuresAnswerFalseAndLeaveNothingBehind) {
  std::string debug;
  orx::test::DebugCapture capture(debug);
  struct Case {
    const char* name;
    bool failCore;
    bool failContext;
    const char* line;
  };
  for (const Case& c : {Case{"core factory", true, false, "macroblock core cannot be created"},
                        Case{"context block", false, true, "context block of"}}) {
    SCOPED_TRACE(c.name);
    // Clears the text of the case before, so that each case must produce its own line.
    debug.clear();
    DriverRig rig(15);
    rig.encoder.failCore = c.failCore;
    rig.encoder.failContext = c.failContext;
    EXPECT_FALSE(rig.Init());
    EXPECT_EQ(rig.encoder.GetCore(), nullptr);
    EXPECT_NE(debug.find(c.line), std::string::npos) << debug;
    EXPECT_FALSE(rig.encoder.Finish());
    // Close must bear being called after a failed Init, and again when there is nothing left to
    // close.
    rig.encoder.Close();
    rig.encoder.Close();
    // A later Init that succeeds works normally.
    rig.encoder.failCore = rig.encoder.failContext = false;
    ASSERT_TRUE(rig.Init());
    rig.EncodeTypes("I");
    EXPECT_EQ(rig.output.DeliverCalls(), 1);
  }
}

TEST(Driver, Mpeg1RefusesTheRatesItCannotCode) {
  for (int index = 0; index < 12; ++index) {
    EncoderRig<TestMpeg1Encoder> rig(CODEC_MPEG1, 352, 288);
    rig.settings.frameRateIndex = index;
    // Indexes 0 to 3 must be refused and 4 to 11 accepted; comparing with the condition checks
    // both directions.
    EXPECT_EQ(rig.Init(), index >= 4) << "frame-rate index " << index;
  }
  EncoderRig<TestMpeg2Encoder> mpeg2(CODEC_MPEG2, 352, 288);
  mpeg2.settings.frameRateIndex = 0;
  EXPECT_TRUE(mpeg2.Init()) << "MPEG-2 codes 12 frames/s with frame_rate_extension_d";
}

// A picture larger than the headers' size fields carry is refused with a line that says why:
// MPEG-1 past 4095 samples or 2800 lines (its 176th macroblock row would start with 0x1B0, and
// ffmpeg lost the picture at 2816 lines), MPEG-2 and the Kalder stream past 16383, MPEG-4 past
// 8191. MPEG-2 codes the lines past 2800 with the slice row extension.
template <class Encoder>
void CheckSizeLimit(int codec, int width, int height, bool accepted) {
  std::string debug;
  orx::test::DebugCapture capture(debug);
  EncoderRig<Encoder> rig(codec, width, height);
  EXPECT_EQ(rig.Init(), accepted) << "codec " << codec << " " << width << "x" << height;
  // The line must appear exactly when the picture is refused: a silent refusal fails, and so does
  // a complaint about an accepted size.
  EXPECT_EQ(debug.find("cannot code a picture of") != std::string::npos, !accepted) << debug;
}

TEST(Driver, PicturesBeyondTheHeadersSizeFieldsAreRefused) {
  CheckSizeLimit<TestMpeg1Encoder>(CODEC_MPEG1, 352, 2800, true);
  // 2801 lines need 176 macroblock rows where 2800 need 175, so this is the first height past the
  // limit. MPEG-2 takes the full 176 rows below.
  CheckSizeLimit<TestMpeg1Encoder>(CODEC_MPEG1, 352, 2801, false);
  CheckSizeLimit<TestMpeg1Encoder>(CODEC_MPEG1, 4095, 16, true);
  CheckSizeLimit<TestMpeg1Encoder>(CODEC_MPEG1, 4096, 16, false);
  CheckSizeLimit<TestMpeg2Encoder>(CODEC_MPEG2, 352, 2816, true);
  CheckSizeLimit<TestMpeg2Encoder>(CODEC_MPEG2, 16384, 16, false);
  CheckSizeLimit<TestKalderEncoder>(CODEC_KALDER, 16, 16384, false);
  CheckSizeLimit<TestMpeg4Encoder>(CODEC_MPEG4, 8191, 16, true);
  CheckSizeLimit<TestMpeg4Encoder>(CODEC_MPEG4, 8192, 16, false);
  CheckSizeLimit<TestMpeg4H263Encoder>(CODEC_MPEG4, 16, 8192, false);
}

// A user matrix must be given, and a weight of 0 has no code in any header that carries the
// matrices: such a set-up is refused with a line that says why.
template <class Encoder>
void CheckUserMatrices(int codec, bool mpegQuant) {
  std::string debug;
  orx::test::DebugCapture capture(debug);
  uint8_t flat[64], holed[64];
  std::fill(std::begin(flat), std::end(flat), uint8_t{16});
  std::copy(std::begin(flat), std::end(flat), std::begin(holed));
  // A single zero inside the matrix, which a look at the first weight alone would miss.
  holed[37] = 0;
  struct Case {
    const char* name;
    const uint8_t* intra;
    const uint8_t* nonIntra;
    const char* line;  // nullptr: accepted
  };
  const Case cases[] = {
      {.name = "flat weights", .intra = flat, .nonIntra = flat, .line = nullptr},
      {.name = "no intra matrix", .intra = nullptr, .nonIntra = flat, .line = "asked for but not given"},
      {.name = "a zero intra weight", .intra = holed, .nonIntra = flat, .line = "holds a weight of 0"},
      {.name = "a zero non-intra weight", .intra = flat, .nonIntra = holed, .line = "holds a weight of 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug.clear();
    EncoderRig<Encoder> rig(codec, 352, 288);
    // MPEG-4 uses weighting matrices only with MPEG quantisation, so its case has to switch that
    // on.
    rig.settings.useMpegQuant = mpegQuant ? 1 : 0;
    // Both matrices are asked for in each case, so a null pointer contradicts the request instead
    // of meaning the default matrix.
    rig.settings.loadIntraMatrix = rig.settings.loadNonIntraMatrix = 1;
    rig.settings.userIntraMatrix = c.intra;
    rig.settings.userNonIntraMatrix = c.nonIntra;
    EXPECT_EQ(rig.Init(), c.line == nullptr) << debug;
    if (c.line != nullptr) {
      EXPECT_NE(debug.find(c.line), std::string::npos) << debug;
    }
  }
}

TEST(Driver, UserMatricesAreGivenAndHoldNoZeroWeight) {
  {
    SCOPED_TRACE("MPEG-1");
    CheckUserMatrices<TestMpeg1Encoder>(CODEC_MPEG1, false);
  }
  {
    SCOPED_TRACE("MPEG-2");
    CheckUserMatrices<TestMpeg2Encoder>(CODEC_MPEG2, false);
  }
  {
    SCOPED_TRACE("Kalder");
    CheckUserMatrices<TestKalderEncoder>(CODEC_KALDER, false);
  }
  {
    SCOPED_TRACE("MPEG-4 with MPEG quantisation");
    CheckUserMatrices<TestMpeg4Encoder>(CODEC_MPEG4, true);
  }
}

TEST(Driver, ALostBlockIsReportedAndLaterPicturesAreComplete) {
  // A body of 1.5 MiB sends blocks out mid-picture; the second block finds no write area.
  const auto run = [](bool fail, std::vector<TestRateControl::Reading>* log, std::vector<uint8_t>* last,
                      uint64_t* lost) {
    DriverRig rig(15);
    ASSERT_TRUE(rig.Init());
    // Refuses the second request for a write area, which falls inside the large first picture.
    if (fail) rig.output.FailOnCall(2);
    rig.encoder.body = [](CMBEncoder& e, CPicture* p) {
      if (p->displayNumber == 0) {
        // 0x60000 words of 4 bytes make the 1.5 MiB. The unsigned product wraps modulo 2^32,
        // giving varied but repeatable words.
        for (int i = 0; i < 0x60000; ++i) e.PutBits(static_cast<uint32_t>(i) * 2654435761u, 32);
      }
    };
    rig.EncodeTypes("IPP");
    *log = rig.rateControl.bitLog;
    // The tail starts at the second picture by this run's own records, so it need not lie at the
    // same offset in both runs.
    const auto& pictures = rig.output.Pictures();
    *last = std::vector<uint8_t>(rig.output.Stream().begin() + static_cast<long>(pictures[1].start),
                                 rig.output.Stream().end());
    *lost = rig.encoder.LostOutputBytes();
  };
  std::vector<TestRateControl::Reading> goodLog, lostLog;
  std::vector<uint8_t> goodTail, lostTail;
  uint64_t goodLost = 0, lostBytes = 0;
  run(false, &goodLog, &goodTail, &goodLost);
  run(true, &lostLog, &lostTail, &lostBytes);
  EXPECT_EQ(goodLost, 0u);
  // Exactly one block of 4096 bytes is lost.
  EXPECT_EQ(lostBytes, 4096u);
  ASSERT_EQ(goodLog.size(), lostLog.size());
  // The rate controller must read the same bit counts in both runs, so lost bytes still count as
  // written.
  for (size_t i = 0; i < goodLog.size(); ++i) EXPECT_EQ(goodLog[i].bits, lostLog[i].bits);
  EXPECT_EQ(goodTail, lostTail) << "the pictures after the loss are complete";
}

}  // namespace
}  // namespace orx::venc::test
