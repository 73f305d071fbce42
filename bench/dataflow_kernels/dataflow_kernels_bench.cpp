// The main-road dataflow kernels over a CIF picture (352 x 288, 22 x 18 macroblocks): each
// kernel's IL text run by the software GCX runtime against its CPU form on the emulation
// runtime, same inputs, same run. A run is the binding of the buffers and the kernel's run
// (the software runtime finishes a program before its run call returns). The closing table
// gives IL / CPU form for each kernel; the target is at most 4.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/dataflow_kernels.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/dataflow/kernel.h"

namespace {

using namespace orx::dataflow;

// Macroblock counts are the picture size over 16: 352 / 16 = 22 and 288 / 16 = 18. They are
// written out, so a new picture size needs all four changed together.
constexpr uint32_t kWidth = 352, kHeight = 288, kColumns = 22, kRows = 18;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_dataflow_kernels: %s failed\n", what);
    std::exit(1);
  }
}

// Rows are packed with no padding, so row y starts at y * width * element size. The CPU form reads
// these bytes in place, so a plane must outlive the Bound made from it.
struct HostPlane {
  uint32_t width, height, format;
  std::vector<uint8_t> bytes;
};

// BM_Kernel reseeds this before it builds a case, so the inputs don't depend on which benchmarks
// ran earlier.
std::mt19937 g_random(7);

HostPlane Picture(uint32_t w, uint32_t h, int shift) {
  HostPlane p{w, h, kDataflowU8x1, std::vector<uint8_t>(size_t{w} * h)};
  // The ramp stays below 200 and the noise below 16, so the sum is at most 214 and fits a byte.
  // With shift 0, x = 10 and y = 5 give 40 plus noise. A second picture with shift 3 has the same
  // ramp moved by three columns, but its own noise.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      p.bytes[size_t{y} * w + x] = static_cast<uint8_t>((3 * (x + shift) + 2 * y) % 200 + g_random() % 16);
  return p;
}

HostPlane Floats(uint32_t w, uint32_t h, bool records) {
  HostPlane p{w, h, kDataflowF32x4, std::vector<uint8_t>(size_t{w} * h * 16)};
  std::uniform_real_distribution<float> cost(0.0f, 3000.0f);
  std::uniform_int_distribution<int> half(-24, 24), level(1, 3);
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    float v[4] = {cost(g_random), cost(g_random), cost(g_random), cost(g_random)};
    // A record gets a whole number from 1 to 3 in v[0] and multiples of 0.5 from -12 to 12 in v[2]
    // and v[3]; v[1] keeps its random cost.
    if (records) {
      v[0] = static_cast<float>(level(g_random));
      v[2] = 0.5f * static_cast<float>(half(g_random));
      v[3] = 0.5f * static_cast<float>(half(g_random));
    }
    std::memcpy(p.bytes.data() + i * 16, v, 16);
  }
  return p;
}

HostPlane Words(uint32_t w, uint32_t h) {
  HostPlane p{w, h, kDataflowU16x4, std::vector<uint8_t>(size_t{w} * h * 8)};
  for (uint8_t& b : p.bytes) b = static_cast<uint8_t>(g_random());
  return p;
}

struct Shape {
  uint32_t width, height, format;
};

// Position is the binding: input k goes to input slot k, and likewise for outputs and constants.
// Bound::Run has room for eight inputs and four outputs.
struct BenchCase {
  int kernel;
  std::vector<HostPlane> inputs;
  std::vector<Shape> outputs;
  std::vector<float4> constants;
};

// Sizes follow from the block each kernel works on. An id without a case gets no inputs or
// outputs, so BM_Kernel would have nothing to compare; a kernel added to kMainRoad needs its case
// here.
BenchCase MakeCase(int kernel) {
  const float c = kColumns, r = kRows;
  switch (kernel) {
    // The source is 384 x 320, 32 larger than the output each way, and the constants carry half of
    // that surplus.
    case kKernelMemCpy: return {kernel, {Picture(kWidth + 32, kHeight + 32, 0)}, {{kWidth, kHeight, 0}}, {float4(16, 16, 0, 0)}};
    case kKernelMvCpy2Gpu: return {kernel, {Words(kColumns, kRows)}, {{kColumns, kRows, 7}}, {}};
    case kKernelMvCpy2Cpu: return {kernel, {Floats(kColumns, kRows, true)}, {{kColumns, kRows, 3}}, {}};
    case kKernelDecimate: return {kernel, {Picture(kWidth, kHeight, 0)}, {{kWidth / 2, kHeight / 2, 0}}, {}};
    // On the 88 x 72 quarter-size pictures a macroblock is 4 x 4, so the constants are the origin
    // of the last one: 21 * 4 = 84 and 17 * 4 = 68.
    case kKernelMvSelect4x4:
      return {kernel, {Picture(kWidth / 4, kHeight / 4, 0), Picture(kWidth / 4, kHeight / 4, 3)}, {{kColumns, kRows, 7}},
              {float4((c - 1) * 4, (r - 1) * 4, 0, 0)}};
    case kKernelSad4x4Of8x8S:
      return {kernel,
              {Floats(kColumns, kRows, true), Picture(kWidth / 2, kHeight / 2, 0), Picture(kWidth / 2, kHeight / 2, 2)},
              {{2 * kColumns, 2 * kRows, 7}},
              {float4(-1, -1, 0.5f, 0.5f)}};
    // Here the last macroblock's origin is in full-size pixels: 21 * 16 = 336 and 17 * 16 = 272,
    // the same values as kWidth - 16 and kHeight - 16 below.
    case kKernelMvSelect8x8:
      return {kernel,
              {Floats(2 * kColumns, 2 * kRows, false), Floats(2 * kColumns, 2 * kRows, false),
               Floats(2 * kColumns, 2 * kRows, false), Floats(2 * kColumns, 2 * kRows, false),
               Floats(kColumns, kRows, true)},
              {{kColumns, kRows, 7}},
              {float4((c - 1) * 16, (r - 1) * 16, 0, 0)}};
    case kKernelSad4x4Of16x16D:
    case kKernelSad4x4Of16x16B: {
      BenchCase b{kernel,
                  {Floats(kColumns, kRows, true), Picture(kWidth, kHeight, 0), Picture(kWidth, kHeight, 5)},
                  {{4 * kColumns, 4 * kRows, 7}},
                  {}};
      // The B form writes a second output of the same 88 x 72 size, one element for each 4 x 4
      // block.
      if (kernel == kKernelSad4x4Of16x16B) b.outputs.push_back({4 * kColumns, 4 * kRows, 7});
      return b;
    }
    case kKernelSum2x2: return {kernel, {Floats(4 * kColumns, 4 * kRows, false)}, {{2 * kColumns, 2 * kRows, 7}}, {}};
    case kKernelMvSelect16x16D:
      return {kernel, {Floats(2 * kColumns, 2 * kRows, false), Floats(kColumns, kRows, true)}, {{kColumns, kRows, 7}},
              {float4(kWidth - 16, kHeight - 16, 0, 0)}};
    case kKernelMvSelect16x16B:
      return {kernel,
              {Floats(2 * kColumns, 2 * kRows, false), Floats(2 * kColumns, 2 * kRows, false), Floats(kColumns, kRows, true)},
              {{kColumns, kRows, 7}},
              {float4(kWidth - 16, kHeight - 16, 0, 0)}};
    default: return {kernel, {}, {}, {}};
  }
}

// Both devices with an instance of every kernel: the CPU device first (no runtime needed),
// then the software runtime's device with every kernel compiled.
struct Devices {
  CDataflow cpu, il;
  CKernel cpuKernels[kDataflowKernelCount], ilKernels[kDataflowKernelCount];
  Devices() {
    Require(CDataflow::InitDevices(kDataflowDeviceCpu, 0) == 1 && cpu.OpenDevice(0) == 0, "CPU device");
    InitDataflowKernels();
    for (int id = 0; id < kDataflowKernelCount; ++id)
      Require(cpuKernels[id].Create(&cpu, GetDataflowKernel(id)->GetName(), GetDataflowKernel(id), 0) == 0, "CPU kernel");
    // The device list is closed here and built again for the GCX kind, while cpu and cpuKernels
    // stay in use for the CPU runs.
    CDataflow::ShutdownDevices();
    Require(orx::gcx::gcxLoadLibrary(ORX_GCX_SOFT_FOLDER, 0) == 0, "loading the software runtime");
    Require(CDataflow::InitDevices(kDataflowDeviceGcx, 0) >= 1 && il.OpenDevice(0) == 0, "GPU device");
    Require(InitDataflowKernels() == 0, "compiling the kernels");
    for (int id = 0; id < kDataflowKernelCount; ++id)
      Require(ilKernels[id].Create(&il, GetDataflowKernel(id)->GetName(), GetDataflowKernel(id), 0) == 0, "GPU kernel");
  }
};

Devices& TheDevices() {
  // Built on the first call and not deleted, so the devices and kernels outlive each Bound that
  // points into them.
  static Devices* devices = new Devices;
  return *devices;
}

// The buffers of a case on one device and the kernel ready to run.
class Bound {
 public:
  // Kernels are shared, not owned: a second Bound of the same kernel and form would replace the
  // constants set here. BM_Kernel keeps two alive at once, but of different forms.
  Bound(bool il, BenchCase& bench) : il_(il) {
    Devices& d = TheDevices();
    dataflow_ = il ? &d.il : &d.cpu;
    kernel_ = il ? &d.ilKernels[bench.kernel] : &d.cpuKernels[bench.kernel];
    for (HostPlane& p : bench.inputs) inputs_.push_back(Make(p.width, p.height, p.format, &p));
    for (const Shape& s : bench.outputs) {
      // The storage must be added before Make, which takes outputStore_.back() for a CPU output.
      // When the outer vector grows it moves the inner ones, whose heap blocks stay put, so
      // earlier cpuAddress values remain valid.
      outputStore_.emplace_back(size_t{s.width} * s.height * GetDataflowElementSize(s.format));
      outputs_.push_back(Make(s.width, s.height, s.format, nullptr));
    }
    for (size_t k = 0; k < bench.constants.size(); ++k) {
      const float4& c = bench.constants[k];
      Require(kernel_->SetConstant(static_cast<int32_t>(k), c.x, c.y, c.z, c.w) == 0, "constant");
    }
  }
  ~Bound() {
    // CPU buffers merely point into vectors owned elsewhere, so just the IL buffers are given back
    // to the device.
    if (il_)
      for (DataflowBuffer& b : inputs_) dataflow_->FreeBuffer(&b);
    if (il_)
      for (DataflowBuffer& b : outputs_) dataflow_->FreeBuffer(&b);
  }
  void Run() {
    // Slots the case doesn't use are passed as null.
    DataflowBuffer* in[8] = {};
    DataflowBuffer* out[4] = {};
    for (size_t k = 0; k < inputs_.size(); ++k) in[k] = &inputs_[k];
    for (size_t k = 0; k < outputs_.size(); ++k) out[k] = &outputs_[k];
    Require(kernel_->SetInputs(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]) == 0, "inputs");
    Require(kernel_->SetOutputs(out[0], out[1], out[2], out[3]) == 0, "outputs");
    Require(kernel_->Run(0) == 0, "run");
    if (il_) Require(dataflow_->WaitForEvent(nullptr) == 0, "wait");
  }
  // Output k row by row, without any pitch padding.
  std::vector<uint8_t> Output(size_t k) const {
    const DataflowBuffer& b = outputs_[k];
    const size_t row = size_t{b.width} * b.elementSize;
    std::vector<uint8_t> bytes(row * b.height);
    // Pitch counts elements, not bytes. With width 22, pitch 32 and 16-byte elements, each row
    // copies 352 bytes and the source advances 512, so both forms yield packed bytes that compare
    // directly.
    for (uint32_t y = 0; y < b.height; ++y)
      std::memcpy(bytes.data() + y * row, static_cast<const uint8_t*>(b.cpuAddress) + size_t{y} * b.pitch * b.elementSize, row);
    return bytes;
  }

 private:
  DataflowBuffer Make(uint32_t w, uint32_t h, uint32_t format, HostPlane* source) {
    DataflowBuffer b{};
    if (il_) {
      Require(dataflow_->AllocSysBuffer(&b, w, h, format) == 0, "buffer");
      // The device chooses the pitch, so a packed source has to be copied row by row.
      if (source != nullptr)
        for (uint32_t y = 0; y < h; ++y)
          std::memcpy(static_cast<uint8_t*>(b.cpuAddress) + size_t{y} * b.pitch * b.elementSize,
                      source->bytes.data() + size_t{y} * w * b.elementSize, size_t{w} * b.elementSize);
      return b;
    }
    // The CPU descriptor wraps existing memory without a copy, with the pitch equal to the width.
    b = DataflowBuffer{w, h, format, w, 0, static_cast<uint16_t>(GetDataflowElementSize(format)), 0, 0,
                       source != nullptr ? static_cast<void*>(source->bytes.data()) : outputStore_.back().data()};
    return b;
  }

  bool il_;
  CDataflow* dataflow_;
  CKernel* kernel_;
  std::vector<DataflowBuffer> inputs_, outputs_;
  std::vector<std::vector<uint8_t>> outputStore_;
};

void BM_Kernel(benchmark::State& state, int kernel, bool il) {
  // The seed depends on the kernel alone, so the /il and /cpu benchmarks, and repeated calls of
  // either, get identical inputs.
  g_random.seed(static_cast<uint32_t>(kernel) + 1);
  BenchCase bench = MakeCase(kernel);
  Bound bound(il, bench);
  for (auto _ : state) {
    bound.Run();
    benchmark::ClobberMemory();
  }
  // The other form on the same inputs must give the same bytes.
  Bound other(!il, bench);
  // This check runs after the timed loop and adds nothing to the measured time. A mismatch marks
  // the run as failed, which keeps it out of the ratio table.
  other.Run();
  for (size_t k = 0; k < bench.outputs.size(); ++k)
    if (bound.Output(k) != other.Output(k)) state.SkipWithError("the IL and the CPU form differ");
}

const int kMainRoad[] = {kKernelMemCpy,         kKernelMvCpy2Gpu,  kKernelMvCpy2Cpu,      kKernelDecimate,
                         kKernelMvSelect4x4,    kKernelSad4x4Of8x8S, kKernelMvSelect8x8,  kKernelSad4x4Of16x16D,
                         kKernelSum2x2,         kKernelMvSelect16x16D, kKernelSad4x4Of16x16B, kKernelMvSelect16x16B};

void RegisterAll() {
  // Devices are opened and kernels compiled here, so that cost doesn't fall into the first
  // benchmark.
  TheDevices();
  for (int kernel : kMainRoad) {
    const std::string name = GetDataflowKernel(kernel)->GetName();
    benchmark::RegisterBenchmark((name + "/il").c_str(), BM_Kernel, kernel, true)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/cpu").c_str(), BM_Kernel, kernel, false)->Unit(benchmark::kMicrosecond);
  }
}

// Prints the usual console report and keeps the times for the closing table. Lookup is by exact
// benchmark name, so an option that adds a suffix, as UseRealTime does, would leave its kernel out
// of the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Aggregates such as mean and median are passed over; with repetitions, the last one
    // overwrites those before it.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) nanoseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void PrintRatios() const {
    std::printf("\n%-20s %12s %12s %8s\n", "kernel", "IL us", "CPU us", "IL/CPU");
    for (int kernel : kMainRoad) {
      const std::string name = GetDataflowKernel(kernel)->GetName();
      auto il = nanoseconds_.find(name + "/il"), cpu = nanoseconds_.find(name + "/cpu");
      // A kernel with just one form measured, for example under a name filter, gets no row.
      if (il == nanoseconds_.end() || cpu == nanoseconds_.end()) continue;
      std::printf("%-20s %12.1f %12.1f %8.2f\n", name.c_str(), il->second, cpu->second, il->second / cpu->second);
    }
  }

 private:
  // Times are in the unit each benchmark was registered with, microseconds here, which is what the
  // table headings rely on.
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, since ReportRuns fills the table's times as benchmarks finish.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
