// The kernel-library GPU modes 2 to 6 in an encoder on the recording software runtime: each
// logs its "***UVKME" lines and its stream decodes strictly with the input's frame count near
// the CPU encode's quality; a search whose every program fails neither hangs nor leaves stale
// vectors: each picture is estimated on the CPU, so the stream is the CPU encode's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/common/settings_fixture.h"
#include "tests/venc/gpu/hbl_encode_fixture.h"
#include "venc/core/video_encoder.h"
#include "venc/gpu/dataflow/gcx_binding.h"

namespace orx::venc::test {
namespace {

bool RecordingRuntimeLoaded() {
  static const bool loaded = gcx::gcxLoadLibrary((orx::test::BinaryDir() + "/gcx-soft-testing").c_str(), 0) == 0;
  return loaded;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The hierarchy each mode presets, with search ranges 64 x 32, as the open logs it (levels
// switched off show the search's default windows).
TEST(HblEncode, PresetsByGpuMode) {
  ASSERT_TRUE(RecordingRuntimeLoaded());
  struct Row { int mode; const char* line; };
  const Row rows[] = {
      {2, "***UVKME CreateME:: using MYME: H4V4:0:9x7 H2V2:0:5x3 H1V1:1:31x15 SUB:1:1 DMV:16x16 MVBuf:4\n"},
      {3, "***UVKME CreateME:: using MYME: H4V4:0:9x7 H2V2:1:15x7 H1V1:1:3x3 SUB:1:1 DMV:16x16 MVBuf:4\n"},
      {4, "***UVKME CreateME:: using MYME: H4V4:1:7x3 H2V2:1:3x3 H1V1:1:3x3 SUB:1:1 DMV:16x16 MVBuf:4\n"},
      {5, "***UVKME CreateME:: using MYME: H4V4:1:9x7 H2V2:1:5x3 H1V1:1:5x3 SUB:1:1 DMV:16x16 MVBuf:4\n"},
  };
  for (const Row& row : rows) {
    IMPEGVideoEncoder* made = nullptr;
    ASSERT_TRUE(NewMPEGVideoEncoder(&made, 0));
    auto* video = static_cast<CVideoEncoder*>(made);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(video->EnableGpu(row.mode));
    CollectingBitStream out;
    EncoderSettings s = Mpeg2Settings(176, 144, 6, 176 * 144 * 20);
    s.searchRangeX = 64, s.searchRangeY = 32;
    s.workerFlags |= WORKER_GPU;
    s.bitStream = &out;
    EXPECT_TRUE(video->Configure(&s));
    EXPECT_TRUE(video->Open());
    video->Close();
    video->Release();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(row.line), std::string::npos) << "mode " << row.mode << ": " << printed;
  }
}

TEST(HblEncode, ModesTwoToSixSearchOnTheKernelLibraryAndDecode) {
  ASSERT_TRUE(RecordingRuntimeLoaded());
  // The CPU encode first, then each mode's; all decoded by one start of ffmpeg. Chroma moves with
  // the luma, as in AnAnchorCodedAtTheEndKeepsItsChroma, which checks the chroma of the same
  // encodes (shared within a process).
  std::vector<int> modes;
  std::vector<const HblEncoded*> encoded = {&SharedHblPan(0, false, true)};
  for (int mode = 2; mode <= 6; ++mode) {
    // Modes 3 and 5 search with levels that mode 4 switches on too, over other windows: under
    // the sanitizers modes 2, 4 and 6 take every level and both searches.
    if (kOrxSanitizedBuild && (mode == 3 || mode == 5)) continue;
    modes.push_back(mode);
    encoded.push_back(&SharedHblPan(mode, false, true));
  }
  const std::vector<HblDecoded> decoded = HblDecodeEach(encoded, "modes");
  ASSERT_EQ(decoded[0].pictures, kHblEncodeFrames);
  const orx::test::PsnrReport& cpuPsnr = decoded[0].psnr;
  for (size_t i = 0; i < modes.size(); ++i) {
    const int mode = modes[i];
    SCOPED_TRACE("mode " + std::to_string(mode));
    const HblEncoded& gpu = *encoded[i + 1];
    EXPECT_EQ(Count(gpu.printed, "***UVKME initialized: device "), 1) << gpu.printed;
    EXPECT_EQ(Count(gpu.printed, "***UVKME MYFB: size:176x144 pitch:"), 1) << gpu.printed;
    EXPECT_EQ(Count(gpu.printed, "***UVKME CreateME:: using MYME: "), mode == 6 ? 0 : 1) << gpu.printed;
    EXPECT_EQ(Count(gpu.printed, "failed"), 0) << gpu.printed;
    EXPECT_EQ(gpu.gpuWord, 1);
    EXPECT_EQ(decoded[i + 1].pictures, kHblEncodeFrames);
    const orx::test::PsnrReport& psnr = decoded[i + 1].psnr;
    std::printf("mode %d PSNR-Y %.2f dB (chroma %.2f), CPU %.2f dB (%.2f)\n", mode, psnr.lumaAverage,
                psnr.chromaAverage, cpuPsnr.lumaAverage, cpuPsnr.chromaAverage);
    EXPECT_GE(psnr.lumaAverage, cpuPsnr.lumaAverage - 1.0);
  }
}

// The MPEG-4 style estimator's read-out (H.264, padded frames): quarter-sample vectors as they
// come, and chroma planes beside the kernel library's luma planes at the padded origin.
TEST(HblEncode, H264SearchesOnTheKernelLibraryAndDecodes) {
  ASSERT_TRUE(RecordingRuntimeLoaded());
  const int modes[] = {5, 6};
  const HblEncoded cpu = EncodeHblPan(0, true, true);
  const HblEncoded gpus[] = {EncodeHblPan(modes[0], true, true), EncodeHblPan(modes[1], true, true)};
  const std::vector<HblDecoded> decoded = HblDecodeEach({&cpu, &gpus[0], &gpus[1]}, "h264mode");
  const orx::test::PsnrReport& cpuPsnr = decoded[0].psnr;
  for (size_t i = 0; i < 2; ++i) {
    const int mode = modes[i];
    SCOPED_TRACE("mode " + std::to_string(mode));
    const HblEncoded& gpu = gpus[i];
    EXPECT_EQ(gpu.gpuWord, 1);
    EXPECT_EQ(Count(gpu.printed, "failed"), 0) << gpu.printed;
    EXPECT_EQ(decoded[i + 1].pictures, kHblEncodeFrames);
    const orx::test::PsnrReport& psnr = decoded[i + 1].psnr;
    std::printf("H.264 mode %d PSNR-Y %.2f dB (chroma %.2f), CPU %.2f dB (%.2f)\n", mode, psnr.lumaAverage,
                psnr.chromaAverage, cpuPsnr.lumaAverage, cpuPsnr.chromaAverage);
    // The tiled search (mode 6) refines to half samples only, against the CPU's quarter samples;
    // its luma still comes within 1 dB (its chroma, predicted from those vectors, not always).
    EXPECT_GE(psnr.lumaAverage, cpuPsnr.lumaAverage - 1.0);
    if (mode == 5) {
      EXPECT_GE(psnr.chromaAverage, cpuPsnr.chromaAverage - 1.0);
    }
  }
}

// The last two pictures of the 20 (N 15, M 3) were waiting as B pictures when the input ended:
// the last is coded as a P picture, its pixels moved into an anchor's frame buffer. The kernel
// library's buffers hold luma only, the store keeps chroma apart: each decoded picture's chroma
// (taken from the moving luma) stays as close to the input as the CPU encode's. Before, only the
// luma moved and the last picture showed another picture's chroma (15 dB against 34 here).
TEST(HblEncode, AnAnchorCodedAtTheEndKeepsItsChroma) {
  ASSERT_TRUE(RecordingRuntimeLoaded());
  auto chromaPerPicture = [](const HblEncoded& encoded, const HblDecoded& decoded) {
    std::vector<double> psnr;
    const size_t luma = static_cast<size_t>(encoded.input.width) * encoded.input.height;
    for (size_t i = 0; i < decoded.video.frames.size() && i < encoded.input.frames.size(); ++i) {
      psnr.push_back(orx::test::PlanePsnr(encoded.input.frames[i].data() + luma,
                                          decoded.video.frames[i].data() + luma, encoded.input.FrameBytes() - luma));
    }
    return psnr;
  };
  const int modes[] = {2, 6};
  const HblEncoded* encoded[] = {&SharedHblPan(0, false, true), &SharedHblPan(modes[0], false, true),
                                 &SharedHblPan(modes[1], false, true)};
  const std::vector<HblDecoded> decoded = HblDecodeEach({encoded[0], encoded[1], encoded[2]}, "chroma");
  const std::vector<double> cpu = chromaPerPicture(*encoded[0], decoded[0]);
  ASSERT_EQ(cpu.size(), static_cast<size_t>(kHblEncodeFrames));
  for (size_t m = 0; m < 2; ++m) {
    const int mode = modes[m];
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::vector<double> gpu = chromaPerPicture(*encoded[m + 1], decoded[m + 1]);
    ASSERT_EQ(gpu.size(), cpu.size());
    for (size_t i = 0; i < gpu.size(); ++i) EXPECT_GE(gpu[i], cpu[i] - 3.0) << "picture " << i;
  }
}

// On pictures of a few macroblocks (one of them a single row high) the search, whose frames
// have borders, finds vectors that leave the picture; the MPEG-2 frame buffers have none, so
// such a vector is pulled back inside and its block must be costed where it now points. Each decoded picture stays near the CPU
// encode's. Before, the cost of the vector outside stayed with the one inside: the B pictures
// of a 16x16 sequence chose their prediction on it and came out at 28.6 and 26.0 dB against
// the CPU's 38.1 and 33.0.
TEST(HblEncode, VectorsPulledInsideSmallPicturesAreCostedWhereTheyPoint) {
  ASSERT_TRUE(RecordingRuntimeLoaded());
  struct Size { int width, height, frames; };
  // A table of encodes: under the sanitizers the size off the macroblock grid only.
  // Each size's CPU encode, then its GPU modes'; every encode of the table decoded by one start
  // of ffmpeg.
  const int modes[] = {0, 2, 5, 6};
  std::vector<Size> sizes;
  std::vector<HblEncoded> encoded;
  for (const Size size : {Size{16, 16, 8}, Size{50, 38, 12}, Size{176, 16, 8}}) {
    if (kOrxSanitizedBuild && size.width != 50) continue;
    sizes.push_back(size);
    for (int mode : modes) encoded.push_back(EncodeHblPan(mode, false, true, size.width, size.height, size.frames));
  }
  std::vector<const HblEncoded*> all;
  for (const HblEncoded& one : encoded) all.push_back(&one);
  const std::vector<HblDecoded> decoded = HblDecodeEach(all, "small");
  for (size_t s = 0; s < sizes.size(); ++s) {
    const Size size = sizes[s];
    auto lumaPerPicture = [&](size_t m) {
      const HblDecoded& one = decoded[s * std::size(modes) + m];
      EXPECT_EQ(one.pictures, size.frames) << size.width << "x" << size.height << " mode " << modes[m];
      return one.psnr.lumaPerFrame;
    };
    const std::vector<double> cpu = lumaPerPicture(0);
    ASSERT_EQ(cpu.size(), static_cast<size_t>(size.frames));
    for (size_t m = 1; m < std::size(modes); ++m) {
      const int mode = modes[m];
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " mode " + std::to_string(mode));
      const std::vector<double> gpu = lumaPerPicture(m);
      ASSERT_EQ(gpu.size(), cpu.size());
      for (size_t i = 0; i < gpu.size(); ++i) EXPECT_GE(gpu[i], cpu[i] - 3.0) << "picture " << i;
    }
  }
}

// An encoder that coded a sequence on the GPU and then one that does not ask for it: the second
// sequence is coded as a new encoder on the CPU codes it, at another size or the same. Before,
// the GPU frame buffers, the store on them and the GPU estimator of the first sequence stayed
// (they are kept between sequences for a GPU sequence of the same geometry) and coded the
// second: at 96x64 its pictures decoded down to 23.8 dB PSNR-Y against the CPU's 40.2.
TEST(HblEncode, ASequenceWithoutTheGpuLetsGoOfTheEarlierSequencesFrameBuffers) {
  ASSERT_TRUE(RecordingRuntimeLoaded());
  struct Size { int width, height; };
  // Under the sanitizers the second sequence at another size only (a table of encodes).
  for (const Size size : {Size{96, 64}, Size{176, 144}}) {
    if (kOrxSanitizedBuild && size.width == 176) continue;
    const HblSequence cpuSequence{false, false, true, size.width, size.height, 8};
    const HblEncoded cpu = EncodeHblSequences(0, {cpuSequence}).front();
    ASSERT_EQ(HblDecodeEach({&cpu}, "after_cpu").front().pictures, 8);
    for (int mode : {1, 2, 6}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " mode " + std::to_string(mode));
      const std::vector<HblEncoded> both = EncodeHblSequences(mode, {{true, false, true, 176, 144, 8}, cpuSequence});
      ASSERT_EQ(both.size(), 2u);
      EXPECT_EQ(both[0].gpuWord, 1);
      EXPECT_EQ(both[1].stream, cpu.stream);
    }
  }
}

TEST(HblEncode, FailedSearchesFallBackToTheCpuPictureByPicture) {
  ASSERT_TRUE(RecordingRuntimeLoaded());
  const HblEncoded cpu = EncodeHblPan(0);
  for (int mode : {2, 5, 6}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    setenv("GCXSTANDIN_FAIL", "gcxCtxRunProgram=5", 1);
    const HblEncoded failed = EncodeHblPan(mode);
    unsetenv("GCXSTANDIN_FAIL");
    const char* line = mode == 6 ? "MotionEstimation_ZULME2: MotionSearchMYME2 failed\n"
                                 : "MotionEstimation_MYME: pfnStartMotionSearchP failed\n";
    EXPECT_GT(Count(failed.printed, line), 0) << failed.printed;
    EXPECT_EQ(failed.stream, cpu.stream);
  }
}

}  // namespace
}  // namespace orx::venc::test
