// Benchmark of the DSP cores: every kernel registered in the checking harness is timed on the
// running variant and on the plain class (or, where the plain class has no body, on the
// harness reference) with the same inputs, and the ratio is printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/dsp_bench/ratio_reporter.h"
#include "tests/venc/dsp/check/harness.h"

namespace orx::dsp::check {
namespace {

std::string EntryName(const KernelEntry& entry) {
  std::string name = std::string(FamilyName(entry.family)) + "::" + entry.operation;
  if (*entry.label) name += std::string("[") + entry.label + "]";
  return name;
}

// Every entry on every variant it checks (the MMX and integer-SSE classes only where they have a
// body of their own), beside the plain class on the same inputs.
void RegisterHarnessBenchmarks(const std::vector<Variant>& variants) {
  for (const KernelEntry& entry : RegisteredKernels()) {
    auto trial = std::shared_ptr<KernelTrial>(entry.make());
    auto reference = std::make_shared<CoreSet>(MakeReferenceCores());
    Rng rng(HarnessSeed());
    trial->Generate(rng);
    std::string name = EntryName(entry);
    for (const Variant& variant : variants) {
      if (!(entry.variants & variant.cls) ||
          TakesThePlainBody(entry.family, entry.slot, variant.cls)) {
        continue;
      }
      auto subject = std::make_shared<CoreSet>(MakeVariantCores(variant));
      benchmark::RegisterBenchmark((name + "/" + variant.name).c_str(),
                                   [trial, subject](benchmark::State& state) {
                                     for (auto _ : state) trial->RunSubject(*subject);
                                   });
    }
    bool plain = entry.plainBody;
    benchmark::RegisterBenchmark((name + "/reference").c_str(),
                                 [trial, reference, plain](benchmark::State& state) {
                                   for (auto _ : state) {
                                     if (plain) {
                                       trial->RunSubject(*reference);
                                     } else {
                                       trial->RunReference(*reference);
                                     }
                                   }
                                 });
  }
}

}  // namespace
}  // namespace orx::dsp::check

int main(int argc, char** argv) {
  using namespace orx::dsp::check;
  benchmark::Initialize(&argc, argv);
  Variant running = RunningVariants().back();
  // The older classes, then the running one.
  std::vector<Variant> variants;
  for (const Variant& v : RunnableVariants()) {
    if (v.cls == kMmxClass || v.cls == kXmmClass) variants.push_back(v);
  }
  variants.push_back(running);
  RegisterHarnessBenchmarks(variants);
  RegisterChainBenchmarks(running);
  RegisterSse3Comparisons(running);
  RegisterDeblockingKernels(running);
  RegisterVc1MotionCompensation(running);
  std::vector<std::string> names;
  for (const Variant& v : variants) names.push_back(v.name);
  RatioReporter reporter(names);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
