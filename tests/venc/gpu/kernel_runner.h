#pragma once
// Runs a dataflow kernel in this process the two ways the system can: through its CPU form on a
// CPU device, and as its IL text compiled by the software GCX runtime on a GPU device. Planes
// are host images in a dataflow format; a run copies them into the device's buffers and the
// outputs back, so both ways can be compared byte for byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "venc/gpu/dataflow/dataflow_buffer.h"
#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/emu/il_math.h"

namespace orx::test::gpu {

using dataflow::float4;

struct Plane {
  uint32_t width = 0, height = 0, format = 0;
  std::vector<uint8_t> bytes;

  Plane() = default;
  Plane(uint32_t w, uint32_t h, uint32_t f);
  uint32_t ElementSize() const { return dataflow::GetDataflowElementSize(format); }
  uint8_t* At(uint32_t x, uint32_t y) { return bytes.data() + (size_t{y} * width + x) * ElementSize(); }
  const uint8_t* At(uint32_t x, uint32_t y) const { return bytes.data() + (size_t{y} * width + x) * ElementSize(); }
  // Format 0: one sample; format 3: four words; formats 6 and 7: floats.
  uint8_t U8(uint32_t x, uint32_t y) const { return *At(x, y); }
  void SetU8(uint32_t x, uint32_t y, uint8_t v) { *At(x, y) = v; }
  float4 F4(uint32_t x, uint32_t y) const;
  void SetF4(uint32_t x, uint32_t y, const float4& v);
  void Words(uint32_t x, uint32_t y, uint16_t out[4]) const { std::memcpy(out, At(x, y), 8); }
  void SetWords(uint32_t x, uint32_t y, const uint16_t w[4]) { std::memcpy(At(x, y), w, 8); }
};

enum class Device { kCpu, kIl };

struct KernelRun {
  int kernel = 0;                      // DataflowKernelId
  std::vector<float4> constants;       // cb0[0] ..
  std::vector<const Plane*> inputs;    // i0 ..
  std::vector<Plane*> outputs;         // o0 .. (their contents stay where an element is discarded)
  bool domainSet = false;
  int32_t domain[4] = {0, 0, 0, 0};   // x, y, width, height (else the first output's size)
};

// The process-wide runner: a CPU device with an instance of every kernel, then the software
// runtime loaded through the binding, its device opened and every kernel compiled for it.
class KernelRunner {
 public:
  static KernelRunner& Get();
  // Empty when both ways are ready, else why not.
  const std::string& Problem() const { return problem_; }
  // 0 on success, else -1 (the dataflow's error text in LastError()).
  int Run(Device device, const KernelRun& run);
  std::string LastError() const { return lastError_; }
  // The GPU device of the software runtime (for tests that drive a kernel themselves).
  dataflow::CDataflow* IlDataflow();
  // The CPU device.
  dataflow::CDataflow* CpuDataflow();
  // The configuration word the runner's set-up used.
  static constexpr uint32_t kDefaultConfigWord = 0;
  // The first call decides the word for the process: InitDataflowKernels sees it on the set-up
  // that compiles (a word with a search range rewrites MvSelect4x4 for the process).
  static KernelRunner& GetWithConfigWord(uint32_t configWord);

 private:
  explicit KernelRunner(uint32_t configWord);
  std::string problem_;
  std::string lastError_;
};

// The software runtime's folder in this build.
std::string SoftRuntimeFolder();

}  // namespace orx::test::gpu
