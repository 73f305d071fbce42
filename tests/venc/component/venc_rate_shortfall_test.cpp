// A bit rate the encoder cannot reach for the picture size: at 1920x1080 and 250 kbit/s every P
// and B picture is coded at the largest quantiser and still takes more than its share, so the
// stream comes out at several times the rate. The encoder says so in the host's log, once per
// sequence; a rate within reach says nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/host_log_capture.h"
#include "tests/support/orx_test.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"

namespace orx::venc::test {
namespace {

constexpr char kOutOfReach[] = "rate control: bit rate out of reach: ";

int Occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(VencRateOutOfReach, TheLogSaysSoOncePerSequence) {
  ORX_RELEASE_ONLY();  // 1080p pictures
  struct Row {
    const char* name;
    uint32_t subtype;
    uint32_t m;
    int width, height;
    uint32_t bitRate;
    bool outOfReach;
  };
  const Row rows[] = {
      {"mpeg2 ip 1080p 250k", QVA_MSUBTYPE_MPV2, 1, 1920, 1080, 250000, true},
      {"mpeg2 ibbp 1080p 250k", QVA_MSUBTYPE_MPV2, 3, 1920, 1080, 250000, true},
      {"h264 ip 1080p 250k", QVA_MSUBTYPE_H264, 1, 1920, 1080, 250000, true},
      {"h264 ibbp 1080p 250k", QVA_MSUBTYPE_H264, 3, 1920, 1080, 250000, true},
      {"mpeg2 ibbp cif 3M", QVA_MSUBTYPE_MPV2, 3, 352, 288, 3000000, false},
      {"h264 ibbp cif 1M", QVA_MSUBTYPE_H264, 3, 352, 288, 1000000, false},
  };
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const int frames = 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SourceVideo source = TreeSource(row.width, row.height, frames);
    ASSERT_GE(source.frames, frames);
    HostEncode setup;
    setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, 25000);
    setup.output = Mpeg2Format(row.width, row.height, 25000, row.bitRate);
    setup.output.subtype = row.subtype;
    setup.params = ExportParams(15, row.m, row.bitRate, 1);
    orx::test::HostLogCapture log;
    const HostResult result = EncodeThroughHost(library, setup, frames, source.FrameBytes(),
                                                [&](int i, uint8_t* out) { source.Read(i, out); });
    ASSERT_TRUE(result.ended);
    const double rate = static_cast<double>(result.stream.size()) * 8.0 / (frames / 25.0);
    const std::string text = log.Text();
    if (row.outOfReach) {
      EXPECT_GT(rate, 3.0 * row.bitRate);
      EXPECT_EQ(Occurrences(text, kOutOfReach), 1) << text;
      EXPECT_NE(text.find("at the largest quantiser"), std::string::npos) << text;
      EXPECT_NE(text.find("250000 bit/s"), std::string::npos) << text;
    } else {
      EXPECT_LT(rate, 1.5 * row.bitRate);
      EXPECT_EQ(Occurrences(text, kOutOfReach), 0) << text;
    }
  }
}

}  // namespace
}  // namespace orx::venc::test
