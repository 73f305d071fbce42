/*
 * Keeps the time of each finished benchmark under its full name while the normal console output
 * goes on, then pairs the names by their endings to print the ratios. PrintRatios therefore has
 * something to show only after the benchmarks have run.
 */
#include "bench/dsp_bench/ratio_reporter.h"

#include <cstdio>

namespace orx::dsp::check {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
      // Converts from the run's own unit: 2 microseconds become 2 * 1e9 / 1e6 = 2000 ns. A
      // repeated name overwrites the earlier time.
      nanoseconds_[run.benchmark_name()] =
          run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
          benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::PrintRatios() const {
  for (const std::string& variant : variants_) PrintRatios(variant);
}

void RatioReporter::PrintRatios(const std::string& variant) const {
  std::printf("\n%-56s %12s %12s %8s\n", "kernel", (variant + " ns").c_str(), "reference ns",
              "ratio");
  const std::string suffix = "/" + variant;
  for (const auto& [name, ns] : nanoseconds_) {
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::string kernel = name.substr(0, name.size() - suffix.size());
    auto reference = nanoseconds_.find(kernel + "/reference");
    if (reference == nanoseconds_.end()) continue;
    const auto baseline = nanoseconds_.find(kernel + "/baseline");
    const double setUp = baseline == nanoseconds_.end() ? 0.0 : baseline->second;
    // With 500 ns for the variant, 900 for the reference and a baseline of 100, this leaves 400
    // and 800, printed as 2.00x; above 1 the variant is faster.
    const double subject = ns - setUp, plain = reference->second - setUp;
    std::printf("%-56s %12.2f %12.2f %7.2fx\n",
                (kernel + (setUp > 0 ? " (less the set-up)" : "")).c_str(), subject, plain,
                plain / subject);
  }
}

}  // namespace orx::dsp::check
