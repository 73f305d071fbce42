#include "platform/processor_count.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace orx::platform {
namespace {

std::atomic<ProcessorCountFn> g_hook{nullptr};

constexpr const char* kCountVariable = "ORX_PROCESSOR_COUNT";

// The count text presents, or 0 when it is not a count from 1 to 32.
int CountOf(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 32) return 0;
  return static_cast<int>(v);
}

// 0 when the variable is unset or not a count from 1 to 32.
int EnvironmentCount() {
  static const int count = [] {
    const char* text = std::getenv(kCountVariable);
    return text == nullptr || *text == '\0' ? 0 : CountOf(text);
  }();
  return count;
}

}  // namespace

int HardwareUsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The process's mask, not the calling thread's (pid 0): asked on a thread kept on one
  // processor (as a host may keep the thread it calls the plug-in on), the count was 1, and an
  // export set up there ran one encoder instance. The main thread's mask stands for the
  // process's; a failed query counts as a mask of processor 0 alone.
  if (sched_getaffinity(getpid(), sizeof(set), &set) != 0) return 1;
  int count = 0;
  for (int i = 0; i < 32; ++i) {
    if (CPU_ISSET(i, &set)) ++count;
  }
  return count;
}

int UsableProcessorCount() {
  if (ProcessorCountFn hook = g_hook.load(std::memory_order_acquire)) return hook();
  if (int count = EnvironmentCount()) return count;
  return HardwareUsableProcessorCount();
}

std::string UnusedProcessorCountText() {
  const char* text = std::getenv(kCountVariable);
  if (text == nullptr || *text == '\0' || CountOf(text) != 0) return std::string();
  return text;
}

ProcessorCountFn SetProcessorCountHook(ProcessorCountFn hook) {
  return g_hook.exchange(hook, std::memory_order_acq_rel);
}

}  // namespace orx::platform
