#include "platform/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orx::platform {
namespace {
std::atomic<HeapAllocateFn> g_allocateHook{nullptr};
}  // namespace

void AdviseHugePages(void* block, size_t size) {
#if !defined(ORX_SANITIZED)
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  const uintptr_t end = (start + size) & ~uintptr_t{kHugePageBytes - 1};
  // A refusal (no transparent huge pages) leaves ordinary pages, which work the same.
  if (block != nullptr && end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

bool PopulateBlock(void* block, size_t size) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  if (block == nullptr || size == 0 || page == 0 || start > UINTPTR_MAX - size) return false;
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  uintptr_t end = (start + size) & ~(page - 1);
#if !defined(ORX_SANITIZED)
  // Each page takes a write fault of its own: the kernel serves an anonymous fault under the
  // lock of its mapping alone, while a populating madvise holds the process's address-space lock
  // through every 2 MB page it clears, so that every mmap, mprotect and thread stack of the
  // process (a host reserving its frames, encoders opening) queued behind the clearing of the
  // queues of all the instances populating at once, milliseconds per call. The write is a
  // locked add of zero: the byte keeps its value even when a producer writes it at the same
  // moment. Last page first, as below. The zero is hidden from the optimiser: clang turns an add
  // of a known zero whose result goes unused into a fenced load, which maps the shared zero page
  // and leaves every later write its own fault.
  uint8_t zero = 0;
  __asm__("" : "+r"(zero));
  for (uintptr_t at = end; at > first;) {
    at -= page;
    __atomic_fetch_add(reinterpret_cast<uint8_t*>(at), zero, __ATOMIC_RELAXED);
  }
  return true;
#else
  // Under the sanitizers no user-space access at all (a producer's writes meanwhile must not be
  // reported as a race): the kernel populates.
#if defined(MADV_POPULATE_WRITE)
  constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
  constexpr int kPopulateWrite = 23;  // the Linux value, for older headers
#endif
  while (end > first) {
    // Back to the 2 MB boundary below end (a whole huge page per step), not below first.
    uintptr_t from = (end - 1) & ~uintptr_t{kHugePageBytes - 1};
    if (from < first) from = first;
    if (madvise(reinterpret_cast<void*>(from), end - from, kPopulateWrite) != 0) return false;
    end = from;
  }
  return true;
#endif
}

void* AllocateLargeBlock(size_t size) {
#if defined(ORX_SANITIZED)
  return std::malloc(size != 0 ? size : 1);
#else
  // A block well under a huge page would mostly be rounding.
  if (size < kHugePageBytes / 2) return std::malloc(size != 0 ? size : 1);
  if (size > SIZE_MAX - kHugePageBytes) return nullptr;
  const size_t rounded = (size + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  void* block = std::aligned_alloc(kHugePageBytes, rounded != 0 ? rounded : kHugePageBytes);
  AdviseHugePages(block, rounded);
  return block;
#endif
}

#if !defined(ORX_SANITIZED)
namespace {
size_t HugePageRounded(size_t size) {
  if (size == 0) size = 1;
  return size > SIZE_MAX - kHugePageBytes ? 0 : (size + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}
}  // namespace
#endif

void* MapHugePageBlock(size_t size) {
#if defined(ORX_SANITIZED)
  // Heap memory of the size asked, so that an overrun is still caught.
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePageBytes, size != 0 ? size : 1) != 0) return nullptr;
  std::memset(memory, 0, size);
  return memory;
#else
  const size_t rounded = HugePageRounded(size);
  if (rounded == 0 || rounded > SIZE_MAX - kHugePageBytes) return nullptr;
  // A huge page more than asked, then the parts before the first 2 MB boundary and after the
  // block given back.
  const size_t reserved = rounded + kHugePageBytes;
  void* mapping = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t block = (start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  if (block > start) munmap(mapping, block - start);
  const uintptr_t end = block + rounded;
  if (start + reserved > end) munmap(reinterpret_cast<void*>(end), start + reserved - end);
  AdviseHugePages(reinterpret_cast<void*>(block), rounded);
  return reinterpret_cast<void*>(block);
#endif
}

void UnmapHugePageBlock(void* block, size_t size) {
#if defined(ORX_SANITIZED)
  (void)size;
  std::free(block);
#else
  if (block != nullptr) munmap(block, HugePageRounded(size));
#endif
}

namespace {
constexpr size_t kZeroedAlignment = 128;

bool MapsZeroedBlock(size_t size) {
#if defined(ORX_SANITIZED)
  (void)size;
  return false;
#else
  constexpr size_t kZeroedMappingBytes = size_t{64} << 10;
  return size >= kZeroedMappingBytes;
#endif
}
}  // namespace

void* AllocateZeroedBlock(size_t size) {
  if (size == 0) size = 1;
  if (MapsZeroedBlock(size)) {
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  if (size > SIZE_MAX - kZeroedAlignment) return nullptr;
  const size_t rounded = (size + kZeroedAlignment - 1) & ~(kZeroedAlignment - 1);
  void* block = std::aligned_alloc(kZeroedAlignment, rounded);
  if (block != nullptr) std::memset(block, 0, rounded);
  return block;
}

void ReleaseZeroedBlock(void* block, size_t size) {
  if (block == nullptr) return;
  if (size == 0) size = 1;
  if (MapsZeroedBlock(size)) {
    munmap(block, size);
  } else {
    std::free(block);
  }
}

void* HeapAllocate(size_t size) {
  if (HeapAllocateFn hook = g_allocateHook.load(std::memory_order_acquire)) return hook(size);
  if (size < kLargeBlockBytes) return std::malloc(size);
#if defined(ORX_SANITIZED)
  return std::malloc(size);
#else
  // Whole 2 MB pages, huge between the first and the last: the framework's allocator writes a
  // mark at each end of its block, and a queue made and resized before use would otherwise
  // clear two huge pages for those marks alone.
  if (size > SIZE_MAX - kHugePageBytes) return nullptr;
  const size_t rounded = (size + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  auto* block = static_cast<uint8_t*>(std::aligned_alloc(kHugePageBytes, rounded));
  if (block != nullptr && rounded > 2 * kHugePageBytes) {
    AdviseHugePages(block + kHugePageBytes, rounded - 2 * kHugePageBytes);
  }
  return block;
#endif
}

void HeapRelease(void* block) { std::free(block); }

HeapAllocateFn SetHeapAllocateHook(HeapAllocateFn hook) {
  return g_allocateHook.exchange(hook, std::memory_order_acq_rel);
}

}  // namespace orx::platform
