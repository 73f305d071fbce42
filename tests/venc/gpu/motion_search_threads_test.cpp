// Two encoders' motion searches at once, each on its own thread with its own frame buffers and
// MSAPI context: on one device (the CPU device) and on two (the software runtime with two
// devices). Submits take the process lock, waits do not; each thread's result buffers equal
// those of the same searches run one after the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_paths.h"
#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/fbapi.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/dataflow/msapi.h"

namespace orx::dataflow {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kSearches = 4;

// One encoder's search: its frame buffers on a device, pictures that differ by encoder.
class EncoderSearch {
 public:
  EncoderSearch(int device, int seed) {
    frames_.deviceIndex = device;
    frames_.count = 4;
    frames_.width = kWidth;
    frames_.height = kHeight;
    ok_ = FBAPI_Alloc(&frames_) == 0 && MSAPI_Initialize(&context_, &frames_) == 0;
    if (!ok_) return;
    for (int slot = 0; slot < frames_.count; ++slot) {
      uint8_t* base = FBAPI_GetBuffer(&frames_, slot) + frames_.lumaOrigin;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          base[static_cast<size_t>(y) * frames_.pitch + x] =
              static_cast<uint8_t>(((x + 3 * slot) * (y + seed) * 7 + seed * 13) >> 2);
    }
  }
  ~EncoderSearch() {
    if (context_.search != nullptr) MSAPI_Shutdown(&context_);
    if (frames_.buffers != nullptr) FBAPI_Free(&frames_);
  }
  bool Ok() const { return ok_; }

  // P searches alternating current and reference slots; every result buffer appended.
  std::vector<uint16_t> Run() {
    std::vector<uint16_t> out;
    for (int i = 0; i < kSearches; ++i) {
      const int current = i & 1;
      if (MSAPI_Submit_MPEG2_PFrame(&context_, current, current + 2, 1 - current, 3 - current) != 0) return {};
      if (MSAPI_WaitForCompletion(&context_, nullptr) != 0) return {};
      for (int r = 0; r < context_.mbRows; ++r) {
        const uint16_t* row = context_.resultP + static_cast<size_t>(r) * context_.resultPitch * 4;
        out.insert(out.end(), row, row + context_.mbColumns * 4);
      }
    }
    return out;
  }

 private:
  FbapiFrameBuffers frames_{};
  MsapiContext context_{};
  bool ok_ = false;
};

// Both encoders' results, first one after the other, then on two threads at once.
void ExpectConcurrentEqualsSequential(int deviceA, int deviceB) {
  EncoderSearch a(deviceA, 1);
  EncoderSearch b(deviceB, 2);
  ASSERT_TRUE(a.Ok());
  ASSERT_TRUE(b.Ok());
  const std::vector<uint16_t> aAlone = a.Run();
  const std::vector<uint16_t> bAlone = b.Run();
  ASSERT_FALSE(aAlone.empty());
  ASSERT_FALSE(bAlone.empty());
  std::vector<uint16_t> aTogether;
  std::vector<uint16_t> bTogether;
  std::thread first([&] { aTogether = a.Run(); });
  std::thread second([&] { bTogether = b.Run(); });
  first.join();
  second.join();
  EXPECT_TRUE(aTogether == aAlone);
  EXPECT_TRUE(bTogether == bAlone);
}

TEST(DataflowSearchThreads, TwoEncodersSearchAtOnceOnOneDevice) {
  ASSERT_EQ(FBAPI_Initialize(kDataflowDeviceCpu, 0), 1);
  MSAPI_LibInit();
  ExpectConcurrentEqualsSequential(0, 0);
  FBAPI_Shutdown();
}

TEST(DataflowSearchThreads, TwoEncodersSearchAtOnceOnTwoDevices) {
  setenv("ORX_GCX_SOFT_DEVICES", "2", 1);
  ASSERT_EQ(gcx::gcxLoadLibrary((orx::test::BinaryDir() + "/lib/gcx-soft").c_str(), 0), 0);
  ASSERT_EQ(FBAPI_Initialize(kDataflowDeviceGcx, 0), 2);
  MSAPI_LibInit();
  ExpectConcurrentEqualsSequential(0, 1);
  ExpectConcurrentEqualsSequential(1, 1);
  FBAPI_Shutdown();
}

}  // namespace
}  // namespace orx::dataflow
