// A constant-rate MPEG-2 stream at a low bit rate, read back byte by byte: its decoder buffer
// is walked here from the stream's own bytes and the rate and buffer size its sequence header
// declares, with the first picture decoded when the buffer holds the initial fill asked for
// and every later one a picture period after it. The walk gives each picture's decoding time;
// the picture's vbv_delay must state it, counted from the arrival of the last byte of its
// picture start code. The easy pictures of a moving ramp take far fewer bits than the rate
// brings, so only the zero bytes stuffed after them keep the buffer within its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/venc/common/settings_fixture.h"
#include "tests/venc/core/mpeg2_stream_reader.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/core/vbv_checker.h"

namespace {

using orx::venc::EncoderSettings;
using orx::venc::test::CheckVbvAnnexC;
using orx::venc::test::EncodeRamp;
using orx::venc::test::Mpeg2Settings;
using orx::venc::test::PictureHeader;
using orx::venc::test::ReadPictureHeaders;
using orx::venc::test::SequenceHeaderFields;
using orx::venc::test::SequenceHeadersOf;
using orx::venc::test::VbvPictures;
using orx::venc::test::VbvReport;

// The zero bytes between the end of each picture's coded data and the next start code: the
// stuffing (a start code's own two zero bytes are not counted). The header reader leaves the
// sequence end code in the last picture's data; it is taken off here.
int64_t TrailingZeroBytes(const std::vector<uint8_t>& es, const std::vector<PictureHeader>& headers) {
  const std::vector<uint8_t> endCode = {0x00, 0x00, 0x01, 0xB7};
  const bool endsWithEndCode = es.size() >= 4 && std::equal(endCode.begin(), endCode.end(), es.end() - 4);
  int64_t zeros = 0;
  for (const PictureHeader& h : headers) {
    const int64_t dataEnd = h.dataEnd == static_cast<int64_t>(es.size()) * 8 && endsWithEndCode ? h.dataEnd - 32 : h.dataEnd;
    int64_t end = dataEnd / 8;
    const int64_t start = h.startCodeEnd / 8;
    while (end > start && es[static_cast<size_t>(end - 1)] == 0) --end;
    zeros += dataEnd / 8 - end;
  }
  return zeros;
}

TEST(Mpeg2VbvStream, EveryVbvDelayStatesTheBufferWalkAndStuffingKeepsItWithinItsSize) {
  struct Case {
    const char* name;
    int bitRate;
    int vbvUnits;  // 16384 bits
    float initialFill;  // 0: the encoder's own start-up fill, three quarters
    int anchorDistance;
  };
  const Case cases[] = {
      {"360 kbit/s, half-full start, I and P", 360000, 14, 0.5f, 1},
      {"720 kbit/s, default start, B pictures", 720000, 20, 0.0f, 3},
      {"540 kbit/s, nearly full start, I and P", 540000, 16, 0.9f, 1},
  };
  const int frames = kOrxSanitizedBuild ? 30 : 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s = Mpeg2Settings(352, 288, 6, c.bitRate);
    s.vbvBufferSize = c.vbvUnits;
    s.vbvInitialFullness = c.initialFill;
    s.anchorDistance = c.anchorDistance;
    s.quietChecks = 1;
    std::vector<int32_t> statistics;
    const std::vector<uint8_t> es = EncodeRamp(s, frames, nullptr, &statistics);
    ASSERT_FALSE(es.empty());

    const std::vector<SequenceHeaderFields> sequence = SequenceHeadersOf(es);
    ASSERT_FALSE(sequence.empty());
    const double rate = 400.0 * sequence[0].bitRateValue;
    const double size = 16384.0 * sequence[0].vbvBufferSizeValue;
    ASSERT_EQ(rate, c.bitRate);
    ASSERT_EQ(size, 16384.0 * c.vbvUnits);
    // The buffer fills in less time than vbv_delay can state, so it is the one the model keeps.
    ASSERT_LT(size / rate * 90000.0, 65534.0);

    const std::vector<PictureHeader> headers = ReadPictureHeaders(es);
    ASSERT_EQ(headers.size(), static_cast<size_t>(frames));
    const double fill = c.initialFill > 0 ? c.initialFill : 0.75;
    const double perPicture = rate / 25.0;  // bits the rate brings between decoding times
    // A vbv_delay is a whole number of 90 kHz periods, and the encoder's decoding clock counts
    // 1/360000 s: the stated delay may differ from the walk by a period and a half.
    const double delayTolerance = 1.5;
    // The walk's level may differ from the encoder's by what one 1/360000 s brings.
    const double levelTolerance = rate / 360000.0 + 1.0;
    int64_t removed = 0;  // every bit before this picture's headers has left the buffer
    double highest = 0;
    for (size_t n = 0; n < headers.size(); ++n) {
      SCOPED_TRACE("picture " + std::to_string(n));
      const PictureHeader& h = headers[n];
      const double arrivedAtDecoding = std::round(fill * size) + static_cast<double>(n) * perPicture;
      const double expectedDelay = (arrivedAtDecoding - static_cast<double>(h.startCodeEnd)) * 90000.0 / rate;
      EXPECT_NEAR(h.vbvDelay, expectedDelay, delayTolerance);
      const double level = arrivedAtDecoding - static_cast<double>(removed);
      highest = std::max(highest, level);
      EXPECT_LE(level, size + levelTolerance) << "overflow";
      EXPECT_GE(arrivedAtDecoding + levelTolerance, static_cast<double>(h.dataEnd)) << "underflow";
      removed = h.dataEnd;
    }
    // The walk came near the top: without the stuffing it would have passed it.
    EXPECT_GT(highest, 0.9 * size);

    // The same stream through the checker that reads only the stream's vbv_delay values.
    const VbvReport report = CheckVbvAnnexC(VbvPictures(headers), rate, static_cast<int64_t>(size),
                                            rate / 45000.0);
    EXPECT_EQ(report.underflows, 0) << report.firstProblem;
    EXPECT_EQ(report.overflows, 0) << report.firstProblem;
    EXPECT_EQ(statistics[0], 0);  // no underflow counted

    // The stuffing the encoder counts is in the stream, as zero bytes after the pictures (a
    // picture's coded data may itself end in a zero byte after its last bits are aligned).
    EXPECT_GT(statistics[1], 0);
    const int64_t zeros = TrailingZeroBytes(es, headers);
    EXPECT_GE(zeros, statistics[1]);
    EXPECT_LE(zeros, statistics[1] + frames);
  }
}

}  // namespace
