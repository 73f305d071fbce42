// Whole encodes whose macroblock core is the MMX or the integer-SSE class, built from the
// feature word of a processor presented with only MMX, or MMX and SSE. MPEG-2: each stream
// decodes with ffmpeg to the encoder's reconstruction, and the pictures stay within 0.3 dB of
// the same encode with the running class (the classes differ only in documented ways: the MMX
// class codes every inter block, the integer-SSE class decides chroma pairs by quantisation
// only). H.264 with the integer-SSE class: the stream decodes strictly and exactly to the
// reconstruction (its own intra 4x4 decision, transforms and deblocking filter included).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/cpuid.h"
#include "tests/support/orx_test.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "venc/dsp/core_factories.h"
#include "venc/dsp/cpu_features.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/mbenc/h264_encoder.h"

namespace orx::venc::test {
namespace {

// The MPEG-2 encoder with its core built from a given feature word.
class CoreWordMpeg2Encoder : public CMBEncoder_MPEG2 {
 public:
  explicit CoreWordMpeg2Encoder(uint32_t word) : word_(word) {}

 protected:
  bool CreateCore(dsp::CMBCore** core) override { return dsp::CreateMBCore(core, word_); }

 private:
  uint32_t word_;
};

// The H.264 encoder with its core built from a given feature word.
class CoreWordH264Encoder : public CMBEncoder_H264 {
 public:
  explicit CoreWordH264Encoder(uint32_t word) : word_(word) {}

 protected:
  bool CreateCore(dsp::CMBCore** core) override { return dsp::CreateMBCore(core, word_); }

 private:
  uint32_t word_;
};

// The word DetectCpuFeatures answers for a processor whose leaf 1 EDX holds `edx`.
uint32_t PresentedWord(uint32_t edx) {
  platform::SetCpuidTable({{1, 0, {0x600, 0, 0, edx}}});
  const uint32_t word = dsp::DetectCpuFeatures();
  platform::SetCpuidTable({});
  return word;
}

struct CoreRun {
  const char* name;
  uint32_t word;
  double lowestPsnr = 0;
  size_t bytes = 0;
};

TEST(OlderCoresEncode, Mpeg2StreamsDecodeAndStayNearTheRunningClass) {
  ORX_RELEASE_ONLY();
  constexpr uint32_t kMmxBit = 1u << 23, kSseBit = 1u << 25;
  std::vector<CoreRun> runs = {
      {"MMX", PresentedWord(kMmxBit)},
      {"XMM", PresentedWord(kMmxBit | kSseBit)},
      {"XMM2", dsp::kCpuMmx | dsp::kCpuIntegerSse | dsp::kCpuSse | dsp::kCpuSse2},
  };
  ASSERT_EQ(runs[0].word, 0x01u);
  ASSERT_EQ(runs[1].word, 0x0Du);
  for (CoreRun& c : runs) {
    SCOPED_TRACE(c.name);
    EncodeSetup setup = MakeSetup(CODEC_MPEG2, 720, 576, 15, 15, 3, 4);
    const uint32_t word = c.word;
    bool builtAsAsked = false;
    setup.makeEncoder = [word]() -> std::unique_ptr<CMBEncoder_MPEG1> {
      return std::make_unique<CoreWordMpeg2Encoder>(word);
    };
    setup.afterPicture = [&builtAsAsked, word](PlannedPicture&, CMBEncoder& encoder) {
      const dsp::CMBCore* core = encoder.GetCore();
      const bool mmx = dynamic_cast<const dsp::CMBCoreXMM*>(core) == nullptr &&
                       dynamic_cast<const dsp::CMBCoreMMX*>(core) != nullptr;
      const bool xmm = dynamic_cast<const dsp::CMBCoreXMM*>(core) != nullptr &&
                       dynamic_cast<const dsp::CMBCoreXMM2*>(core) == nullptr;
      builtAsAsked = word == 0x01 ? mmx : word == 0x0D ? xmm : !mmx && !xmm;
    };
    const EncodeRun run = RunEncode(setup);
    ASSERT_TRUE(run.initialised);
    EXPECT_TRUE(builtAsAsked);
    CheckDecodesToReconstruction(run, std::string("older_cores_") + c.name, 45.0);
    c.lowestPsnr = LowestSourcePsnr(run);
    c.bytes = run.stream.size();
    std::printf("%s core: %zu bytes, lowest luma PSNR against the source %.2f dB\n", c.name,
                c.bytes, c.lowestPsnr);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(runs[static_cast<size_t>(i)].lowestPsnr, runs[2].lowestPsnr, 0.3) << runs[i].name;
  }
}

// Short enough for the sanitizer runs: CIF, 12 pictures, IBBP.
TEST(OlderCoresEncode, H264WithTheIntegerSseCoreDecodesExactlyToItsReconstruction) {
  constexpr uint32_t kMmxBit = 1u << 23, kSseBit = 1u << 25;
  const uint32_t word = PresentedWord(kMmxBit | kSseBit);
  ASSERT_EQ(word, 0x0Du);
  EncodeSetup setup = MakeSetup(CODEC_H264, 352, 288, 12, 12, 3, 14);
  setup.plan.closedGops = true;
  bool integerSse = true;
  setup.makeEncoder = [word]() -> std::unique_ptr<CMBEncoder> { return std::make_unique<CoreWordH264Encoder>(word); };
  setup.afterPicture = [&integerSse](PlannedPicture&, CMBEncoder& encoder) {
    const dsp::CMBCore* core = encoder.GetCore();
    integerSse = integerSse && dynamic_cast<const dsp::CMBCoreXMM*>(core) != nullptr &&
                 dynamic_cast<const dsp::CMBCoreXMM2*>(core) == nullptr;
  };
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  ASSERT_FALSE(run.stream.empty());
  EXPECT_TRUE(integerSse);
  CheckDecodesToReconstruction(run, "older_cores_h264_XMM", 0, true);
  std::printf("XMM core, H.264: %zu bytes, lowest luma PSNR against the source %.2f dB\n", run.stream.size(),
              LowestSourcePsnr(run));
}

}  // namespace
}  // namespace orx::venc::test
