// DeriveEncoderSettings: the settings a parameter block and two formats give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media/media_codes.h"
#include "venc/core/derive_settings.h"

namespace {

using namespace orx::venc;

// What a case may change before the call. The output format is also a result: the derivation fills
// its empty fields in place, so the copy in here is no longer the same after the call.
struct Inputs {
  VideoEncoderParams params{};
  VideoMediaType input{};
  VideoMediaType output{};
};

// The starting point of each test: a 720x576 YUV 4:2:0 input and an MPEG-2 output. The parameter
// block is zero except for its size, so a case sets just the words it is about and any other
// result comes from a default or from the formats.
Inputs BaseInputs() {
  Inputs in;
  in.params.size = sizeof(VideoEncoderParams);
  in.input.size = in.output.size = sizeof(VideoMediaType);
  in.input.MType = in.output.MType = QVA_MTYPE_VIDEO;
  in.input.subtype = QVA_MSUBTYPE_YUV420;
  in.input.width = in.input.secondWidth = 720;
  in.input.height = in.input.secondHeight = 576;
  in.input.FrameRate = 25000;
  // The output's sizes and frame rate stay zero here, so they are taken from the input unless a
  // case sets them.
  in.output.subtype = QVA_MSUBTYPE_MPV2;
  // The block gives no rate, so this one becomes the bit rate. A case that wants a source of lower
  // rank has to clear it first.
  in.output.BitrateAverage = 6000000;
  return in;
}

// What the checks see: the settings, the output format as it stands after the call, and the
// request options.
struct Derived {
  EncoderSettings settings{};
  VideoMediaType output{};
  RequestOptions request{};
};

// One row of the table: setUp edits a fresh copy of the base inputs, and check reads the results
// of the single call made with them.
struct DeriveCase {
  std::string name;
  std::function<void(Inputs&)> setUp;
  std::function<void(const Derived&)> check;
};

// The rows don't depend on each other or on their order, as the loop at the end builds new inputs
// and new results for each. The checks are EXPECTs, so one failing row doesn't hide the rows after
// it.
TEST(DeriveEncoderSettings, Table) {
  const std::vector<DeriveCase> cases = {
      {"all-zero block",
       [](Inputs&) {},
       [](const Derived& d) {
         const EncoderSettings& s = d.settings;
         EXPECT_EQ(s.gopLength, 15);
         EXPECT_EQ(s.anchorDistance, 1);
         EXPECT_EQ(s.progressiveSequence, 1);
         // 4:3 is a default and not the shape of the picture, since 720x576 reduces to 5:4. It
         // holds when neither the block nor a pixel aspect says otherwise.
         EXPECT_EQ(s.aspectX, 4);
         EXPECT_EQ(s.aspectY, 3);
         // Both rates come from the output's average, the one rate the base inputs give.
         EXPECT_EQ(s.bitRate, 6000000);
         EXPECT_EQ(s.maxBitRate, 6000000);
         EXPECT_EQ(s.codec, CODEC_MPEG2);
         EXPECT_EQ(s.reorderPictures, 1);
         EXPECT_EQ(s.frameRateIndex, 8);
         EXPECT_EQ(s.chromaFormat, 1);
         EXPECT_EQ(s.closedGops, 0);
         // Without the scene change option the distance is 134217727 pictures, far beyond the GOP
         // length of 15. The constant has seven hex digits, so it is not INT_MAX.
         EXPECT_EQ(s.sceneChangeMinDistance, 0x7FFFFFF);
         EXPECT_EQ(s.variableBitRate, 0);
         EXPECT_EQ(s.vbvInitialFullness, 0.0f);
         EXPECT_EQ(s.activityStrength, 1.0f);
         EXPECT_EQ(s.searchRangeX, 63);
         EXPECT_EQ(s.searchRangeY, 31);
         EXPECT_EQ(s.searchParams[1].windowHalfWidth, 20);
         EXPECT_EQ(s.searchParams[1].searchMode, 5);
         EXPECT_EQ(s.width, 720);
         EXPECT_EQ(s.height, 576);
         EXPECT_EQ(d.request.options, 5u);
         // The output format took the input's second size and frame rate.
         EXPECT_EQ(d.output.width, 720u);
         EXPECT_EQ(d.output.secondHeight, 576u);
         EXPECT_EQ(d.output.FrameRate, 25000u);
       }},
      {"VC-1 target",
       [](Inputs& in) { in.output.subtype = QVA_MSUBTYPE_VC1; },
       [](const Derived& d) {
         // The size is still the input's 720x576, so the HD stream type checked next doesn't come
         // from a large picture.
         EXPECT_EQ(d.settings.codec, CODEC_VC1);
         EXPECT_EQ(d.settings.streamType, STREAM_TYPE_HD);
       }},
      {"MPEG-2 1440x1088",
       [](Inputs& in) {
         in.output.width = in.output.secondWidth = 1440;
         in.output.height = in.output.secondHeight = 1088;
       },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.streamType, STREAM_TYPE_HD);
         EXPECT_EQ(d.settings.videoFormat, 2);
         EXPECT_EQ(d.settings.colourPrimaries, 1);
       }},
      {"MPEG-2 704x576",
       [](Inputs& in) {
         // The second size is left at zero on purpose: the last check of this row shows that it is
         // filled from this 704 and not from the input's 720.
         in.output.width = 704;
         in.output.height = 576;
       },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.streamType, STREAM_TYPE_MPEG2_SD);
         EXPECT_EQ(d.settings.videoFormat, 5);
         // In the standard colour tables 1 is BT.709 and 6 is SMPTE 170M, which has the BT.601
         // matrix. The 576-line picture gets 6 as well, not the separate code 5 for 625-line
         // systems.
         EXPECT_EQ(d.settings.colourPrimaries, 6);
         EXPECT_EQ(d.settings.transferCharacteristics, 6);
         EXPECT_EQ(d.settings.matrixCoefficients, 6);
         EXPECT_EQ(d.output.secondWidth, 704u);  // took its own size
       }},
      {"H.264 720x576 declares the BT.601 colour of the input conversion",
       [](Inputs& in) { in.output.subtype = QVA_MSUBTYPE_H264; },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.codec, CODEC_H264);
         EXPECT_EQ(d.settings.colourPrimaries, 6);
         EXPECT_EQ(d.settings.transferCharacteristics, 6);
         EXPECT_EQ(d.settings.matrixCoefficients, 6);
       }},
      {"MPEG-4 Part 2 720x480 declares the BT.601 colour of the input conversion",
       [](Inputs& in) {
         in.output.subtype = QVA_MSUBTYPE_MPV4;
         in.output.width = in.output.secondWidth = 720;
         in.output.height = in.output.secondHeight = 480;
       },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.codec, CODEC_MPEG4);
         EXPECT_EQ(d.settings.colourPrimaries, 6);
         EXPECT_EQ(d.settings.transferCharacteristics, 6);
         EXPECT_EQ(d.settings.matrixCoefficients, 6);
       }},
      {"MPEG-2 640x480 (no standard-definition stream type) declares BT.601 too",
       [](Inputs& in) {
         in.output.width = in.output.secondWidth = 640;
         in.output.height = in.output.secondHeight = 480;
       },
       [](const Derived& d) {
         // The point of this row: the BT.601 codes can't hang on the SD stream type alone, because
         // this size has them without it.
         EXPECT_NE(d.settings.streamType, STREAM_TYPE_MPEG2_SD);
         EXPECT_EQ(d.settings.videoFormat, 2);  // the sequence display extension is written
         EXPECT_EQ(d.settings.colourPrimaries, 6);
         EXPECT_EQ(d.settings.matrixCoefficients, 6);
       }},
      {"MPEG-4 Part 2 1280x720 keeps BT.709",
       [](Inputs& in) {
         in.output.subtype = QVA_MSUBTYPE_MPV4;
         in.output.width = in.output.secondWidth = 1280;
         in.output.height = in.output.secondHeight = 720;
       },
       [](const Derived& d) { EXPECT_EQ(d.settings.matrixCoefficients, 1); }},
      {"H.264 1280x720 keeps BT.709",
       [](Inputs& in) {
         // With the 720x576 row above, this brackets the change of colour for H.264: BT.601 at
         // that size, BT.709 at this one.
         in.output.subtype = QVA_MSUBTYPE_H264;
         in.output.width = in.output.secondWidth = 1280;
         in.output.height = in.output.secondHeight = 720;
       },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.colourPrimaries, 1);
         EXPECT_EQ(d.settings.transferCharacteristics, 1);
         EXPECT_EQ(d.settings.matrixCoefficients, 1);
       }},
      {"MPEG-1 SIF",
       [](Inputs& in) {
         in.output.subtype = QVA_MSUBTYPE_MPV;
         in.output.width = 352;
         in.output.height = 288;
       },
       [](const Derived& d) { EXPECT_EQ(d.settings.streamType, STREAM_TYPE_MPEG1_SIF); }},
      {"scene change with N 12",
       [](Inputs& in) {
         in.params.optionFlags = VEP_OPT_SCENE_CHANGE_GOP;
         in.params.gopLength = 12;
       },
       [](const Derived& d) { EXPECT_EQ(d.settings.sceneChangeMinDistance, 6); }},
      {"scene change with N 30",
       [](Inputs& in) {
         in.params.optionFlags = VEP_OPT_SCENE_CHANGE_GOP;
         // Both scene change rows fit half the GOP length with a ceiling of 8: 12 / 2 gives 6,
         // while 30 / 2 = 15 is cut to 8.
         in.params.gopLength = 30;
       },
       [](const Derived& d) { EXPECT_EQ(d.settings.sceneChangeMinDistance, 8); }},
      {"H.264 with M 3 closes GOPs",
       [](Inputs& in) {
         in.output.subtype = QVA_MSUBTYPE_H264;
         in.params.anchorDistance = 3;
       },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.codec, CODEC_H264);
         // No option bit asks for this: H.264 together with an anchor distance above 1 is enough.
         // The next row has distance 1 and stays open.
         EXPECT_EQ(d.settings.closedGops, 1);
       }},
      {"H.264 with M 1 keeps GOPs open",
       [](Inputs& in) { in.output.subtype = QVA_MSUBTYPE_H264; },
       [](const Derived& d) { EXPECT_EQ(d.settings.closedGops, 0); }},
      {"option bits 0, 2 and 3",
       [](Inputs& in) {
         in.params.optionFlags = VEP_OPT_CLOSED_GOPS | VEP_OPT_INTRA_ONLY_AT_START | VEP_OPT_CARRIED;
       },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.closedGops, 1);
         EXPECT_EQ(d.settings.intraOnlyAtStart, 1);
         EXPECT_EQ(d.settings.carriedOption, 1);
         // The two stream flags have option bits of their own and must not be raised by the three
         // bits set here.
         EXPECT_EQ(d.settings.continuesStream, 0);
         EXPECT_EQ(d.settings.joinedStream, 0);
       }},
      {"a stream another encoder starts",
       [](Inputs& in) { in.params.optionFlags = VEP_OPT_CONTINUES_STREAM; },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.continuesStream, 1);
         EXPECT_EQ(d.settings.joinedStream, 0);
         EXPECT_EQ(d.settings.vbvInitialFullness, 0.0f);
       }},
      {"a stream joined from several encoders' batches",
       [](Inputs& in) { in.params.optionFlags = VEP_OPT_JOINED_STREAM; },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.joinedStream, 1);
         EXPECT_EQ(d.settings.continuesStream, 0);
       }},
      {"average bit rate first",
       [](Inputs& in) {
         // Three rates compete: this one, the block's peak and the output's 6000000. The block's
         // average wins.
         in.params.averageBitRate = 4000000;
         in.params.peakBitRate = 9000000;
       },
       [](const Derived& d) { EXPECT_EQ(d.settings.bitRate, 4000000); }},
      {"peak bit rate second",
       [](Inputs& in) { in.params.peakBitRate = 9000000; },
       [](const Derived& d) { EXPECT_EQ(d.settings.maxBitRate, 9000000); }},
      {"output peak last",
       [](Inputs& in) {
         // The average has to go, or its 6000000 would be used before the peak is looked at.
         in.output.BitrateAverage = 0;
         in.output.BitrateMax = 7000000;
       },
       [](const Derived& d) { EXPECT_EQ(d.settings.bitRate, 7000000); }},
      {"display aspect from the block",
       [](Inputs& in) {
         in.params.displayAspectX = 16;
         in.params.displayAspectY = 9;
         // A pixel aspect is set too, to show that the block's display aspect wins. Without the
         // block's words this would give 785:576.
         in.output.secondPARh = 12;
         in.output.secondPARv = 11;
       },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.aspectX, 16);
         EXPECT_EQ(d.settings.aspectY, 9);
       }},
      {"aspect from the output's second pixel aspect",
       [](Inputs& in) {
         in.output.secondPARh = 12;
         in.output.secondPARv = 11;
       },
       [](const Derived& d) {
         // The width is scaled and the height kept, in integers: 720 * 12 = 8640, and 8640 / 11 =
         // 785.
         EXPECT_EQ(d.settings.aspectX, 720 * 12 / 11);
         EXPECT_EQ(d.settings.aspectY, 576);
       }},
      {"output pixel aspect with a zero divisor word",
       [](Inputs& in) {
         in.output.secondPARh = 12;
         in.output.secondPARv = 0;
       },
       [](const Derived& d) {
         // A zero divisor leaves the width unscaled instead of dividing by it. The result is the
         // picture size and not the default 4:3, so the nonzero first word alone is enough to
         // leave the default.
         EXPECT_EQ(d.settings.aspectX, 720);
         EXPECT_EQ(d.settings.aspectY, 576);
       }},
      {"aspect from the input's pixel aspect",
       [](Inputs& in) {
         in.input.height = 480;
         in.input.PARh = 10;
         in.input.PARv = 11;
       },
       [](const Derived& d) {
         // The same scaling from the input's words, used as the output has none: 7200 / 11 = 654.
         // The 480 lines are the input's, since the output gives no height.
         EXPECT_EQ(d.settings.aspectX, 720 * 10 / 11);
         EXPECT_EQ(d.settings.aspectY, 480);
       }},
      {"input pixel aspect with a zero divisor word",
       [](Inputs& in) {
         in.input.PARh = 10;
         in.input.PARv = 0;
       },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.aspectX, 720);
         EXPECT_EQ(d.settings.aspectY, 576);
       }},
      {"interlaced progressive word",
       [](Inputs& in) { in.params.progressive = 2; },
       [](const Derived& d) { EXPECT_EQ(d.settings.progressiveSequence, 0); }},
      {"variable rate from the block",
       [](Inputs& in) { in.params.rateControl = VEP_RATE_VBR; },
       [](const Derived& d) { EXPECT_EQ(d.settings.variableBitRate, 1); }},
      {"variable rate from the output flags",
       [](Inputs& in) { in.output.VideoFlags = QVA_VIDEOFLAG_VBR; },
       [](const Derived& d) { EXPECT_EQ(d.settings.variableBitRate, 1); }},
      {"H.264 slice layout",
       [](Inputs& in) {
         // Both values have a bit above the part that is kept. The low 8 bits of 0x104 give 0x04,
         // the low 16 bits of 0x12345 give 0x2345, and the packed word is 0x234504.
         in.params.h264Slices = 0x104;
         in.params.h264SliceSizeLimit = 0x12345;
       },
       [](const Derived& d) { EXPECT_EQ(d.settings.sliceLayout, 0x04 | (0x2345 << 8)); }},
      {"CPU workers with default counts",
       [](Inputs& in) { in.params.engineFlags = VEP_ENGINE_ACCELERATOR; },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.workerFlags, WORKER_ACCELERATOR);
         // Two counts share one word, one from bit 24 up and one in the low bits. Each is 2 when
         // the block leaves it at zero.
         EXPECT_EQ(d.settings.workerCounts, (2 << 24) | 2);
       }},
      {"CPU workers with both counts, GPU bit ignored",
       [](Inputs& in) {
         in.params.engineFlags = VEP_ENGINE_ACCELERATOR | VEP_ENGINE_GPU;
         in.params.encoderCount = 3;
         // With CPU workers this word is the upper count: 5 goes to bit 24 and the encoder count 3
         // to the low bits, giving 0x05000003.
         in.params.gpuMask = 5;
       },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.workerFlags, WORKER_ACCELERATOR);
         EXPECT_EQ(d.settings.workerCounts, (5 << 24) | 3);
         EXPECT_EQ(d.settings.gpuDeviceWord, 0x0F08);  // kept
       }},
      {"GPU without CPU workers",
       [](Inputs& in) { in.params.engineFlags = VEP_ENGINE_GPU; },
       [](const Derived& d) {
         EXPECT_EQ(d.settings.workerFlags, WORKER_GPU);
         EXPECT_EQ(d.settings.workerCounts, 0);
         // The loop put 0x0F08 here before the call, so zero shows that the GPU path wrote the
         // word.
         EXPECT_EQ(d.settings.gpuDeviceWord, 0);
       }},
  };
  for (const DeriveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in = BaseInputs();
    c.setUp(in);
    Derived d;
    // A nonzero mark set before the call, so that a row can tell a word left alone (0x0F08) from
    // one written as zero.
    d.settings.gpuDeviceWord = 0x0F08;
    DeriveEncoderSettings(in.params, in.input, in.output, d.settings, d.request);
    // Must come after the call, which fills the output format in place. Copied earlier, it would
    // show the sizes and frame rate still empty.
    d.output = in.output;
    c.check(d);
  }
}

// The codec in the settings is an input as well as a result: an output subtype that names no codec
// leaves the caller's value standing.
TEST(DeriveEncoderSettings, UnknownSubtypeKeepsTheCodec) {
  Inputs in = BaseInputs();
  in.output.subtype = QVA_MSUBTYPE_YUV420;
  Derived d;
  // Differs from the MPEG-2 that the base output would select, so a codec written by the call
  // would show.
  d.settings.codec = CODEC_MPEG4;
  DeriveEncoderSettings(in.params, in.input, in.output, d.settings, d.request);
  EXPECT_EQ(d.settings.codec, CODEC_MPEG4);
}

}  // namespace
