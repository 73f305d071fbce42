/*
 * Runs one program over a rectangle of elements, either queued on a GCX device or computed at once
 * through the program's CPU form. Create comes first; then constants, inputs and outputs are set,
 * and Run checks constants and domain before it starts. Setting the outputs resets the domain to
 * the whole first output, so a smaller domain must be set after them. On the CPU path buffers and
 * constants travel through the emulator's numbered slots, which are the same numbers for each
 * kernel, so one kernel's buffers should be set and run before the next one's are set.
 */
#include "venc/gpu/dataflow/kernel.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "venc/gpu/dataflow/emu/constant_db.h"
#include "venc/gpu/dataflow/emu/texture.h"
#include "venc/gpu/dataflow/dataflow_log.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/dataflow/shader_stats.h"

namespace orx::dataflow {
namespace {

constexpr uint32_t kConstantBufferFormat = 7;     // four floats per element
constexpr uint32_t kConstantBufferGcxFormat = 13;  // the GCX format of four 32-bit floats

// May be null, which Create turns into a missing image.
const DataflowDevice* DeviceOf(const CDataflow* dataflow) { return GetDataflowDevice(dataflow->GetDeviceRow()); }

}  // namespace

// Leaves an object that is not yet usable: dataflow_ and code_ are null and the other methods
// dereference them, so Create has to run before anything else.
CKernel::CKernel()
    : dataflow_(nullptr), name_(""), code_(nullptr), domain_{}, deviceType_(-1), constants_{}, constantSet_{},
      module_(0), function_(0), cb0_{} {}

// The steps of creating an instance:
// 1. clear the constants, store the fields (a CPU kernel is complete here); 2. find the image
// of the device's target; 3. load it; 4. the shader statistics when asked; 5. find "main";
// 6. the constant buffer when the kernel has constants; 7. answer 0.
int32_t CKernel::Create(CDataflow* dataflow, const char* name, CKernelCode* code, uint32_t statisticsFlags) {
  // Clears the full array, not only the constants this program uses, so marks from earlier use
  // cannot satisfy the check in Run.
  for (int i = 0; i < kKernelMaxConstants; ++i) {
    constants_[i] = float4();
    constantSet_[i] = 0;
  }
  dataflow_ = dataflow;
  name_ = name;
  code_ = code;
  for (int32_t& d : domain_) d = 0;
  deviceType_ = dataflow->GetDeviceType();
  // The handles are overwritten, not released: an instance that still holds a module or constant
  // buffer must go through Destroy before it is created again.
  module_ = 0;
  function_ = 0;
  cb0_ = DataflowBuffer{};
  if (!IsGpuKernel()) return 0;

  const DataflowDevice* device = DeviceOf(dataflow);
  const uint32_t target = device != nullptr ? device->deviceInfo.target : 0;
  // A missing device and a missing image for its target both end as image 0 and share the one
  // message below.
  const gcx::GcxImage image = device != nullptr ? code->GetImage(target) : 0;
  if (image == 0) {
    dataflow->LogErrorShort("GCXimage of %s is not available", name);
    return -1;
  }
  const gcx::GcxContext context = dataflow->GetContext();
  // A plain -1 is enough up to here, because a failed gcxModuleLoad leaves no module behind.
  // Failures after this point must go through Abandon.
  if (gcx::gcxModuleLoad(&module_, context, image) != 0) {
    dataflow->LogErrorShort("gcxModuleLoad() failed for %s", name);
    return -1;
  }
  if (statisticsFlags != 0) {
    // Reset, disassembly and formatting work on shared statistics, so their order matters: the
    // callback collects line by line between the first and the last call. If the compiler library
    // is not bound, no lines arrive and the report is still printed.
    ShaderStatsReset(code->GetConstants(), statisticsFlags);
    gcx::gcxclDisassembleImage(image, &ShaderStatsLine);
    char stats[256];
    ShaderStatsFormat(stats, sizeof(stats));
    std::printf("SHADER STATS %s - [ Target %d ] %s\n", stats, static_cast<int>(target), name);
  }
  if (gcx::gcxModuleGetEntry(&function_, context, module_, "main") != 0) {
    dataflow->LogErrorShort("gcxModuleGetEntry() failed for %s", name);
    return Abandon();
  }
  const int32_t constants = code->GetConstants();
  if (constants > 0) {
    // One row with one element per constant: a program with 5 constants gets 5 elements of 16
    // bytes, 80 bytes in all.
    cb0_.width = static_cast<uint32_t>(constants);
    cb0_.height = 1;
    cb0_.format = kConstantBufferFormat;
    cb0_.pitch = 0;
    // Four floats of 4 bytes; SetConstant uses the same 16 as its step from one constant to the
    // next.
    cb0_.elementSize = 16;
    if (gcx::gcxResAllocLocal1D(&cb0_.resource, device->deviceHandle, static_cast<uint32_t>(constants),
                                kConstantBufferGcxFormat, 0) != 0) {
      dataflow->LogErrorShort("gcxResAllocLocal1D() failed for %s", name);
      return Abandon();
    }
    // The context's memory handle is made from the resource, so the resource comes first here and
    // is given back last in Abandon and Destroy.
    if (gcx::gcxCtxGetMem(&cb0_.memory, context, cb0_.resource) != 0) {
      dataflow->LogErrorShort("gcxCtxGetMem() failed for %s", name);
      return Abandon();
    }
  }
  return 0;
}

// An instance whose creation failed after its module was loaded is never destroyed (its owner
// destroys only the instances it got): what it made so far is given back here, so that the
// module and the constant buffer do not outlive the failed set-up. Always -1.
int32_t CKernel::Abandon() {
  const gcx::GcxContext context = dataflow_->GetContext();
  // The tests for 0 let this serve each failing step: with no entry point found there is only a
  // module, and with a refused memory handle there is a resource but no memory. Results are
  // ignored, since the creation has already failed.
  if (cb0_.memory != 0) gcx::gcxCtxReleaseMem(context, cb0_.memory);
  if (cb0_.resource != 0) gcx::gcxResFree(cb0_.resource);
  cb0_ = DataflowBuffer{};
  if (module_ != 0) gcx::gcxModuleUnload(context, module_);
  module_ = 0;
  function_ = 0;
  return -1;
}

// Each step is tried even when one before it failed: the constant buffer's resource is the
// process's memory and outlives the context, so a refused unload must not keep it. -1 when any
// step failed (the error text names the last failure).
int32_t CKernel::Destroy() {
  if (!IsGpuKernel()) return 0;
  const gcx::GcxContext context = dataflow_->GetContext();
  int32_t result = 0;
  if (gcx::gcxModuleUnload(context, module_) != 0) {
    dataflow_->LogErrorShort("gcxModuleUnload() failed for %s", name_);
    result = -1;
  } else {
    // Each handle is cleared only after its release succeeded, so a refused one stays recorded in
    // the object.
    module_ = 0;
  }
  // The same condition under which Create made the buffer; without constants cb0_ is empty and
  // there is nothing to release.
  if (code_->GetConstants() > 0) {
    if (gcx::gcxCtxReleaseMem(context, cb0_.memory) != 0) {
      dataflow_->LogErrorShort("gcxCtxReleaseMem() failed for %s", name_);
      result = -1;
    } else {
      cb0_.memory = 0;
    }
    if (gcx::gcxResFree(cb0_.resource) != 0) {
      dataflow_->LogErrorShort("gcxResFree() failed for %s", name_);
      result = -1;
    } else {
      cb0_.resource = 0;
    }
  }
  return result;
}

// Keeps a copy in constants_ in every accepted case, and also writes the device buffer when the
// code marks this constant as uploaded. An index outside 0..GetConstants()-1 is refused before
// anything is stored.
int32_t CKernel::SetConstant(int32_t i, float x, float y, float z, float w) {
  if (i < 0 || i >= code_->GetConstants()) {
    dataflow_->LogErrorShort("Number of constants exceeded MAX for %s", name_);
    return -1;
  }
  constants_[i] = float4(x, y, z, w);
  constantSet_[i] = 1;
  // For a CPU kernel the stored copy is all that is needed: RunOnCpu hands it to the emulator at
  // each run.
  if (!code_->IsUploaded(i) || !IsGpuKernel()) return 0;
  void* address = nullptr;
  uint32_t pitch = 0;
  if (gcx::gcxResMap(&address, &pitch, cb0_.resource, 0) != 0) {
    dataflow_->LogErrorShort("gcxResMap() failed for %s", name_);
    return -1;
  }
  // The buffer has a single row, so the pitch plays no part: constant 3 goes to bytes 48 to 63.
  if (address != nullptr) std::memcpy(static_cast<uint8_t*>(address) + 16 * i, &constants_[i], 16);
  if (gcx::gcxResUnmap(cb0_.resource) != 0) {
    dataflow_->LogErrorShort("gcxResUnmap() failed for %s", name_);
    return -1;
  }
  return 0;
}

// Stores the rectangle unchecked; Run refuses a width or height below 1. Position (4, 2) with size
// 8 x 3 covers columns 4 to 11 and rows 2 to 4.
int32_t CKernel::SetDomain(int32_t x, int32_t y, int32_t width, int32_t height) {
  domain_[0] = x;
  domain_[1] = y;
  domain_[2] = width;
  domain_[3] = height;
  return 0;
}

// Closes the gaps left by null arguments: {a, null, b} becomes {a, b} and answers 2. A buffer's
// slot thus follows from its place among the given ones, not from its parameter position. gathered
// needs room for count entries.
int32_t CKernel::Gather(DataflowBuffer* const* given, int32_t count, DataflowBuffer** gathered) {
  int32_t n = 0;
  for (int32_t k = 0; k < count; ++k)
    if (given[k] != nullptr) gathered[n++] = given[k];
  return n;
}

// Attaches buffer j to emulator slot firstSlot + j on the CPU, or to the module's symbol made of
// prefix and digit on the GPU. A failure returns at once and leaves the earlier buffers of the
// same call attached.
int32_t CKernel::Bind(DataflowBuffer* const* buffers, int32_t count, char prefix, int32_t firstSlot) {
  for (int32_t j = 0; j < count; ++j) {
    DataflowBuffer* b = buffers[j];
    if (!IsGpuKernel()) {
      emu::texture_setup(firstSlot + j, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height),
                         static_cast<int32_t>(b->format), b->cpuAddress);
      continue;
    }
    // Prefix 'i' with j = 2 gives "i2". One digit is enough, as there are at most eight inputs and
    // four outputs.
    const char symbol[3] = {prefix, static_cast<char>('0' + j), '\0'};
    const gcx::GcxContext context = dataflow_->GetContext();
    gcx::GcxName program = 0;
    if (gcx::gcxModuleGetName(&program, context, module_, symbol) != 0) {
      dataflow_->LogErrorShort("gcxModuleGetName(%s) failed for %s", symbol, name_);
      return -1;
    }
    if (gcx::gcxCtxSetMem(context, program, b->memory) != 0) {
      dataflow_->LogErrorShort("gcxCtxSetMem(%s) failed for %s", symbol, name_);
      return -1;
    }
  }
  return 0;
}

int32_t CKernel::SetInputs(DataflowBuffer* i0, DataflowBuffer* i1, DataflowBuffer* i2, DataflowBuffer* i3,
                           DataflowBuffer* i4, DataflowBuffer* i5, DataflowBuffer* i6, DataflowBuffer* i7) {
  DataflowBuffer* const given[kKernelMaxInputs] = {i0, i1, i2, i3, i4, i5, i6, i7};
  DataflowBuffer* inputs[kKernelMaxInputs];
  const int32_t n = Gather(given, kKernelMaxInputs, inputs);
  // The number must match exactly, so surplus buffers are refused as well as missing ones; a
  // program without inputs accepts a call with none.
  if (n != code_->GetInputs()) {
    dataflow_->LogErrorShort("Not all input buffers are set for %s", name_);
    return -1;
  }
  return Bind(inputs, n, 'i', 0);
}

int32_t CKernel::SetOutputs(DataflowBuffer* o0, DataflowBuffer* o1, DataflowBuffer* o2, DataflowBuffer* o3) {
  DataflowBuffer* const given[kKernelMaxOutputs] = {o0, o1, o2, o3};
  DataflowBuffer* outputs[kKernelMaxOutputs];
  const int32_t n = Gather(given, kKernelMaxOutputs, outputs);
  // At least one output is demanded whatever the code declares, because outputs[0] supplies the
  // domain below.
  if (n < 1 || n != code_->GetOutputs()) {
    dataflow_->LogErrorShort("Not all output buffers are set for %s", name_);
    return -1;
  }
  if (Bind(outputs, n, 'o', emu::kFirstOutputSlot) != 0) return -1;
  // A first output of 120 x 68 elements gives the domain (0, 0, 120, 68). Only the first output's
  // size counts; the others are not compared with it.
  return SetDomain(0, 0, static_cast<int32_t>(outputs[0]->width), static_cast<int32_t>(outputs[0]->height));
}

int32_t CKernel::Run(uint32_t flags) {
  // Checked for both paths before any work starts, so a refused run leaves the outputs untouched.
  for (int32_t i = 0; i < code_->GetConstants(); ++i) {
    if (!constantSet_[i]) {
      dataflow_->LogErrorShort("Not all kernel constants are initialized for %s", name_);
      return -1;
    }
  }
  if (domain_[2] < 1 || domain_[3] < 1) {
    dataflow_->LogErrorShort("target domain is not properly set for %s", name_);
    return -1;
  }
  if (!IsGpuKernel() || (flags & kKernelRunOnCpu) != 0) return RunOnCpu();

  const gcx::GcxContext context = dataflow_->GetContext();
  // The context belongs to the dataflow and not to this kernel, so cb0 is attached for each run,
  // using the name found in this kernel's own module.
  if (code_->GetConstants() > 0) {
    gcx::GcxName constantBuffer = 0;
    if (gcx::gcxModuleGetName(&constantBuffer, context, module_, "cb0") != 0) {
      dataflow_->LogErrorShort("gcxModuleGetName(cb0) failed for %s", name_);
      return -1;
    }
    if (gcx::gcxCtxSetMem(context, constantBuffer, cb0_.memory) != 0) {
      dataflow_->LogErrorShort("gcxCtxSetMem(cb0) failed for %s", name_);
      return -1;
    }
  }
  const gcx::GcxDomain domain{static_cast<uint32_t>(domain_[0]), static_cast<uint32_t>(domain_[1]),
                              static_cast<uint32_t>(domain_[2]), static_cast<uint32_t>(domain_[3])};
  // Queued, not waited for: the dataflow's last event now names this program.
  if (gcx::gcxCtxRunProgram(dataflow_->GetEventSlot(), context, function_, &domain) != 0) {
    dataflow_->LogErrorShort("gcxCtxRunProgram() failed for %s", name_);
    return -1;
  }
  return 0;
}

// Computes every element of the domain through the CPU form before writing any, so that a
// kernel whose output is also one of its inputs reads only the old values, as on the GPU.
int32_t CKernel::RunOnCpu() {
  const int32_t constants = code_->GetConstants();
  // The emulator's constants are addressed by index alone, with no kernel named, so they are
  // filled again at the start of each run.
  for (int32_t i = 0; i < constants; ++i)
    emu::constdb_set(i, constants_[i].x, constants_[i].y, constants_[i].z, constants_[i].w);
  const int32_t inputs = code_->GetInputs(), outputs = code_->GetOutputs();
  const size_t width = static_cast<size_t>(domain_[2]), height = static_cast<size_t>(domain_[3]);
  const size_t elements = width * height;
  // Asks for at least one entry, because calloc of zero bytes may return null and would then look
  // like a failed allocation.
  int* slots = static_cast<int*>(std::calloc(static_cast<size_t>(inputs > 0 ? inputs : 1), sizeof(int)));
  uint8_t* killed = static_cast<uint8_t*>(std::calloc(elements, 1));
  // Holds the outputs of one element side by side. With 8 columns and 2 outputs, row 1, column 2
  // is element 10 and owns results 20 and 21. The nothrow form returns null on failure, so all
  // three allocations are tested together.
  float4* results = new (std::nothrow) float4[elements * static_cast<size_t>(outputs)];
  if (slots == nullptr || killed == nullptr || results == nullptr) {
    // Freeing null does nothing, so these lines are right whichever of the three allocations
    // failed.
    std::free(slots);
    std::free(killed);
    delete[] results;
    dataflow_->LogErrorShort("FATAL *** memory allocation failed in CKernel::Run() for %s", name_);
    return -1;
  }
  // Input j sits in emulator slot j because SetInputs binds from slot 0; the two must stay in
  // step.
  for (int32_t j = 0; j < inputs; ++j) slots[j] = j;

  // Gives the centre of an element: origin 4 and offset 0 make 4.5. The sum is taken in 64 bits so
  // that it cannot wrap before the conversion.
  const auto position = [](int32_t origin, size_t offset) {
    return static_cast<float>(origin + static_cast<int64_t>(offset)) + 0.5f;
  };
  for (size_t row = 0; row < height; ++row) {
    for (size_t column = 0; column < width; ++column) {
      const size_t e = row * width + column;
      // The kill mark is emulator state and not part of the result, so it is cleared before each
      // element and read straight after; otherwise one killed element would mark those that
      // follow.
      emu::texkill_reset();
      code_->Emulate(position(domain_[0], column), position(domain_[1], row), slots,
                     results + e * static_cast<size_t>(outputs));
      killed[e] = emu::texkill_state();
    }
  }
  for (size_t row = 0; row < height; ++row) {
    for (size_t column = 0; column < width; ++column) {
      const size_t e = row * width + column;
      // A killed element keeps its old content in every output, not just in one.
      if (killed[e]) continue;
      for (int32_t k = 0; k < outputs; ++k)
        emu::texture_write(emu::kFirstOutputSlot + k, position(domain_[0], column), position(domain_[1], row),
                           results[e * static_cast<size_t>(outputs) + static_cast<size_t>(k)]);
    }
  }
  std::free(slots);
  std::free(killed);
  delete[] results;
  return 0;
}

// Variadic arguments cannot be passed on directly to another function, so they travel as a
// va_list. Unlike the messages above, this one needs no CDataflow and goes straight to the log.
void KernelLogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DataflowLogv(format, args);
  va_end(args);
}

}  // namespace orx::dataflow
