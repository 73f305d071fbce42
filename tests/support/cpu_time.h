#pragma once
// CPU time this process has used so far, for benchmarks that compare their own work with a
// reference run in the same process (or with a child's time reported the same way).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace orx::test {

// User-mode seconds only: the time spent in our own code.
inline double UserCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

// User plus system seconds: what a multi-threaded run costs the machine as a whole.
inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The user seconds of an `ffmpeg -benchmark` run, from the "utime=" of its standard error;
// negative when the line is missing.
inline double FfmpegBenchmarkUserSeconds(const std::string& standardError) {
  const size_t at = standardError.find("utime=");
  return at == std::string::npos ? -1.0 : std::atof(standardError.c_str() + at + 6);
}

// The best user seconds of `runs` runs of an ffmpeg command line that holds -benchmark;
// negative, with ffmpeg's error text on standard error, when a run fails or reports no time.
inline double BestFfmpegUserSeconds(const std::vector<std::string>& argv, int runs) {
  double best = -1.0;
  for (int run = 0; run < runs; ++run) {
    const ProcessResult r = RunProcess(argv);
    const double seconds = FfmpegBenchmarkUserSeconds(r.err);
    if (r.exitCode != 0 || seconds < 0) {
      std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
      return -1.0;
    }
    best = run == 0 ? seconds : std::min(best, seconds);
  }
  return best;
}

}  // namespace orx::test
