#pragma once
// CKernel: one use of a dataflow kernel in one CDataflow device context: the loaded module, up
// to 8 constants (uploaded into the constant buffer "cb0" when set), the input and output
// buffers and the domain, the rectangle of output elements to compute. Run queues the program
// on the GPU without waiting, or, on a CPU device or when asked, computes the same result on
// the CPU through the kernel's CPU form. Every failure goes through the dataflow's LogError
// and answers -1.
#include <cstdint>

#include "platform/gcx/gcx_api.h"
#include "venc/gpu/dataflow/dataflow_buffer.h"
#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/emu/il_math.h"
#include "venc/gpu/dataflow/kernel_code.h"

namespace orx::dataflow {

inline constexpr uint32_t kKernelRunOnCpu = 1;  // Run flags bit 0

class CKernel {
 public:
  CKernel();

  int32_t Create(CDataflow* dataflow, const char* name, CKernelCode* code, uint32_t statisticsFlags);
  int32_t Destroy();
  int32_t SetConstant(int32_t i, float x, float y, float z, float w);
  // Needed only for a domain other than the first output's whole size: SetOutputs resets it.
  int32_t SetDomain(int32_t x, int32_t y, int32_t width, int32_t height);
  // Buffers in argument order; nulls anywhere are skipped, and the rest must number exactly the
  // kernel's inputs (outputs).
  int32_t SetInputs(DataflowBuffer* i0, DataflowBuffer* i1 = nullptr, DataflowBuffer* i2 = nullptr,
                    DataflowBuffer* i3 = nullptr, DataflowBuffer* i4 = nullptr, DataflowBuffer* i5 = nullptr,
                    DataflowBuffer* i6 = nullptr, DataflowBuffer* i7 = nullptr);
  int32_t SetOutputs(DataflowBuffer* o0, DataflowBuffer* o1 = nullptr, DataflowBuffer* o2 = nullptr,
                     DataflowBuffer* o3 = nullptr);
  // flags: kKernelRunOnCpu computes on the CPU even on a GPU device.
  int32_t Run(uint32_t flags);

  const char* GetName() const { return name_; }
  CKernelCode* GetCode() const { return code_; }
  CDataflow* GetDataflow() const { return dataflow_; }
  int32_t GetDeviceType() const { return deviceType_; }
  const int32_t* GetDomain() const { return domain_; }
  const DataflowBuffer& GetConstantBuffer() const { return cb0_; }
  // The value last set for constant i (zero when never set); i must lie in 0..kKernelMaxConstants-1.
  const float4& GetConstant(int32_t i) const { return constants_[i]; }
  bool IsGpuKernel() const { return deviceType_ == kDataflowDeviceGcx; }

 private:
  // Gathers the non-null buffers; their count, or -1 when more than the array holds.
  static int32_t Gather(DataflowBuffer* const* given, int32_t count, DataflowBuffer** gathered);
  // Binds gathered buffers to the program symbols prefix0.. (GPU) or the slots from firstSlot (CPU).
  int32_t Bind(DataflowBuffer* const* buffers, int32_t count, char prefix, int32_t firstSlot);
  int32_t RunOnCpu();
  // Gives back the module and constant buffer of a creation that failed part-way; -1.
  int32_t Abandon();

  CDataflow* dataflow_;
  const char* name_;
  CKernelCode* code_;
  int32_t domain_[4];  // x, y, width, height
  int32_t deviceType_;
  float4 constants_[kKernelMaxConstants];
  uint8_t constantSet_[kKernelMaxConstants];
  gcx::GcxModule module_;
  gcx::GcxFunction function_;
  DataflowBuffer cb0_;
};

// Formats into a 1024-byte text (longer texts are cut) and sends it to DataflowLog.
void KernelLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orx::dataflow
