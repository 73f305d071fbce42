#pragma once
// The process heap as the framework's allocator sees it. Allocation goes through a replaceable
// function so that tests can make the heap refuse (as the CPUID hook replaces the processor).
#include <cstddef>

namespace orx::platform {

// Memory from the hook when one is set, else from malloc; nullptr when refused. A block of
// kLargeBlockBytes or more (a queue of frames) comes on whole 2 MB pages, those between its
// first and its last advised as huge pages, so that its first use costs a few page faults
// instead of one per 4 KB page.
void* HeapAllocate(size_t size);
void HeapRelease(void* block);

inline constexpr size_t kLargeBlockBytes = size_t{4} << 20;
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

using HeapAllocateFn = void* (*)(size_t size);
// Installs a replacement (nullptr restores malloc); answers the previous hook. Blocks it hands
// out are given back with free, so a hook that allocates must use malloc.
HeapAllocateFn SetHeapAllocateHook(HeapAllocateFn hook);

// Memory for large buffers that live long and are written whole (frames, frame queues): from
// 1 MB on, 2 MB aligned, rounded up to whole 2 MB pages and advised as huge pages; smaller,
// plain malloc. Not cleared. Given back with free (HeapRelease); nullptr when refused. Under
// the sanitizers it is plain malloc of the size asked, so that an overrun is still caught.
void* AllocateLargeBlock(size_t size);

// Zeroed memory for a work block of which a use may touch only a part (an encoder's context
// sized for a whole picture, a search's planes for every mode): from 64 KB on it is a mapping of
// its own, whose pages the system hands out zeroed at their first touch, so that no page is
// written before its first use and none is cleared twice (a clear of the whole block faulted in
// and cleared megabytes that most sequences never reach). Page aligned from 64 KB on, else
// 128-byte aligned. Given back with ReleaseZeroedBlock and the same size; nullptr when refused.
// Under the sanitizers it is allocated and cleared memory, so that an overrun is still caught.
void* AllocateZeroedBlock(size_t size);
void ReleaseZeroedBlock(void* block, size_t size);

// Zeroed memory for a large block written whole, such as a picture store: a mapping of its own,
// 2 MB aligned and rounded up to whole 2 MB pages, advised as huge pages, so that no part of it
// lies on 4 KB pages (an unaligned mapping kept up to 2 MB at each end on them, a page fault per
// 4 KB page). Given back with UnmapHugePageBlock and the same size; nullptr when refused. Under
// the sanitizers it is cleared heap memory of the size asked, so that an overrun is still caught.
void* MapHugePageBlock(size_t size);
void UnmapHugePageBlock(void* block, size_t size);

// Advises the whole 2 MB pages inside [block, block + size) as huge pages (a mapping made
// elsewhere, such as a reservation of frame buffers). Nothing when the system refuses.
void AdviseHugePages(void* block, size_t size);

// Faults the whole pages inside [block, block + size) in, writable, without changing what they
// hold (another thread may fill them at the same time): the first write into them then finds its
// pages ready. The clearing of fresh pages is done by the calling thread, so a thread that is
// about to wait anyway can take it off the thread that will fill the block. The pages are taken
// from the last back to the first: a writer filling the block from its start at the same time
// meets them half way. Each page is faulted in by a write of its own, which the kernel serves
// without the process-wide address-space lock, so the other threads' mappings (thread stacks,
// heap growth) do not wait for the clearing. The range must be the caller's own writable memory,
// which stays mapped until the call returns. False for an empty range (and, under the
// sanitizers, where the kernel populates instead, when it cannot or refuses).
bool PopulateBlock(void* block, size_t size);

}  // namespace orx::platform
