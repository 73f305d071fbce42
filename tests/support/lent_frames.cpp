/*
 * Tracks lent buffers by address in one map and moves them, on release, either to a spare map
 * keyed by size or back to the heap. Lending draws on the spares first. One mutex guards the maps
 * and counters, so releases may come from another thread than the one lending.
 */
#include "tests/support/lent_frames.h"

#include <cstring>
#include <utility>

namespace orx::test {

// Takes no lock, so no release may still be running or arrive later.
LentFrames::~LentFrames() {
  for (auto& entry : outstanding_) delete[] entry.first;
  for (auto& entry : spare_) delete[] entry.second;
}

void LentFrames::Release(ComponentInstance*, ComponentBuffer* buffer, uint32_t, void* self) {
  if ((buffer->flags & QVA_BUFFLAG_INPLACE) == 0) return;
  auto* frames = static_cast<LentFrames*>(self);
  std::lock_guard<std::mutex> hold(frames->mutex_);
  auto it = frames->outstanding_.find(buffer->data);
  if (it == frames->outstanding_.end()) {
    frames->releasedTwice_ += 1;
    return;
  }
  // The check runs with the mutex held, so it must not call back into this object.
  if (frames->outputLeft_ && !frames->outputLeft_(it->second.timestamp)) frames->releasedEarly_ += 1;
  if (frames->recycle_) {
    frames->spare_.emplace(it->second.size, it->first);
  } else {
    delete[] it->first;
  }
  // Erased only now, since the lines above still read the address, size and time stamp through the
  // iterator.
  frames->outstanding_.erase(it);
  frames->released_ += 1;
  frames->releasedChanged_.notify_all();
}

uint8_t* LentFrames::Lend(const uint8_t* bytes, size_t size, uint64_t timestamp) {
  uint8_t* copy = LendUnfilled(size, timestamp);
  std::memcpy(copy, bytes, size);
  return copy;
}

uint8_t* LentFrames::LendUnfilled(size_t size, uint64_t timestamp) {
  std::lock_guard<std::mutex> hold(mutex_);
  uint8_t* buffer = nullptr;
  // Only an exact size matches: a spare of 4096 bytes does not serve a request for 1024.
  if (auto spare = spare_.find(size); spare != spare_.end()) {
    buffer = spare->second;
    spare_.erase(spare);
  } else {
    buffer = new uint8_t[size];
  }
  outstanding_[buffer] = {timestamp, size};
  return buffer;
}

void LentFrames::RecycleReleased(bool on) {
  std::lock_guard<std::mutex> hold(mutex_);
  recycle_ = on;
  if (on) return;
  for (auto& entry : spare_) delete[] entry.second;
  spare_.clear();
}

void LentFrames::CheckReleasesAgainst(std::function<bool(uint64_t)> outputLeft) {
  std::lock_guard<std::mutex> hold(mutex_);
  outputLeft_ = std::move(outputLeft);
}

int LentFrames::Released() {
  std::lock_guard<std::mutex> hold(mutex_);
  return released_;
}

bool LentFrames::WaitForReleased(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  // Counts releases since construction, not since this call: after three releases, waiting for two
  // returns at once.
  return releasedChanged_.wait_for(hold, timeout, [&] { return released_ >= count; });
}

int LentFrames::Outstanding() {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<int>(outstanding_.size());
}

int LentFrames::ReleasedTwice() {
  std::lock_guard<std::mutex> hold(mutex_);
  return releasedTwice_;
}

int LentFrames::ReleasedEarly() {
  std::lock_guard<std::mutex> hold(mutex_);
  return releasedEarly_;
}

}  // namespace orx::test
