// The dataflow motion search through MSAPI, on the CPU device (mode 0, no runtime) and on the
// software GCX runtime loaded in this process: a smooth random picture shifted by known whole
// and half samples is found again, both devices give the same result buffers, the kernel
// constants follow the picture size, and the MSAPI edge cases and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "tests/support/test_paths.h"
#include "venc/common/dataflow_hooks.h"
#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/fbapi.h"
#include "venc/gpu/dataflow/motion_search.h"
#include "venc/gpu/dataflow/msapi.h"

namespace orx::dataflow {
namespace {

struct Shift {
  int x2, y2;  // half samples
};

// A smooth random texture: random samples box-blurred twice, so that the decimated pictures of
// the pyramid still match where the full pictures do.
std::vector<uint8_t> Texture(int w, int h, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int> a(static_cast<size_t>(w) * h);
  for (int& v : a) v = static_cast<int>(random() % 256);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int> b(a.size());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int sum = 0, n = 0;
        for (int dy = -2; dy <= 2; ++dy) {
          for (int dx = -2; dx <= 2; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
            sum += a[static_cast<size_t>(yy) * w + xx];
            ++n;
          }
        }
        b[static_cast<size_t>(y) * w + x] = sum / n;
      }
    }
    a.swap(b);
  }
  // Stretch the contrast back.
  std::vector<uint8_t> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(std::clamp((a[i] - 128) * 6 + 128, 0, 255));
  return out;
}

// The reference sampled at (x + s.x2 / 2, y + s.y2 / 2) with half-sample averaging, as a
// picture whose vector to the reference is s.
uint8_t Sample(const std::vector<uint8_t>& ref, int w, int h, int x2, int y2) {
  auto at = [&](int x, int y) {
    return int{ref[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]};
  };
  const int x = x2 >> 1, y = y2 >> 1, fx = x2 & 1, fy = y2 & 1;
  return static_cast<uint8_t>((at(x, y) + at(x + fx, y) + at(x, y + fy) + at(x + fx, y + fy) + 2) >> 2);
}

class Search {
 public:
  // mode 0: the CPU device; mode 1: the software runtime (loaded by the caller).
  Search(int mode, int w, int h, int count = 4) : w_(w), h_(h) {
    ok_ = FBAPI_Initialize(mode, 0) >= 1;
    if (!ok_) return;
    MSAPI_LibInit();
    frames_.deviceIndex = 0;
    frames_.count = count;
    frames_.width = w;
    frames_.height = h;
    ok_ = FBAPI_Alloc(&frames_) >= 0;
  }
  ~Search() {
    if (context_.search != nullptr) MSAPI_Shutdown(&context_);
    if (frames_.buffers != nullptr) FBAPI_Free(&frames_);
    FBAPI_Shutdown();
  }
  bool Ready() const { return ok_; }
  int Init() {
    std::memset(&context_, 0, sizeof(context_));
    return MSAPI_Initialize(&context_, &frames_);
  }
  void Put(int slot, const std::vector<uint8_t>& picture) {
    uint8_t* base = FBAPI_GetBuffer(&frames_, slot) + frames_.lumaOrigin;
    for (int y = 0; y < h_; ++y) std::memcpy(base + static_cast<size_t>(y) * frames_.pitch, &picture[y * w_], w_);
  }
  // One result element: cost, x, y.
  void Entry(const uint16_t* result, int c, int r, int* cost, int* x, int* y) const {
    const uint16_t* e = result + (static_cast<size_t>(r) * context_.resultPitch + c) * 4;
    *cost = e[1];
    *x = static_cast<int16_t>(e[2]);
    *y = static_cast<int16_t>(e[3]);
  }
  std::vector<uint16_t> Copy(const uint16_t* result) const {
    std::vector<uint16_t> out;
    for (int r = 0; r < context_.mbRows; ++r)
      out.insert(out.end(), result + static_cast<size_t>(r) * context_.resultPitch * 4,
                 result + (static_cast<size_t>(r) * context_.resultPitch + context_.mbColumns) * 4);
    return out;
  }

  MsapiContext context_{};
  FbapiFrameBuffers frames_{};

 private:
  int w_, h_;
  bool ok_ = false;
};

// Collects the GPU layer's log lines while it lives.
class LogLines {
 public:
  LogLines() {
    Lines().clear();
    g_dataflow_log_callback.store([](const char* text) { Lines().emplace_back(text); });
  }
  ~LogLines() { g_dataflow_log_callback.store(nullptr); }
  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : Lines()) n += l.find(line) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};

const Shift kShifts[] = {{0, 0}, {6, -4}, {-11, 2}, {14, 9}};

// Runs the shift table on one device: P searches (slot 0 against slot 1) and B searches (slot
// 2 against slot 1), the interior macroblocks checked; answers the result buffers.
std::vector<std::vector<uint16_t>> RunShifts(int mode) {
  constexpr int w = 176, h = 144;
  std::vector<std::vector<uint16_t>> results;
  Search s(mode, w, h);
  EXPECT_TRUE(s.Ready());
  if (!s.Ready()) return results;
  EXPECT_EQ(s.Init(), 0);
  const std::vector<uint8_t> ref = Texture(w, h, 7);
  s.Put(1, ref);
  for (const Shift& shift : kShifts) {
    std::vector<uint8_t> cur(ref.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) cur[static_cast<size_t>(y) * w + x] = Sample(ref, w, h, 2 * x + shift.x2, 2 * y + shift.y2);
    s.Put(0, cur);
    s.Put(2, cur);
    EXPECT_EQ(MSAPI_Submit_MPEG2_PFrame(&s.context_, 0, 3, 1, 1), 0);
    EXPECT_EQ(MSAPI_WaitForCompletion(&s.context_, nullptr), 0);
    // The B search uploads its current picture itself (no P search of slot 2 ran before it,
    // as for a B picture that leads a closed GOP).
    EXPECT_EQ(MSAPI_Submit_MPEG2_BFrame(&s.context_, 2, 3, 0, 0, 1, 1), 0);
    EXPECT_EQ(MSAPI_WaitForCompletion(&s.context_, nullptr), 0);
    for (const uint16_t* result : {s.context_.resultP, s.context_.resultB}) {
      int found = 0, interior = 0;
      for (int r = 1; r < s.context_.mbRows - 1; ++r) {
        for (int c = 1; c < s.context_.mbColumns - 1; ++c) {
          int cost, x, y;
          s.Entry(result, c, r, &cost, &x, &y);
          ++interior;
          if (x == shift.x2 && y == shift.y2 && cost < 16 * 16 * 2) ++found;
        }
      }
      EXPECT_GE(found * 100, interior * 85) << "shift (" << shift.x2 << ", " << shift.y2 << ") mode " << mode;
      results.push_back(s.Copy(result));
    }
  }
  return results;
}

std::string SoftRuntimeFolder() { return orx::test::BinaryDir() + "/lib/gcx-soft"; }

// Mode 0 first (no runtime), then the software runtime: the same vectors on both, equal buffers.
TEST(DataflowMotionSearch, ShiftedPicturesGiveTheirVectorsOnBothDevicesAlike) {
  const auto cpu = RunShifts(kDataflowDeviceCpu);
  ASSERT_EQ(gcx::gcxLoadLibrary(SoftRuntimeFolder().c_str(), 0), 0);
  const auto gpu = RunShifts(kDataflowDeviceGcx);
  ASSERT_EQ(cpu.size(), gpu.size());
  for (size_t i = 0; i < cpu.size(); ++i) EXPECT_TRUE(cpu[i] == gpu[i]) << "buffer " << i;
}

TEST(DataflowMotionSearch, ConstantsFollowThePictureSize) {
  struct Row {
    int w, h, c, r;
    float select4x4[2], select8x8[2], select16[2];
  };
  const Row rows[] = {
      {720, 576, 45, 36, {176, 140}, {704, 560}, {704, 560}},
      {1440, 1080, 90, 68, {356, 268}, {1424, 1072}, {1424, 1064}},
  };
  for (const Row& row : rows) {
    Search s(kDataflowDeviceCpu, row.w, row.h, 2);
    ASSERT_TRUE(s.Ready());
    ASSERT_EQ(s.Init(), 0);
    EXPECT_EQ(s.context_.mbColumns, row.c);
    EXPECT_EQ(s.context_.mbRows, row.r);
    EXPECT_GE(s.context_.resultPitch, row.c);
    int p[4];
    s.context_.search->GetSearchParams(&p[0], &p[1], &p[2], &p[3]);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{3, 2, 7, 0}));
    EXPECT_EQ((std::vector<int>(s.context_.searchParams, s.context_.searchParams + 4)),
              (std::vector<int>{3, 2, 7, 0}));
    // Constant 0 of each instance that has one.
    struct Expected {
      const char* name;
      float x, y, z, w;
    };
    const Expected expected[] = {
        {"kiMemCpy", 0, 0, 0, 0},
        {"kiMvSelect4x4", row.select4x4[0], row.select4x4[1], 0, 0},
        {"kiSad4x4Of8x8S_LT", -1, -1, 0.5f, 0.5f},
        {"kiSad4x4Of8x8S_RT", 1, -1, 0.5f, 0.5f},
        {"kiSad4x4Of8x8S_LB", -1, 1, 0.5f, 0.5f},
        {"kiSad4x4Of8x8S_RB", 1, 1, 0.5f, 0.5f},
        {"kiMvSelect8x8", row.select8x8[0], row.select8x8[1], 0, 0},
        {"kiMvSelect16x16D", row.select16[0], row.select16[1], 0, 0},
        {"kiMvSelect16x16B", row.select16[0], row.select16[1], 0, 0},
    };
    for (const Expected& e : expected) {
      const CKernel* k = s.context_.search->FindKernel(e.name);
      ASSERT_NE(k, nullptr) << e.name;
      const float4& c = k->GetConstant(0);
      EXPECT_EQ((std::vector<float>{c.x, c.y, c.z, c.w}), (std::vector<float>{e.x, e.y, e.z, e.w}))
          << e.name << " at " << row.w << "x" << row.h;
    }
  }
}

// MSAPI's edge cases and the refusals that keep the search inside its slot arrays.
TEST(DataflowMotionSearch, MsapiEdgeCasesAndRefusals) {
  Search s(kDataflowDeviceCpu, 64, 48, 4);
  ASSERT_TRUE(s.Ready());
  MsapiContext empty{};
  FbapiFrameBuffers none = s.frames_;
  none.buffers = nullptr;
  {
    LogLines lines;
    EXPECT_EQ(MSAPI_Initialize(&empty, &none), -1);
    EXPECT_EQ(lines.Count("CMotionSearch::Initialize() frame buffer not initialized"), 1);
  }
  EXPECT_EQ(empty.search, nullptr);
  EXPECT_EQ(MSAPI_Submit_MPEG2_PFrame(&empty, 0, 1, 2, 2), -1);
  EXPECT_EQ(MSAPI_WaitForCompletion(&empty, nullptr), -1);
  EXPECT_EQ(MSAPI_Shutdown(&empty), -1);

  // A set of more than 16 frames is refused, nothing left behind.
  FbapiFrameBuffers many = s.frames_;
  many.count = 17;
  EXPECT_EQ(MSAPI_Initialize(&empty, &many), -1);
  EXPECT_EQ(empty.search, nullptr);

  ASSERT_EQ(s.Init(), 0);
  EXPECT_EQ(MSAPI_Submit_MPEG2_IFrame(&s.context_, 0, 1), 0);
  EXPECT_EQ(MSAPI_WaitForCompletion(&s.context_, nullptr), 0);
  // Slots outside the set.
  EXPECT_EQ(MSAPI_Submit_MPEG2_PFrame(&s.context_, 4, 1, 2, 2), -1);
  EXPECT_EQ(MSAPI_Submit_MPEG2_PFrame(&s.context_, 0, 16, 2, 2), -1);
  EXPECT_EQ(MSAPI_Submit_MPEG2_BFrame(&s.context_, 0, 1, 2, 2, -1, 2), -1);
  EXPECT_EQ(MSAPI_Submit_MPEG2_PFrame(&s.context_, 0, 1, 2, 2), 0);
  EXPECT_EQ(MSAPI_WaitForCompletion(&s.context_, nullptr), 0);
  EXPECT_EQ(MSAPI_Shutdown(&s.context_), 0);
  EXPECT_EQ(MSAPI_Shutdown(&s.context_), -1);
}

// (0, 0, 0, 0): no pyramid, no refinement: the search copies the P result buffer to its field
// and back, so what the caller left there comes back unchanged.
TEST(DataflowMotionSearch, ZeroParametersCopyTheResultBufferBack) {
  Search s(kDataflowDeviceCpu, 64, 48, 4);
  ASSERT_TRUE(s.Ready());
  ASSERT_EQ(s.Init(), 0);
  std::memset(s.context_.searchParams, 0, sizeof(s.context_.searchParams));
  for (int r = 0; r < s.context_.mbRows; ++r) {
    for (int c = 0; c < s.context_.mbColumns; ++c) {
      uint16_t* e = s.context_.resultP + (static_cast<size_t>(r) * s.context_.resultPitch + c) * 4;
      e[1] = static_cast<uint16_t>(100 + c);
      e[2] = static_cast<uint16_t>(2 * c - 3);
      e[3] = static_cast<uint16_t>(r - 1);
    }
  }
  const std::vector<uint16_t> before = s.Copy(s.context_.resultP);
  ASSERT_EQ(MSAPI_Submit_MPEG2_PFrame(&s.context_, 0, 1, 2, 2), 0);
  ASSERT_EQ(MSAPI_WaitForCompletion(&s.context_, nullptr), 0);
  const std::vector<uint16_t> after = s.Copy(s.context_.resultP);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); i += 4) {
    EXPECT_EQ(before[i + 2], after[i + 2]) << i / 4;
    EXPECT_EQ(before[i + 3], after[i + 3]) << i / 4;
  }
}

}  // namespace
}  // namespace orx::dataflow
