// MPEG-1/2 streams coded at the low rates a user picks for standard and small pictures keep
// the buffer their sequence header declares, also on pictures too hard for the rate (moving
// noise): every picture's data has arrived by the decoding time its vbv_delay states, and the
// buffer never holds more than its size. H.264 streams that declare a constant-rate decoder
// buffer keep it the same way, by the sizes and delays their parameter sets and buffering
// periods state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_codes.h"
#include "tests/support/orx_test.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"
#include "tests/venc/core/mpeg2_stream_reader.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/core/vbv_checker.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "venc/core/mpeg_video_encoder.h"

namespace orx::venc::test {
namespace {

// An I picture that took nearly all of the buffer's fullness left the P picture after it less
// than its macroblocks cost at the coarsest coding: that picture arrived after the decoding
// time its vbv_delay stated (by 2400 to 15000 bits in these rows).
TEST(VencLowRateBuffer, HardPicturesKeepTheDeclaredBuffer) {
  struct Row {
    const char* name;
    uint32_t subtype;
    int width, height;
    uint32_t rateX1000;
    uint32_t bitRate;
    bool releaseOnly;
    uint32_t vbvUnits = 112;  // the decoder buffer asked for, in 16 kbit units
    int noise = 60;  // the noise's strength
    uint32_t anchorDistance = 3;
  };
  const Row rows[] = {
      {"mpeg2 352x288 150 kbit/s", QVA_MSUBTYPE_MPV2, 352, 288, 25000, 150000, false},
      {"mpeg1 352x288 150 kbit/s", QVA_MSUBTYPE_MPV, 352, 288, 25000, 150000, false},
      {"mpeg2 720x480 1 Mbit/s", QVA_MSUBTYPE_MPV2, 720, 480, 29970, 1000000, false},
      {"mpeg2 1280x720 2 Mbit/s", QVA_MSUBTYPE_MPV2, 1280, 720, 25000, 2000000, true},
      // A small buffer at a rate that leaves the next picture all it needs: the I picture
      // itself ran 175 and 524 bits past its decoding time, by macroblocks of about 900 bits
      // coded in full just below panic level B, which leaves 112 bits a macroblock.
      {"mpeg1 352x288 1 Mbit/s 10-unit buffer", QVA_MSUBTYPE_MPV, 352, 288, 25000, 1000000, false, 10},
      {"mpeg2 352x288 1.5 Mbit/s 20-unit buffer", QVA_MSUBTYPE_MPV2, 352, 288, 25000, 1500000, false, 20, 100, 1},
  };
  constexpr int kFrames = 25;
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  for (const Row& row : rows) {
    if (row.releaseOnly && kOrxSanitizedBuild) continue;
    SCOPED_TRACE(row.name);
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    const SourceVideo source =
        LavfiSource("color=c=gray:size=" + size + ":rate=25,noise=alls=" + std::to_string(row.noise) + ":allf=t+u",
                    row.width, row.height, kFrames);
    HostEncode setup;
    setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, row.rateX1000);
    setup.output = Mpeg2Format(row.width, row.height, row.rateX1000, row.bitRate);
    setup.output.subtype = row.subtype;
    setup.params = ExportParams(15, row.anchorDistance, row.bitRate, 1);
    setup.params.vbvBufferSize = row.vbvUnits;
    setup.frameMs = 1000000.0 / row.rateX1000;
    const HostResult result = EncodeThroughHost(library, setup, kFrames, source.FrameBytes(),
                                                [&](int i, uint8_t* out) { source.Read(i, out); });
    ASSERT_TRUE(result.ended) << "no end marker came out";
    const std::vector<SequenceHeaderFields> headers = SequenceHeadersOf(result.stream);
    ASSERT_FALSE(headers.empty());
    const std::vector<PictureHeader> pictures = ReadPictureHeaders(result.stream);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
    // The rate and size the stream declares, not the ones asked for.
    const double rate = headers.front().bitRateValue * 400.0;
    const int64_t vbvBits = int64_t{headers.front().vbvBufferSizeValue} << 14;
    const VbvReport vbv = CheckVbvAnnexC(VbvPictures(pictures), rate, vbvBits, 2.0 * rate / 90000);
    EXPECT_EQ(vbv.underflows, 0) << vbv.firstProblem;
    EXPECT_EQ(vbv.overflows, 0) << vbv.firstProblem;
  }
}

int64_t FirstTraced(const std::vector<TraceField>& fields, const std::string& name) {
  const std::vector<int64_t> values = FieldValues(fields, name);
  return values.empty() ? -1 : values.front();
}

// Moving noise at CIF, at rates far below what its pictures need: past the panic level an
// inter macroblock takes the skip vectors and an intra one its DC levels only, so that every
// access unit has arrived by the removal time its buffering period states. Stream type 5
// declares the buffer (size, rate and start delay) in the parameter sets and buffering
// periods; ffmpeg's header trace reads them back. Every access unit opens with a delimiter.
TEST(VencLowRateBuffer, H264PicturesKeepTheBufferTheirParameterSetsDeclare) {
  ORX_RELEASE_ONLY();  // a table of CIF encodes
  struct Row {
    const char* name;
    int bitRate;
    int gopLength, anchorDistance;
  };
  const Row rows[] = {
      {"150 kbit/s, N 15, M 3", 150000, 15, 3},
      // Every other picture intra: with the panic path's DC-only intra macroblocks, or its
      // skipped inter ones, left out, access units ran up to 8000 bits past their removal
      // times (the row above only with both left out).
      {"100 kbit/s, N 2, M 1", 100000, 2, 1},
  };
  constexpr int kWidth = 352, kHeight = 288, kFrames = 30;
  const SourceVideo source =
      LavfiSource("color=c=gray:size=352x288:rate=25,noise=alls=60:allf=t+u", kWidth, kHeight, kFrames);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EncoderSettings s = H264Settings(kWidth, kHeight, 6, 5, row.bitRate);  // 25 frames/s
    s.gopLength = row.gopLength;
    s.anchorDistance = row.anchorDistance;
    IMPEGVideoEncoder* video = nullptr;
    ASSERT_TRUE(NewMPEGVideoEncoder(&video, 0));
    CollectingBitStream out;
    s.bitStream = &out;
    ASSERT_TRUE(video->Configure(&s));
    ASSERT_TRUE(video->Open());
    std::vector<uint8_t> frame(source.FrameBytes());
    for (int f = 0; f < kFrames; ++f) {
      source.Read(f, frame.data());
      EXPECT_EQ(EncodeI420Picture(video, frame.data(), kWidth, kHeight, f), 1);
    }
    FinishAndRelease(video);
    const std::vector<uint8_t> stream = out.Collected();
    const std::string path = WriteStreamFile(stream, "venc_low_rate", "h264.264");
    std::string errors;
    EXPECT_EQ(StrictlyDecodedPictures(path, "h264", &errors), kFrames) << errors;

    const std::vector<TraceField> trace = TraceH264Headers(path);
    const double rate = static_cast<double>((FirstTraced(trace, "bit_rate_value_minus1[0]") + 1)
                                            << (6 + FirstTraced(trace, "bit_rate_scale")));
    const int64_t cpbBits = (FirstTraced(trace, "cpb_size_value_minus1[0]") + 1)
                            << (4 + FirstTraced(trace, "cpb_size_scale"));
    const int64_t initialDelay = FirstTraced(trace, "initial_cpb_removal_delay[0]");
    ASSERT_GT(initialDelay, 0);
    // Access unit n leaves the buffer initialDelay + n frame periods (90 kHz) after the first
    // bit arrived, whole: its data ends where the next delimiter starts.
    std::vector<VbvPicture> units;
    int64_t bits = 0;
    for (const std::vector<uint8_t>& unit : NalUnits(stream)) {
      if ((unit[0] & 31) == 9) {
        if (!units.empty()) units.back().dataEndBits = bits;
        const int64_t n = static_cast<int64_t>(units.size());
        units.push_back({0, 0, static_cast<int>(initialDelay + n * 90000 / 25)});
      }
      bits += 8 * (4 + static_cast<int64_t>(unit.size()));  // four-byte start codes
    }
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
    units.back().dataEndBits = bits;
    const VbvReport report = CheckVbvAnnexC(units, rate, cpbBits, rate / 45000.0);
    EXPECT_EQ(report.underflows, 0) << report.firstProblem;
    EXPECT_EQ(report.overflows, 0) << report.firstProblem;
  }
}

}  // namespace
}  // namespace orx::venc::test
