// The dataflow motion search through MSAPI: one P search per picture (current and reference
// slots alternate, so every search uploads its pictures and builds their pyramids, as in an
// encode) at 352x288 and 720x576, first on the CPU device (mode 0, the kernels' CPU forms),
// then on the software GCX runtime, in the same run. The closing table gives the time per
// picture and GPU / CPU; the target is at most 4. Then a whole 720x576 MPEG-2 encode (N 15, M 3)
// on the GPU path over the software runtime against the same encode on the CPU path (no target:
// the emulated GPU is not meant to beat the encoder's SIMD search).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/common/settings_fixture.h"
#include "venc/core/video_encoder.h"
#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/fbapi.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/dataflow/msapi.h"

namespace {

using namespace orx::dataflow;

struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{352, 288}, {720, 576}};

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_dataflow_search: %s failed\n", what);
    std::exit(1);
  }
}

// Milliseconds per P search on the device of the mode.
double TimeSearch(int mode, Size size, int pictures) {
  Require(FBAPI_Initialize(mode, 0) >= 1, "FBAPI_Initialize");
  MSAPI_LibInit();
  FbapiFrameBuffers frames{};
  frames.count = 4;
  frames.width = size.w;
  frames.height = size.h;
  Require(FBAPI_Alloc(&frames) >= 0, "FBAPI_Alloc");
  std::mt19937 random(5);
  for (int i = 0; i < frames.count; ++i) {
    uint8_t* base = FBAPI_GetBuffer(&frames, i) + frames.lumaOrigin;
    for (int y = 0; y < size.h; ++y)
      for (int x = 0; x < size.w; ++x)
        base[static_cast<size_t>(y) * frames.pitch + x] = static_cast<uint8_t>((3 * (x + 2 * i) + 2 * y) % 200 + random() % 16);
  }
  MsapiContext context{};
  Require(MSAPI_Initialize(&context, &frames) == 0, "MSAPI_Initialize");
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < pictures; ++p) {
    const int current = p & 1;
    const int reference = 1 - current;
    Require(MSAPI_Submit_MPEG2_PFrame(&context, current, current + 2, reference, reference + 2) == 0, "submit");
    Require(MSAPI_WaitForCompletion(&context, nullptr) == 0, "wait");
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  MSAPI_Shutdown(&context);
  FBAPI_Free(&frames);
  FBAPI_Shutdown();
  return ms / pictures;
}

// Milliseconds per picture of a whole 720x576 encode of a panning picture, on the GPU path
// when gpu is set (the runtime must be loaded), else on the CPU path.
double TimeEncode(bool gpu, int pictures) {
  using namespace orx::venc;
  constexpr int w = 720, h = 576;
  IMPEGVideoEncoder* made = nullptr;
  Require(NewMPEGVideoEncoder(&made, 0), "NewMPEGVideoEncoder");
  auto* video = static_cast<CVideoEncoder*>(made);
  if (gpu) Require(video->EnableGpu(1), "EnableGpu");
  test::CollectingBitStream out;
  EncoderSettings s = test::Mpeg2Settings(w, h, 3, 6000000);
  s.anchorDistance = 3;
  if (gpu) s.workerFlags |= WORKER_GPU;
  s.bitStream = &out;
  Require(video->Configure(&s) && video->Open(), "opening the encoder");
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2, 128);
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < pictures; ++f) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int u = x + 3 * f, v = y + f;
        frame[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((u * u / 7 + v * v / 5 + (u ^ v)) & 255);
      }
    EncodeFrameRequest request{};
    request.data = frame.data();
    request.fourcc = FOURCC_I420;
    request.width = w;
    request.height = h;
    request.timeStamp = 40 * f;
    Require(video->EncodeFrame(&request) == 1, "EncodeFrame");
  }
  video->Finish();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  int32_t statistics[5] = {};
  video->GetStatistics(statistics);
  Require(!gpu || statistics[4] == 1, "the GPU search (it fell back to the CPU)");
  video->Close();
  video->Release();
  return ms / pictures;
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::atoi(argv[1]) : 20;
  double cpu[2], gpu[2];
  for (int i = 0; i < 2; ++i) cpu[i] = TimeSearch(kDataflowDeviceCpu, kSizes[i], pictures);
  const double cpuEncode = TimeEncode(false, 2 * pictures);
  Require(orx::gcx::gcxLoadLibrary(ORX_GCX_SOFT_FOLDER, 0) == 0, "loading the software runtime");
  for (int i = 0; i < 2; ++i) gpu[i] = TimeSearch(kDataflowDeviceGcx, kSizes[i], pictures);
  const double gpuEncode = TimeEncode(true, 2 * pictures);
  std::printf("%-10s %14s %14s %10s\n", "size", "CPU forms ms", "software ms", "ratio");
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    const double ratio = gpu[i] / cpu[i];
    ok = ok && ratio <= 4.0;
    std::printf("%4dx%-5d %14.2f %14.2f %9.2fx\n", kSizes[i].w, kSizes[i].h, cpu[i], gpu[i], ratio);
  }
  std::printf("target: software runtime at most 4x the CPU forms: %s\n", ok ? "met" : "missed");
  std::printf("720x576 encode ms/picture: CPU path %.2f, GPU path (software runtime) %.2f, ratio %.2fx (no target)\n",
              cpuEncode, gpuEncode, gpuEncode / cpuEncode);
  return 0;
}
