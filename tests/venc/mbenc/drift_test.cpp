// Drift between the encoder's reconstruction and a decoder's pictures along prediction chains:
// one key picture, then P pictures (or P and B) each predicted from the encoder's own
// reconstruction of its reference. Where a decoder may round otherwise (an inverse DCT within
// its accuracy limits) the two may drift apart, but no faster than those limits allow; where
// the decoding is exact (H.264, VC-1; blocks coded by their DC alone in the floating-point
// inverse DCT) they must be equal.
// Every row decodes with ffmpeg (strict), with each inverse DCT it offers, and compares picture
// by picture; a failure prints the per-picture figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/stream_tools.h"

namespace orx::venc::test {
namespace {

// PSNR of decoded against reconstructed over all planes; 99 when equal.
double DriftPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double squared = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    squared += d * d;
  }
  if (squared == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squared);
}

struct DriftRow {
  std::string tag;
  int codec;
  int frames;
  int n, m, quantiser;
  // A lavfi source; "still:<source>": its first frame repeated; "halves": a still picture of
  // 8x8 blocks whose upper half is one above the lower (a mean half-way between two values,
  // coded by its DC alone at a coarse quantiser).
  std::string source;
  bool exact;                // the decoder's pictures equal the reconstruction (see CheckChain)
  int intraDcPrecision = 0;  // MPEG-2
  bool mpegQuant = false;    // MPEG-4 Part 2: the MPEG quantisation (with mismatch control)
};

const char* FormatOf(int codec) {
  switch (codec) {
    case CODEC_MPEG4: return "m4v";
    case CODEC_H264: return "h264";
    case CODEC_VC1: return "vc1";
    default: return "mpegvideo";
  }
}

// The decodes of a stream: ffmpeg's default inverse DCT and, for MPEG-1/2 and MPEG-4 Part 2,
// the other inverse DCTs a player may choose. H.264 and VC-1 define their transforms exactly.
bool HasIdctChoices(int codec) { return codec != CODEC_H264 && codec != CODEC_VC1; }

std::vector<std::string> IdctChoices(int codec) {
  if (!HasIdctChoices(codec)) return {""};
  return {"", "simple", "int", "faani"};
}

void MakeHalvesPicture(int width, int height, int frames, orx::test::RawVideo& video) {
  video.width = width;
  video.height = height;
  std::vector<uint8_t> frame(video.FrameBytes());
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  auto fill = [](uint8_t* plane, int w, int h, int base) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int block = 7 * (x / 8) + 13 * (y / 8);
        plane[static_cast<size_t>(y) * w + x] =
            static_cast<uint8_t>(base + (block * 37) % 160 + ((y & 7) >= 4 ? 1 : 0));
      }
  };
  fill(frame.data(), width, height, 40);
  fill(frame.data() + static_cast<size_t>(width) * height, cw, ch, 50);
  fill(frame.data() + static_cast<size_t>(width) * height + static_cast<size_t>(cw) * ch, cw, ch, 60);
  video.frames.assign(static_cast<size_t>(frames), frame);
}

EncodeRun EncodeChain(const DriftRow& row, orx::test::RawVideo& still) {
  const int width = 176, height = 144;
  EncodeSetup setup = MakeSetup(row.codec, width, height, row.frames, row.n, row.m, row.quantiser);
  setup.plan.intraDcPrecision = row.intraDcPrecision;
  if (row.mpegQuant) setup.adjustSettings = [](EncoderSettings& s) { s.useMpegQuant = 1; };
  if (row.source == "halves") {
    MakeHalvesPicture(width, height, row.frames, still);
    setup.video = &still;
  } else if (row.source.rfind("still:", 0) == 0) {
    std::string log;
    const std::string source =
        row.source.substr(6) + "=size=" + std::to_string(width) + "x" + std::to_string(height);
    EXPECT_TRUE(orx::test::GenerateLavfiVideo(source, 1, still, &log)) << log;
    if (still.frames.empty()) return {};
    still.frames.resize(static_cast<size_t>(row.frames), still.frames.front());
    setup.video = &still;
  } else {
    setup.source = row.source;
  }
  return RunEncode(setup);
}

// Two inverse DCTs each within the accuracy limits (an overall mean square error of 0.02
// against the exact transform) differ by a mean square error of at most 4 x 0.02 per sample and
// picture, and the differences of the pictures of a chain add up: picture i of a chain (i
// pictures after its key picture) may lie that far from the reconstruction, no further.
double LowestDriftPsnr(size_t picture) {
  return 10 * std::log10(255.0 * 255.0 / (0.08 * static_cast<double>(picture + 1)));
}

void CheckChain(const DriftRow& row) {
  orx::test::RawVideo still;
  const EncodeRun run = EncodeChain(row, still);
  ASSERT_EQ(run.reconstructions.size(), static_cast<size_t>(row.frames)) << row.tag;
  // The stream as the harness writes it for ffmpeg (VC-1 in its wrapper), decoded strictly.
  const std::string path = CheckDecodesToReconstruction(run, row.tag, 0.0);
  for (const std::string& idct : IdctChoices(row.codec)) {
    // An exact row is exact in the exact decodings and in the floating-point inverse DCT, the
    // decoder closest to the exact transform; the fixed-point ones may round a sample within
    // their error of a half the other way.
    const bool exact = row.exact && (idct.empty() ? !HasIdctChoices(row.codec) : idct == "faani");
    orx::test::DecodeOptions options = StrictElementaryDecode(FormatOf(row.codec));
    auto at = std::find(options.inputArgs.begin(), options.inputArgs.end(), "-idct");
    if (at != options.inputArgs.end()) options.inputArgs.erase(at, at + 2);
    if (!idct.empty()) options.inputArgs.insert(options.inputArgs.begin(), {"-idct", idct});
    // ffmpeg leaves out the mismatch control of MPEG-4 intra blocks unless asked to be exact.
    if (row.codec == CODEC_MPEG4) {
      options.inputArgs.insert(options.inputArgs.begin(), {"-flags", "+bitexact"});
    }
    orx::test::RawVideo decoded;
    std::string log;
    if (row.codec == CODEC_VC1) {
      ASSERT_TRUE(DecodeStrictVc1(path, run.vc1Advanced, decoded, &log)) << log;
    } else {
      ASSERT_TRUE(orx::test::DecodeVideo(path, decoded, options, &log)) << row.tag << ": " << log;
    }
    ASSERT_EQ(decoded.frames.size(), run.reconstructions.size()) << row.tag;
    std::ostringstream figures;
    figures << row.tag << ", inverse DCT " << (idct.empty() ? "default" : idct)
            << ", PSNR of the decoder's pictures against the reconstruction (99: equal):";
    int failures = 0;
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
      const double psnr = DriftPsnr(decoded.frames[i], run.reconstructions[i]);
      figures << " " << std::fixed << std::setprecision(1) << psnr;
      if (psnr < (exact ? 99 : LowestDriftPsnr(i))) ++failures;
    }
    std::printf("%s\n", figures.str().c_str());
    EXPECT_EQ(failures, 0) << (exact ? "not exact: " : "drifts beyond the accuracy limits: ")
                           << figures.str();
  }
}

// 30 pictures at CIF quarter size: I then P (N = 30), or I, P and B (M = 3); fine and coarse
// quantisers; slow zooming fine detail (mandelbrot), a still picture of fine detail at the
// finest quantiser (the classic drift trigger), and still pictures of DC-only blocks. MPEG-4
// with H.263 quantisation stays at quantisers up to 4, whose DC scalers are 8: at the others an
// intra block coded by its DC alone can lie exactly half-way between two sample values, which
// the inverse DCTs round either way.
const DriftRow kDriftRows[] = {
    {"mpeg1_p_fine", CODEC_MPEG1, 30, 30, 1, 2, "mandelbrot", false},
    {"mpeg1_pb_coarse", CODEC_MPEG1, 30, 30, 3, 12, "mandelbrot", false},
    {"mpeg1_still_fine", CODEC_MPEG1, 30, 30, 1, 1, "still:testsrc2", false},
    {"mpeg2_p_fine", CODEC_MPEG2, 30, 30, 1, 2, "mandelbrot", false},
    {"mpeg2_pb_coarse", CODEC_MPEG2, 30, 30, 3, 12, "mandelbrot", false},
    {"mpeg2_still_fine", CODEC_MPEG2, 30, 30, 1, 1, "still:testsrc2", false},
    {"mpeg2_still_fine_dc9", CODEC_MPEG2, 30, 30, 1, 1, "still:testsrc2", false, 1},
    {"mpeg2_still_fine_dc10", CODEC_MPEG2, 30, 30, 1, 1, "still:testsrc2", false, 2},
    {"mpeg2_halves", CODEC_MPEG2, 10, 10, 1, 16, "halves", true},
    {"mpeg2_halves_dc9", CODEC_MPEG2, 10, 10, 1, 16, "halves", true, 1},
    {"mpeg2_halves_dc10", CODEC_MPEG2, 10, 10, 1, 16, "halves", true, 2},
    {"mpeg4_p_fine", CODEC_MPEG4, 30, 30, 1, 2, "mandelbrot", false},
    {"mpeg4_pb_coarse", CODEC_MPEG4, 30, 30, 3, 4, "mandelbrot", false},
    {"mpeg4_still_fine", CODEC_MPEG4, 30, 30, 1, 1, "still:testsrc2", false},
    {"mpeg4_mpegquant_p_fine", CODEC_MPEG4, 30, 30, 1, 2, "mandelbrot", false, 0, true},
    {"mpeg4_mpegquant_still_q6", CODEC_MPEG4, 30, 30, 1, 6, "still:testsrc2", false, 0, true},
    {"mpeg4_mpegquant_halves_q6", CODEC_MPEG4, 10, 10, 1, 6, "halves", true, 0, true},
    {"mpeg4_mpegquant_halves_q12", CODEC_MPEG4, 10, 10, 1, 12, "halves", true, 0, true},
    {"vc1_p_fine", CODEC_VC1, 30, 30, 1, 2, "mandelbrot", true},
    {"vc1_pb_coarse", CODEC_VC1, 30, 30, 3, 12, "mandelbrot", true},
    {"vc1_still_fine", CODEC_VC1, 30, 30, 1, 1, "still:testsrc2", true},
    {"h264_p_fine", CODEC_H264, 30, 30, 1, 8, "mandelbrot", true},
    {"h264_pb_coarse", CODEC_H264, 30, 30, 3, 28, "mandelbrot", true},
    {"h264_still_fine", CODEC_H264, 30, 30, 1, 4, "still:testsrc2", true},
};

class Drift : public ::testing::TestWithParam<DriftRow> {};

TEST_P(Drift, DecoderPicturesStayWithTheReconstructionAlongTheChain) { CheckChain(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Chains, Drift, ::testing::ValuesIn(kDriftRows),
                         [](const auto& info) { return info.param.tag; });

}  // namespace
}  // namespace orx::venc::test
