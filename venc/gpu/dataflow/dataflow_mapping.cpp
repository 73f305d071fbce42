// CDataflow's mapping operations: they prepare a GPU kernel for a run on the CPU by mapping its
// buffers into the emulation's texture slots (inputs 0..7, outputs 8..11).
#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/emu/texture.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/dataflow/kernel.h"

namespace orx::dataflow {
namespace {

// Packs the non-null buffers to the front in their given order, so texture slots are filled
// without gaps: (a, null, b) gives a, b and 2, and b lands in slot 1. Entries from the returned
// count on stay uninitialised and must not be read.
template <size_t N>
int32_t GatherBuffers(DataflowBuffer* const (&given)[N], DataflowBuffer* (&gathered)[N]) {
  int32_t n = 0;
  for (DataflowBuffer* b : given)
    if (b != nullptr) gathered[n++] = b;
  return n;
}

void BindMapped(int32_t slot, DataflowBuffer* b, void* address) {
  emu::texture_setup(slot, static_cast<int32_t>(b->pitch), static_cast<int32_t>(b->height),
                     static_cast<int32_t>(b->format), address);
}

}  // namespace

// Only a GPU kernel's buffers are mapped and bound; for other kernels this just hands the inputs
// to SetInputs.
int32_t CDataflow::MapI(CKernel* kernel, DataflowBuffer* i0, DataflowBuffer* i1, DataflowBuffer* i2,
                        DataflowBuffer* i3, DataflowBuffer* i4, DataflowBuffer* i5, DataflowBuffer* i6,
                        DataflowBuffer* i7) {
  DataflowBuffer* const given[8] = {i0, i1, i2, i3, i4, i5, i6, i7};
  DataflowBuffer* inputs[8];
  const int32_t n = GatherBuffers(given, inputs);
  if (kernel->IsGpuKernel()) {
    // Queued GPU work may still be using these buffers, so it has to finish before the CPU gets
    // their addresses. A failed wait returns before anything is mapped.
    if (WaitForEvent(nullptr) != 0) return -1;
    for (int32_t j = 0; j < n; ++j) {
      void* address = nullptr;
      // The mapping also writes the buffer's pitch, which BindMapped reads, so the bind has to
      // come second.
      if (gcx::gcxResMap(&address, &inputs[j]->pitch, inputs[j]->resource, 0) != 0) {
        LogError("CDataflow::MapI() gcxResMap() failed");
        return -1;
      }
      BindMapped(j, inputs[j], address);
    }
  }
  // The kernel gets the arguments as given, nulls included; only the texture slots use the packed
  // order.
  return kernel->SetInputs(i0, i1, i2, i3, i4, i5, i6, i7);
}

// Has no wait of its own: MapI's wait covers the outputs too when the inputs are mapped first.
int32_t CDataflow::MapO(CKernel* kernel, DataflowBuffer* o0, DataflowBuffer* o1, DataflowBuffer* o2,
                        DataflowBuffer* o3) {
  DataflowBuffer* const given[4] = {o0, o1, o2, o3};
  DataflowBuffer* outputs[4];
  const int32_t n = GatherBuffers(given, outputs);
  if (kernel->IsGpuKernel()) {
    for (int32_t k = 0; k < n; ++k) {
      void* address = nullptr;
      // A failed mapping is passed over, but its slot is emptied: it named the previous run's
      // output, which would take this run's writes.
      if (gcx::gcxResMap(&address, &outputs[k]->pitch, outputs[k]->resource, 0) != 0) address = nullptr;
      BindMapped(emu::kFirstOutputSlot + k, outputs[k], address);
    }
  }
  return kernel->SetOutputs(o0, o1, o2, o3);
}

// Releases what MapI mapped, so it needs the same kernel and buffers. It stops at the first
// failure, and later inputs are then not unmapped.
int32_t CDataflow::UnmapI(CKernel* kernel, DataflowBuffer* i0, DataflowBuffer* i1, DataflowBuffer* i2,
                          DataflowBuffer* i3, DataflowBuffer* i4, DataflowBuffer* i5, DataflowBuffer* i6,
                          DataflowBuffer* i7) {
  if (!kernel->IsGpuKernel()) return 0;
  DataflowBuffer* const given[8] = {i0, i1, i2, i3, i4, i5, i6, i7};
  DataflowBuffer* inputs[8];
  const int32_t n = GatherBuffers(given, inputs);
  for (int32_t j = 0; j < n; ++j) {
    if (gcx::gcxResUnmap(inputs[j]->resource) != 0) {
      LogError("CDataflow::UnmapI() gcxResUnmap() failed");
      return -1;
    }
  }
  return 0;
}

int32_t CDataflow::UnmapO(CKernel* kernel, DataflowBuffer* o0, DataflowBuffer* o1, DataflowBuffer* o2,
                          DataflowBuffer* o3) {
  if (!kernel->IsGpuKernel()) return 0;
  DataflowBuffer* const given[4] = {o0, o1, o2, o3};
  DataflowBuffer* outputs[4];
  const int32_t n = GatherBuffers(given, outputs);
  // Results are ignored because MapO tolerates a failed mapping, so an output here may never have
  // been mapped.
  for (int32_t k = 0; k < n; ++k) gcx::gcxResUnmap(outputs[k]->resource);
  return 0;
}

}  // namespace orx::dataflow
