// MPEG-1/2 streams coded at the low rates a user picks for standard and small pictures keep
// the buffer their sequence header declares, also on pictures too hard for the rate (moving
// noise): every picture's data has arrived by the decoding time its vbv_delay states, and the
// buffer never holds more than its size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_codes.h"
#include "tests/support/orx_test.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"
#include "tests/venc/core/mpeg2_stream_reader.h"
#include "tests/venc/core/vbv_checker.h"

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

}  // namespace
}  // namespace orx::venc::test
