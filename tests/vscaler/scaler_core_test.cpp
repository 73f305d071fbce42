// The scaler core without the framework: formats, conversion plus resize, NV12, copy mode and
// the failure outcomes the component reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/media_codes.h"
#include "tests/vscaler/video_format.h"
#include "tests/vscaler/closed_form_resize.h"
#include "tests/support/orx_test.h"
#include "vscaler/convert/bgra_to_i420.h"
#include "vscaler/convert/yuv444_to_i420.h"
#include "vscaler/video_scaler.h"

namespace orx::vscaler {
namespace {

using test::VideoFormat;

// Filling from a seeded mt19937 gives the same bytes on every run, because the standard fixes that
// generator's sequence. Each 32-bit draw is cut to its low 8 bits. A failing test can therefore be
// repeated exactly from its seed.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Pairs Scaler_Create with Scaler_Destroy, so a scaler is released even when a failed ASSERT
// leaves the test early.
struct ScalerDeleter {
  void operator()(VideoScaler* s) const { Scaler_Destroy(s); }
};
using ScalerPtr = std::unique_ptr<VideoScaler, ScalerDeleter>;

// Checks the pair of formats before setting the scaler up with them. The checks are EXPECTs
// because gtest's ASSERT macros return without a value, which a function returning a ScalerPtr
// can't do. After a failed set-up the test therefore goes on with the scaler it gets.
ScalerPtr SetUpScaler(const VideoMediaType& in, const VideoMediaType& out, uint32_t mode = kScaleModeResize) {
  ScalerPtr scaler(Scaler_Create());
  EXPECT_EQ(Scaler_CheckFormats(in, &out), kScalerOk);
  EXPECT_EQ(Scaler_Setup(scaler.get(), mode, &in, &out), kScalerOk);
  return scaler;
}

// Runs one frame and returns the output cut to the length the scaler reports, so callers test size
// and content together. The buffer starts as 0xEE, so a byte inside the reported length that was
// never written keeps that value and shows up in a comparison.
std::vector<uint8_t> Scale(VideoScaler* scaler, const std::vector<uint8_t>& in, size_t capacity, ScaleOutcome expected) {
  std::vector<uint8_t> out(capacity, 0xEE);
  // The odd starting value matters to the failure tests: they expect an empty result, which they
  // get only if the scaler itself sets the length to 0. Left alone, it would give 12345 bytes.
  uint32_t length = 12345;
  EXPECT_EQ(Scaler_ScaleFrame(scaler, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                              static_cast<uint32_t>(out.size()), &length),
            expected);
  out.resize(length);
  return out;
}

TEST(ScalerCore, PlanarUpscaleIsTheClosedFormOfEachPlane) {
  auto scaler = SetUpScaler(VideoFormat(QVA_MSUBTYPE_YUV420, 720, 480), VideoFormat(QVA_MSUBTYPE_YUV420, 1920, 1080));
  std::vector<uint8_t> in = RandomBytes(PlanarBytes(720 * 480), 3);
  std::vector<uint8_t> out = Scale(scaler.get(), in, PlanarBytes(1920 * 1080), ScaleOutcome::kScaled);
  // 1920 * 1080 luma bytes plus two quarter-size chroma planes: 2073600 + 2 * 518400 = 3110400.
  ASSERT_EQ(out.size(), 3110400u);
  EXPECT_EQ(out, test::ClosedFormPlanar(in.data(), 720, 480, 720, 480, 1920, 1080));
}

// Every input the scaler converts or takes as it is, at the size classes' ends: the smallest
// frame, one axis only, wide and tall extremes, identity, and (release only) 4080x4080 both
// ways. Each output plane is the closed form of the converted source's plane: no edge row or
// column lost or repeated beyond it, nothing written or read past a plane.
TEST(ScalerCore, SizeExtremesAreTheClosedFormOfEachPlane) {
  struct Row {
    int inW, inH, outW, outH;
    bool big = false;
  };
  // Frame sizes must be even, but their chroma planes need not be: 718x478 has chroma of 359x239,
  // and 2x2 to 34x6 stretches a single chroma sample to 17x3. That puts odd and one-sample planes
  // through the resizer as well.
  const Row rows[] = {
      {.inW = 2, .inH = 2, .outW = 2, .outH = 2},          {.inW = 2, .inH = 2, .outW = 34, .outH = 6},
      {.inW = 18, .inH = 10, .outW = 2, .outH = 2},        {.inW = 720, .inH = 480, .outW = 720, .outH = 240},
      {.inW = 720, .inH = 480, .outW = 352, .outH = 480},  {.inW = 718, .inH = 478, .outW = 720, .outH = 480},
      {.inW = 2, .inH = 1080, .outW = 1920, .outH = 2},    {.inW = 1920, .inH = 2, .outW = 2, .outH = 1080},
      {.inW = 2, .inH = 2, .outW = 4080, .outH = 4080, .big = true},
      {.inW = 4080, .inH = 4080, .outW = 2, .outH = 2, .big = true},
      {.inW = 4080, .inH = 4080, .outW = 1920, .outH = 1080, .big = true},
  };
  for (const Row& row : rows) {
    // A 4080x4080 BGRA frame alone is over 66 million bytes, so these rows are left out of
    // sanitized builds.
    if (row.big && kOrxSanitizedBuild) continue;
    for (uint32_t subtype : {QVA_MSUBTYPE_YUV420, QVA_MSUBTYPE_BGRA, QVA_MSUBTYPE_YUV444I}) {
      SCOPED_TRACE(std::to_string(row.inW) + "x" + std::to_string(row.inH) + " to " + std::to_string(row.outW) +
                   "x" + std::to_string(row.outH) + " from subtype " + std::to_string(subtype));
      const VideoMediaType in = VideoFormat(subtype, row.inW, row.inH);
      auto scaler = SetUpScaler(in, VideoFormat(QVA_MSUBTYPE_YUV420, row.outW, row.outH));
      const std::vector<uint8_t> frame = RandomBytes(InputFrameBytes(in), row.inW + subtype);
      // Planar input is its own reference. For the other two subtypes this copy is replaced by the
      // converted frame, so the closed form below always starts from planar data.
      std::vector<uint8_t> planar = frame;
      if (subtype != QVA_MSUBTYPE_YUV420) {
        // The converted source, by the converters' own tests' references.
        planar.assign(PlanarBytes(static_cast<size_t>(row.inW) * row.inH), 0);
        // The two converters order their arguments differently: the BGRA one takes destination,
        // source, width, height, the 4:4:4 one source, height, destination, width. Swapped
        // dimensions would still compile, and would go unnoticed on the square rows.
        if (subtype == QVA_MSUBTYPE_BGRA) convert::PreprocBgraToI420(planar.data(), frame.data(), row.inW, row.inH, 1);
        else convert::ConvertYuv444PackedToI420(frame.data(), row.inH, planar.data(), row.inW, 1);
      }
      const size_t outBytes = PlanarBytes(static_cast<size_t>(row.outW) * row.outH);
      const std::vector<uint8_t> out = Scale(scaler.get(), frame, outBytes, ScaleOutcome::kScaled);
      // Vector equality compares sizes too, so a wrong reported length fails here along with a
      // wrong byte.
      EXPECT_TRUE(out == test::ClosedFormPlanar(planar.data(), row.inW, row.inH, row.inW, row.inH, row.outW, row.outH));
    }
  }
}

TEST(ScalerCore, EqualFormatsGiveTheInputBack) {
  auto scaler = SetUpScaler(VideoFormat(QVA_MSUBTYPE_YUV420, 64, 32), VideoFormat(QVA_MSUBTYPE_YUV420, 64, 32));
  std::vector<uint8_t> in = RandomBytes(PlanarBytes(64 * 32), 4);
  EXPECT_EQ(Scale(scaler.get(), in, in.size(), ScaleOutcome::kScaled), in);
}

// Host frames: BGRA stored bottom-up, with or without padded rows (pitch 1928, picture 1920).
TEST(ScalerCore, BgraIsConvertedBottomUpThenResized) {
  for (uint32_t pitch : {1920u, 1928u}) {
    SCOPED_TRACE("pitch " + std::to_string(pitch));
    // The first size is the stored frame, the second the picture within it. At pitch 1928 the last
    // 8 columns of each row are padding, which must not reach the output.
    auto scaler = SetUpScaler(VideoFormat(QVA_MSUBTYPE_BGRA, pitch, 1080, 1920, 1080), VideoFormat(QVA_MSUBTYPE_YUV420, 720, 480));
    std::vector<uint8_t> in = RandomBytes(static_cast<size_t>(4) * pitch * 1080, pitch);
    std::vector<uint8_t> out = Scale(scaler.get(), in, PlanarBytes(720 * 480), ScaleOutcome::kScaled);
    ASSERT_EQ(out.size(), 518400u);
    std::vector<uint8_t> converted(PlanarBytes(static_cast<size_t>(pitch) * 1080));
    // The reference converts the full stored width, padding included, and only the closed form
    // narrows it to 1920. Converting 1920 columns instead would misplace every row after the
    // first.
    convert::PreprocBgraToI420(converted.data(), in.data(), static_cast<int>(pitch), 1080, 1);
    EXPECT_EQ(out, test::ClosedFormPlanar(converted.data(), static_cast<int>(pitch), 1080, 1920, 1080, 720, 480));
  }
}

TEST(ScalerCore, Nv12KeepsItsInterleavedChroma) {
  const int w = 64, h = 32, ow = 40, oh = 24;
  auto scaler = SetUpScaler(VideoFormat(QVA_MSUBTYPE_NV12, w, h), VideoFormat(QVA_MSUBTYPE_NV12, ow, oh));
  std::vector<uint8_t> in = RandomBytes(PlanarBytes(w * h), 6);
  // Chroma pairs: Cb counts the pair's column, Cr is always 200.
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      // Chroma follows the w * h luma bytes in rows of w bytes, each holding w / 2 pairs. Cb runs
      // from 0 to 31 here and so can never equal the Cr value 200: a resizer that split or swapped
      // the pairs would be caught.
      in[w * h + y * w + 2 * x] = static_cast<uint8_t>(x);
      in[w * h + y * w + 2 * x + 1] = 200;
    }
  std::vector<uint8_t> out = Scale(scaler.get(), in, PlanarBytes(ow * oh), ScaleOutcome::kScaled);
  ASSERT_EQ(out.size(), PlanarBytes(ow * oh));
  for (int y = 0; y < oh / 2; ++y)
    for (int x = 0; x < ow / 2; ++x) {
      // Multiplying before dividing gives the nearest-sample column: for x = 19, 19 * 32 / 20 =
      // 30. Dividing first would lose the fraction, as 32 / 20 is 1.
      EXPECT_EQ(out[ow * oh + y * ow + 2 * x], x * (w / 2) / (ow / 2)) << x << "," << y;
      EXPECT_EQ(out[ow * oh + y * ow + 2 * x + 1], 200) << x << "," << y;
    }
  std::vector<uint8_t> luma(static_cast<size_t>(ow) * oh);
  test::ClosedFormResize(in.data(), 1, w, h, w, luma.data(), ow, oh, ow);
  // This form of std::equal doesn't check the second range's length; the size assertion above
  // ensures that it covers the luma plane.
  EXPECT_TRUE(std::equal(luma.begin(), luma.end(), out.begin()));
}

// Copy mode puts the source's top-left area into the output frame and mid-grey everywhere else
// in its picture: below the source and, for a wider output, right of it (the output buffer's old
// content must not show there).
TEST(ScalerCore, CopyModeCropsAndPadsWithGrey) {
  const struct {
    uint32_t subtype;
    int w, h, ow, oh;
  } sizes[] = {
      {QVA_MSUBTYPE_YUV420, 8, 4, 4, 8},    // narrower and taller
      {QVA_MSUBTYPE_YUV420, 4, 8, 8, 4},    // wider and shorter
      {QVA_MSUBTYPE_YUV420, 6, 4, 10, 6},   // wider and taller
      {QVA_MSUBTYPE_NV12, 4, 4, 8, 6},      // the interleaved chroma plane too
  };
  for (const auto& size : sizes) {
    const int w = size.w, h = size.h, ow = size.ow, oh = size.oh;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " to " + std::to_string(ow) + "x" + std::to_string(oh));
    auto scaler = SetUpScaler(VideoFormat(size.subtype, w, h), VideoFormat(size.subtype, ow, oh), 0);
    std::vector<uint8_t> in = RandomBytes(PlanarBytes(w * h), 7);
    std::vector<uint8_t> out = Scale(scaler.get(), in, PlanarBytes(ow * oh), ScaleOutcome::kScaled);
    ASSERT_EQ(out.size(), PlanarBytes(ow * oh));
    // Rows are unpadded here, so a pitch is also the row's width in bytes, and x < inPitch tells
    // whether a column lies inside the source.
    struct PlaneCase {
      size_t inOffset, outOffset;
      int inPitch, outPitch, inRows, outRows;
    };
    std::vector<PlaneCase> planes = {{0, 0, w, ow, h, oh}};
    if (size.subtype == QVA_MSUBTYPE_NV12) {
      // One chroma plane with full-width rows and half the row count. Pitches count bytes, not
      // pairs, so the crop and the grey fill are checked byte by byte.
      planes.push_back({size_t(w * h), size_t(ow * oh), w, ow, h / 2, oh / 2});  // CbCr byte pairs
    } else {
      // For 6x4 to 10x6, Cb starts at 24 in the input and 60 in the output, Cr at 30 and 75.
      // Chroma rows grow from 3 to 5 bytes and from 2 to 3 rows: the first two end in 2 grey bytes
      // and the third is all grey.
      planes.push_back({size_t(w * h), size_t(ow * oh), w / 2, ow / 2, h / 2, oh / 2});
      planes.push_back({size_t(w * h + w * h / 4), size_t(ow * oh + ow * oh / 4), w / 2, ow / 2, h / 2, oh / 2});
    }
    for (const PlaneCase& p : planes)
      for (int y = 0; y < p.outRows; ++y)
        for (int x = 0; x < p.outPitch; ++x)
          ASSERT_EQ(out[p.outOffset + y * p.outPitch + x],
                    y < p.inRows && x < p.inPitch ? in[p.inOffset + y * p.inPitch + x] : 128)
              << "plane at " << p.outOffset << ", x " << x << ", y " << y;
  }
}

TEST(ScalerCore, FaultOutcomes) {
  // No format change yet: the frame leaves empty.
  ScalerPtr fresh(Scaler_Create());
  // A complete 16x16 planar frame of 384 bytes, shared by the cases below so that each fails for
  // one cause only.
  std::vector<uint8_t> frame = RandomBytes(PlanarBytes(16 * 16), 8);
  EXPECT_TRUE(Scale(fresh.get(), frame, frame.size(), ScaleOutcome::kNotReady).empty());

  auto scaler = SetUpScaler(VideoFormat(QVA_MSUBTYPE_YUV420, 16, 16), VideoFormat(QVA_MSUBTYPE_YUV420, 32, 16));
  // Output one byte short of the 4:2:0 frame.
  EXPECT_TRUE(Scale(scaler.get(), frame, PlanarBytes(32 * 16) - 1, ScaleOutcome::kShortOutput).empty());
  // Input shorter than its format's frame is not read.
  std::vector<uint8_t> shortFrame(frame.begin(), frame.end() - 1);
  // The output has its full capacity here, so the one missing input byte is the only cause of
  // refusal.
  EXPECT_TRUE(Scale(scaler.get(), shortFrame, PlanarBytes(32 * 16), ScaleOutcome::kShortInput).empty());

  // A conversion buffer that cannot be had fails the set-up with 4 and leaves the scaler unready.
  ScalerPtr starved(Scaler_Create());
  // Installed after Scaler_Create, so only the set-up meets the failing allocator. The input is
  // BGRA because it has to be converted to planar before the resize, which takes the buffer.
  Scaler_SetAllocatorForTesting([](size_t) -> void* { return nullptr; });
  VideoMediaType bgra = VideoFormat(QVA_MSUBTYPE_BGRA, 16, 16), planar = VideoFormat(QVA_MSUBTYPE_YUV420, 16, 16);
  EXPECT_EQ(Scaler_Setup(starved.get(), kScaleModeResize, &bgra, &planar), kScalerNoMemory);
  // The hook isn't tied to one scaler, so it must be put back before other set-ups run. The check
  // above is an EXPECT, which lets this line run even if that check fails.
  Scaler_SetAllocatorForTesting(nullptr);
  EXPECT_EQ(starved->ready, 0u);
  std::vector<uint8_t> bgraFrame = RandomBytes(4 * 16 * 16, 9);
  // Frame and output buffer are both full size, so only the failed set-up can account for the
  // refusal.
  EXPECT_TRUE(Scale(starved.get(), bgraFrame, PlanarBytes(16 * 16), ScaleOutcome::kNotReady).empty());
}

TEST(ScalerCore, FormatTable) {
  struct Row {
    const char* name;
    VideoMediaType in, out;
    uint32_t status;
  };
  // Planar output accepts planar, BGRA or packed 4:4:4 input, while NV12 goes only to NV12. Sizes
  // must be even and nonzero, with the picture inside its frame, but needn't be multiples of 4:
  // 1366 passes although its chroma rows are 683 wide.
  const Row rows[] = {
      {"BGRA to planar", VideoFormat(QVA_MSUBTYPE_BGRA, 1920, 1080), VideoFormat(QVA_MSUBTYPE_YUV420, 720, 480), 0},
      {"packed 4:4:4 to planar", VideoFormat(QVA_MSUBTYPE_YUV444I, 64, 64), VideoFormat(QVA_MSUBTYPE_YUV420, 32, 32), 0},
      {"NV12 to NV12", VideoFormat(QVA_MSUBTYPE_NV12, 64, 64), VideoFormat(QVA_MSUBTYPE_NV12, 32, 32), 0},
      {"planar 1366 wide", VideoFormat(QVA_MSUBTYPE_YUV420, 1366, 768), VideoFormat(QVA_MSUBTYPE_YUV420, 720, 480), 0},
      {"packed 4:2:2 input", VideoFormat(QVA_MSUBTYPE_YUV422I, 64, 64), VideoFormat(QVA_MSUBTYPE_YUV420, 32, 32), 40},
      {"NV12 to planar", VideoFormat(QVA_MSUBTYPE_NV12, 64, 64), VideoFormat(QVA_MSUBTYPE_YUV420, 32, 32), 40},
      {"0x81013 input", VideoFormat(QVA_MSUBTYPE_VUYA_FLOAT, 64, 64), VideoFormat(QVA_MSUBTYPE_YUV420, 32, 32), 40},
      {"planar to NV12", VideoFormat(QVA_MSUBTYPE_YUV420, 64, 64), VideoFormat(QVA_MSUBTYPE_NV12, 32, 32), 40},
      {"BGRA output", VideoFormat(QVA_MSUBTYPE_BGRA, 64, 64), VideoFormat(QVA_MSUBTYPE_BGRA, 32, 32), 40},
      {"input picture wider than its frame", VideoFormat(QVA_MSUBTYPE_YUV420, 64, 64, 66, 64),
       VideoFormat(QVA_MSUBTYPE_YUV420, 32, 32), 40},
      {"output picture taller than its frame", VideoFormat(QVA_MSUBTYPE_YUV420, 64, 64),
       VideoFormat(QVA_MSUBTYPE_YUV420, 32, 32, 32, 34), 40},
      {"odd input width", VideoFormat(QVA_MSUBTYPE_YUV420, 63, 64), VideoFormat(QVA_MSUBTYPE_YUV420, 32, 32), 40},
      {"odd output height", VideoFormat(QVA_MSUBTYPE_YUV420, 64, 64), VideoFormat(QVA_MSUBTYPE_YUV420, 32, 31), 40},
      {"odd picture", VideoFormat(QVA_MSUBTYPE_YUV420, 64, 64, 63, 64), VideoFormat(QVA_MSUBTYPE_YUV420, 32, 32), 40},
      {"zero input height", VideoFormat(QVA_MSUBTYPE_YUV420, 64, 0, 64, 2), VideoFormat(QVA_MSUBTYPE_YUV420, 32, 32), 40},
      {"zero output width", VideoFormat(QVA_MSUBTYPE_YUV420, 64, 64), VideoFormat(QVA_MSUBTYPE_YUV420, 0, 32, 2, 32), 40},
  };
  for (const Row& row : rows) EXPECT_EQ(Scaler_CheckFormats(row.in, &row.out), row.status) << row.name;
  VideoMediaType noPicture = VideoFormat(QVA_MSUBTYPE_BGRA, 64, 48);
  // Zero stands for a picture size that was not given, which the call below replaces in place with
  // the frame's. Width and height differ, so a mix-up of the two would show.
  noPicture.secondWidth = noPicture.secondHeight = 0;
  Scaler_DefaultPictureSize(noPicture);
  EXPECT_EQ(noPicture.secondWidth, 64u);
  EXPECT_EQ(noPicture.secondHeight, 48u);
}

}  // namespace
}  // namespace orx::vscaler
