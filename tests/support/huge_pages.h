#pragma once
// What the system put on huge pages, read from /proc/self/smaps: for tests that check that a
// large block comes into memory on 2 MB pages rather than a page fault per 4 KB page.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/heap.h"

namespace orx::test {

// Bytes on huge pages in the mappings that overlap any of the blocks (first byte, size), each
// mapping counted once.
inline size_t HugePageBytesOverAny(const std::vector<std::pair<const void*, size_t>>& blocks) {
  std::ifstream smaps("/proc/self/smaps");
  bool overlaps = false;
  size_t huge = 0;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {  // a mapping's first line
      overlaps = false;
      for (const auto& [first, bytes] : blocks) {
        const auto from = reinterpret_cast<uintptr_t>(first);
        overlaps = overlaps || (start < from + bytes && end > from);
      }
    } else if (overlaps && line.rfind("AnonHugePages:", 0) == 0) {
      huge += std::strtoull(line.c_str() + 14, nullptr, 10) * 1024;
    }
  }
  return huge;
}

// Bytes on huge pages in the mappings that overlap [first, first + bytes).
inline size_t HugePageBytesOver(const void* first, size_t bytes) { return HugePageBytesOverAny({{first, bytes}}); }

// Whether a large block of the platform heap, brought into memory, gets huge pages here (not
// when transparent huge pages are off, nor under the sanitizers, where no block is advised).
inline bool SystemHandsOutHugePages() {
  constexpr size_t kProbe = size_t{8} << 20;
  void* probe = platform::AllocateLargeBlock(kProbe);
  if (probe == nullptr) return false;
  platform::PopulateBlock(probe, kProbe);
  const bool huge = HugePageBytesOver(probe, kProbe) != 0;
  platform::HeapRelease(probe);
  return huge;
}

}  // namespace orx::test
