/*
 * Builds one CPU device and one software GPU device for the process, with an instance of each
 * kernel on both, and runs a kernel on whichever the caller picks. The constructor does the set-up
 * once and leaves a reason in problem_ if a step fails, which Run then reports instead of running.
 * Run turns planes into device buffers, binds constants, inputs, outputs and domain in that order,
 * and brings GPU results back into the output planes.
 */
#include "tests/venc/gpu/kernel_runner.h"

#include <map>
#include <memory>

#include "tests/support/test_paths.h"
#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/dataflow_kernels.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/dataflow/kernel.h"

namespace orx::test::gpu {
namespace {

using namespace orx::dataflow;

// Both kernel arrays are indexed by kernel id. The object is held by pointer and stays for the
// life of the process, as the kernels are created against the devices beside them.
struct Devices {
  CDataflow cpu;
  CDataflow il;
  CKernel cpuKernels[kDataflowKernelCount];
  CKernel ilKernels[kDataflowKernelCount];
};
Devices* g_devices = nullptr;

}  // namespace

// Rows are packed without padding, so the pitch equals the width. Widening to size_t first keeps
// the product out of 32-bit arithmetic.
Plane::Plane(uint32_t w, uint32_t h, uint32_t f) : width(w), height(h), format(f) {
  bytes.assign(size_t{w} * h * GetDataflowElementSize(f), 0);
}

// A one-float format fills only x; with other formats nothing is read and v stays as constructed.
float4 Plane::F4(uint32_t x, uint32_t y) const {
  float4 v;
  if (format == kDataflowF32x4) std::memcpy(&v, At(x, y), 16);
  else if (format == kDataflowF32x1) std::memcpy(&v.x, At(x, y), 4);
  return v;
}

void Plane::SetF4(uint32_t x, uint32_t y, const float4& v) {
  if (format == kDataflowF32x4) std::memcpy(At(x, y), &v, 16);
  else if (format == kDataflowF32x1) std::memcpy(At(x, y), &v.x, 4);
}

std::string SoftRuntimeFolder() { return BinaryDir() + "/lib/gcx-soft"; }

namespace {
KernelRunner* g_runner = nullptr;
}

KernelRunner& KernelRunner::GetWithConfigWord(uint32_t configWord) {
  if (g_runner == nullptr) g_runner = new KernelRunner(configWord);
  return *g_runner;
}

// After GetWithConfigWord with another word this returns that same runner, so tests that need
// different words need separate processes.
KernelRunner& KernelRunner::Get() { return GetWithConfigWord(kDefaultConfigWord); }

// Valid only once a runner exists, because its constructor allocates g_devices.
CDataflow* KernelRunner::IlDataflow() { return &g_devices->il; }
CDataflow* KernelRunner::CpuDataflow() { return &g_devices->cpu; }

// The steps: a CPU device, the descriptions filled (nothing compiled), the CPU instances; then
// the devices shut, the software runtime loaded, a GPU device, every kernel compiled, the GPU
// instances. The CPU instances need nothing of the device table once created.
KernelRunner::KernelRunner(uint32_t configWord) {
  g_devices = new Devices;
  if (CDataflow::InitDevices(kDataflowDeviceCpu, 0) != 1 || g_devices->cpu.OpenDevice(0) != 0) {
    problem_ = "no CPU device";
    return;
  }
  InitDataflowKernels();
  for (int id = 0; id < kDataflowKernelCount; ++id) {
    CKernelCode* code = GetDataflowKernel(id);
    if (g_devices->cpuKernels[id].Create(&g_devices->cpu, code->GetName(), code, 0) != 0) {
      problem_ = std::string("CPU instance of ") + code->GetName();
      return;
    }
  }
  CDataflow::ShutdownDevices();
  if (gcx::gcxLoadLibrary(SoftRuntimeFolder().c_str(), 0) != 0) {
    problem_ = "the software runtime does not load from " + SoftRuntimeFolder();
    return;
  }
  // Only this set-up receives the word; the CPU one above was given 0.
  if (CDataflow::InitDevices(kDataflowDeviceGcx, configWord) < 1 || g_devices->il.OpenDevice(0) != 0) {
    problem_ = "no software GPU device";
    return;
  }
  // The result is not looked at here: a kernel that failed to compile has no image, so its Create
  // below fails and names it.
  InitDataflowKernels();
  for (int id = 0; id < kDataflowKernelCount; ++id) {
    CKernelCode* code = GetDataflowKernel(id);
    if (g_devices->ilKernels[id].Create(&g_devices->il, code->GetName(), code, 0) != 0) {
      problem_ = std::string("GPU instance of ") + code->GetName() + ": " + g_devices->il.GetErrorText();
      return;
    }
  }
}

int KernelRunner::Run(Device device, const KernelRun& run) {
  lastError_.clear();
  if (!problem_.empty()) {
    lastError_ = problem_;
    return -1;
  }
  const bool il = device == Device::kIl;
  CDataflow& dataflow = il ? g_devices->il : g_devices->cpu;
  CKernel& kernel = il ? g_devices->ilKernels[run.kernel] : g_devices->cpuKernels[run.kernel];
  // Drops the text of an earlier run, so that a failure reports its own.
  dataflow.ClearError();

  // One device buffer per distinct plane, so a plane that is input and output is one buffer.
  std::map<const Plane*, std::unique_ptr<DataflowBuffer>> buffers;
  // On the CPU the buffer points straight at the plane's bytes, so the kernel writes its results
  // in place. On the GPU the plane is copied into an allocated buffer.
  auto bufferOf = [&](const Plane* plane) -> DataflowBuffer* {
    auto& slot = buffers[plane];
    if (slot) return slot.get();
    slot = std::make_unique<DataflowBuffer>();
    DataflowBuffer* b = slot.get();
    if (il) {
      if (dataflow.AllocSysBuffer(b, plane->width, plane->height, plane->format) != 0) return nullptr;
      // Copied row by row because the pitch, counted in elements, may exceed the width. Outputs
      // are uploaded too, so elements the kernel discards come back unchanged.
      for (uint32_t y = 0; y < plane->height; ++y)
        std::memcpy(static_cast<uint8_t*>(b->cpuAddress) + size_t{y} * b->pitch * plane->ElementSize(),
                    plane->At(0, y), size_t{plane->width} * plane->ElementSize());
    } else {
      *b = DataflowBuffer{plane->width, plane->height, plane->format, plane->width, 0,
                          static_cast<uint16_t>(plane->ElementSize()), 0, 0,
                          const_cast<uint8_t*>(plane->bytes.data())};
    }
    return b;
  };
  // A run can name at most 8 inputs and 4 outputs; slots it does not use stay null.
  DataflowBuffer* in[8] = {};
  DataflowBuffer* out[4] = {};
  for (size_t k = 0; k < run.inputs.size(); ++k) in[k] = bufferOf(run.inputs[k]);
  for (size_t k = 0; k < run.outputs.size(); ++k) out[k] = bufferOf(run.outputs[k]);
  int result = 0;
  for (size_t k = 0; k < run.constants.size() && result == 0; ++k) {
    const float4& c = run.constants[k];
    result = kernel.SetConstant(static_cast<int32_t>(k), c.x, c.y, c.z, c.w);
  }
  if (result == 0) result = kernel.SetInputs(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]);
  if (result == 0) result = kernel.SetOutputs(out[0], out[1], out[2], out[3]);
  // Set after the outputs, so that it replaces the default domain, the first output's size.
  if (result == 0 && run.domainSet) kernel.SetDomain(run.domain[0], run.domain[1], run.domain[2], run.domain[3]);
  if (result == 0) result = kernel.Run(0);
  // The results are read through cpuAddress below, so the GPU has to finish first.
  if (result == 0 && il) result = dataflow.WaitForEvent(nullptr);
  if (result != 0) lastError_ = dataflow.GetErrorText();
  if (il) {
    // Every buffer is freed, also after a failure, but only a successful run changes the output
    // planes.
    for (auto& [plane, b] : buffers) {
      if (b->cpuAddress != nullptr && result == 0) {
        // The map holds const planes, so the writable one is found again by its address among the
        // outputs.
        for (size_t k = 0; k < run.outputs.size(); ++k) {
          if (run.outputs[k] != plane) continue;
          Plane* target = run.outputs[k];
          for (uint32_t y = 0; y < target->height; ++y)
            std::memcpy(target->At(0, y),
                        static_cast<const uint8_t*>(b->cpuAddress) + size_t{y} * b->pitch * target->ElementSize(),
                        size_t{target->width} * target->ElementSize());
        }
      }
      dataflow.FreeBuffer(b.get());
    }
  }
  return result;
}

}  // namespace orx::test::gpu
