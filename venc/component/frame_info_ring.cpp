#include "venc/component/frame_info_ring.h"

namespace orx::venc {

void FrameInfoRing::Push(uint64_t timeStamp, uint32_t flags, uintptr_t referenceHandle, uintptr_t componentWord) {
  entries_[counter_ & (kEntries - 1)] = {1, timeStamp, 0, flags, referenceHandle, componentWord};
  ++counter_;
}

// From the newest entry back: a stamp met again (a later stream that starts its stamps at 0 again)
// belongs to the frame pushed last, not to an older frame still in the ring.
const FrameInfo* FrameInfoRing::Find(uint64_t timeStamp) const {
  for (uint32_t back = 1; back <= kEntries; ++back) {
    const FrameInfo& entry = entries_[(counter_ - back) & (kEntries - 1)];
    if (entry.valid != 0 && entry.timeStamp == timeStamp) return &entry;
  }
  return nullptr;
}

}  // namespace orx::venc
