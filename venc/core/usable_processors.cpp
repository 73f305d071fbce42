#include "venc/core/usable_processors.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <bit>

namespace orx::venc {
namespace {

std::atomic<AffinityQueryFn> g_affinityHook{nullptr};

// The processors of `pid`'s affinity mask below 64 (the kernel leaves offline processors out
// of it); 0 when the system does not answer.
uint64_t AffinityOf(pid_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(pid, sizeof(set), &set) != 0) return 0;
  uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
  }
  return mask;
}

// The affinity mask of the process. Pid 0 would ask for the calling thread's own mask, which
// an encoder thread has narrowed to one processor before it builds its worker pool (the pool
// then placed every worker on that one processor); the process id asks for the main thread's,
// which stands for the process.
uint64_t SystemAffinity() {
  const uint64_t mask = AffinityOf(getpid());
  return mask != 0 ? mask : 1;
}

}  // namespace

AffinityQueryFn SetAffinityQueryHook(AffinityQueryFn hook) {
  return g_affinityHook.exchange(hook, std::memory_order_acq_rel);
}

int GetUsableCpuMask(uint32_t* mask) {
  AffinityQueryFn hook = g_affinityHook.load(std::memory_order_acquire);
  const uint32_t usable = static_cast<uint32_t>(hook != nullptr ? hook() : SystemAffinity());
  if (mask != nullptr) *mask = usable;
  const int count = std::popcount(usable);
  return count > 0 ? count : 1;
}

uint64_t CallingThreadAffinity() { return AffinityOf(0); }

}  // namespace orx::venc
